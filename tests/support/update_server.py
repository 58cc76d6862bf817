#!/usr/bin/env python3
"""A stand-in for the update service, for tests only.

Usage: update_server.py FOLDER

Listens on 127.0.0.1 on a free port and speaks plain HTTP and HTTPS on that one port: a connection whose
first byte opens a TLS handshake is served over TLS with a certificate made for this run. Into FOLDER it
writes cert.pem (the certificate to trust), installer.bin and installer.sha256 (the installer it serves)
and requests.log (one JSON object per request). When ready it prints "READY <port> <mute port>" on
standard output; the mute port accepts TCP connections and never says a word.

Addresses: /s/<scenario>/api/orvanel/version answers a version check, /s/<scenario>/files/<name> serves a
download; without the /s/<scenario> prefix the scenario is "newer"; file-<name> offers a newer version whose
installer is /files/<name>.bin (file-slow-200, file-drop, ...). Requests in the absolute form a proxy receives
are answered the same way, so the server can stand in as an HTTP proxy.
"""

import hashlib
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

FOLDER = sys.argv[1]
CERT = os.path.join(FOLDER, "cert.pem")
KEY = os.path.join(FOLDER, "key.pem")
LOG = os.path.join(FOLDER, "requests.log")

# 100000 bytes: six full 16384-byte reads and a short one.
INSTALLER = bytes((i * 131 + (i >> 8)) & 0xFF for i in range(100000))
INSTALLER_SHA = hashlib.sha256(INSTALLER).hexdigest()
EMPTY_SHA = hashlib.sha256(b"").hexdigest()

NOT_FOUND_PAGE = (b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                  b"<body><h1>Not Found</h1><p>The requested URL was not found.</p></body></html>\n")

log_lock = threading.Lock()
PORT = 0


def make_certificate():
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", KEY, "-out", CERT, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def newer(**changes):
    answer = {"current_version": "1.2.0", "release_date": "2026-11-30", "release_notes": "Faster connects.",
              "download_url": "/files/setup.bin", "sha256": INSTALLER_SHA}
    answer.update(changes)
    return json.dumps(answer).encode()


# Bodies of the version answers, by scenario. Escapes are written by hand, as a service would send them.
ANSWERS = {
    "newer": lambda: newer(),
    "equal": lambda: newer(current_version="1.0.0.14"),
    "older": lambda: newer(current_version="1.0.0.9"),
    "build": lambda: newer(current_version="1.0.0.15"),
    "nover": lambda: json.dumps({"release_notes": "none", "download_url": "/files/setup.bin",
                                 "sha256": INSTALLER_SHA}).encode(),
    "errstr": lambda: b'{"error": "service closed for maintenance"}',
    "errnum": lambda: b'{"error": 5, "current_version": "9.0"}',
    "errempty": lambda: b'{"error": ""}',
    "array": lambda: b'[{"current_version": "9.0"}]',
    "escapes": lambda: (b'{"current_version": "2.0", "download_url": "/files/setup.bin", '
                        b'"release_notes": "caf\\u00e9 \\ud83d\\ude00 say \\"hi\\" C:\\\\dir\\\\u0041 '
                        b'lone \\ud800 and \\udc00 end"}'),
    "badsum": lambda: newer(sha256="0" * 64),
    "nosum": lambda: json.dumps({"current_version": "1.2.0", "download_url": "/files/setup.bin"}).encode(),
    "httpurl": lambda: newer(download_url="http://127.0.0.1:%d/files/setup.bin" % PORT),
    "nolength": lambda: newer(download_url="/files/nolength.bin"),
    "badname": lambda: newer(current_version="1.2.0/../../x"),
    "big": lambda: b'{"release_notes": "' + b"x" * (2 * 1024 * 1024) + b'"}',
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.settimeout(30)
        self.tls = False
        self.dropped = False
        try:
            first = self.request.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if first == b"\x16":
            self.request = CONTEXT.wrap_socket(self.request, server_side=True)
            self.tls = True
        super().setup()

    def finish(self):
        try:
            super().finish()
            if self.tls and not self.dropped:
                self.request.unwrap()  # a clean TLS close, so a body that ends with the connection is whole
        except (OSError, ValueError):
            pass

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"method": self.command, "target": self.path, "tls": self.tls,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        with log_lock:
            with open(LOG, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def send_head(self, status, headers):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def send_whole(self, status, body, content_type="application/json"):
        self.send_head(status, [("Content-Type", content_type), ("Content-Length", str(len(body)))])
        self.wfile.write(body)

    def drop(self):
        """Ends the connection at once, without a TLS close."""
        self.wfile.flush()
        self.dropped = True
        self.close_connection = True
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def redirect(self, location):
        self.send_head(302, [("Location", location), ("Content-Length", "0")])

    def do_GET(self):
        self.record()
        path = urlsplit(self.path).path
        scenario = "newer"
        if path.startswith("/s/"):
            scenario, _, rest = path[3:].partition("/")
            prefix = "/s/" + scenario
        else:
            rest = path.lstrip("/")
            prefix = ""
        try:
            if rest == "api/orvanel/version":
                self.version(scenario, prefix)
            elif rest.startswith("files/"):
                self.download(rest[len("files/"):], prefix)
            else:
                self.send_whole(404, NOT_FOUND_PAGE, "text/html")
        except (OSError, ValueError):
            pass  # the client went away

    def version(self, scenario, prefix):
        name, _, arg = scenario.partition("-")
        if name == "notfound":
            self.send_whole(404, NOT_FOUND_PAGE, "text/html")
        elif name == "dropall":
            self.drop()
        elif name == "file":  # a newer version whose installer is /files/<arg>.bin, e.g. file-slow-200
            self.send_whole(200, newer(download_url="/files/%s.bin" % arg))
        elif name == "plainonly" and self.tls:
            self.drop()
        elif name == "plainonly":
            self.send_whole(200, newer())
        elif name == "redirect":
            self.redirect("/s/newer/api/orvanel/version?locale=en")
        elif name == "tohttp" and self.tls:
            self.redirect("http://127.0.0.1:%d/s/newer/api/orvanel/version?locale=en" % PORT)
        elif name == "tohttp":
            self.send_whole(200, newer())
        elif name == "slow":  # the whole answer in four parts, arg milliseconds apart
            body = newer()
            self.send_head(200, [("Content-Type", "application/json"), ("Content-Length", str(len(body)))])
            step = (len(body) + 3) // 4
            for i in range(0, len(body), step):
                if i:
                    time.sleep(int(arg) / 1000)
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
        elif name == "stall":  # half the answer, then nothing for arg milliseconds
            body = newer()
            self.send_head(200, [("Content-Type", "application/json"), ("Content-Length", str(len(body)))])
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(int(arg) / 1000)
            self.wfile.write(body[len(body) // 2:])
        elif name in ANSWERS:
            self.send_whole(200, ANSWERS[name]())
        else:
            self.send_whole(404, NOT_FOUND_PAGE, "text/html")

    def download(self, name, prefix):
        base, _, arg = name.partition("-")
        arg = arg.removesuffix(".bin")
        data = INSTALLER
        octet = "application/octet-stream"
        if name == "setup.bin":
            self.send_whole(200, data, octet)
        elif name == "large.bin":  # 2000000 bytes: the first read is less than one percent
            self.send_whole(200, data * 20, octet)
        elif name == "empty.bin":
            self.send_whole(200, b"", octet)
        elif name == "nolength.bin":  # the end of the body is the end of the connection
            self.send_head(200, [("Content-Type", octet)])
            self.wfile.write(data)
        elif name == "chunked.bin":
            self.send_head(200, [("Content-Type", octet), ("Transfer-Encoding", "chunked")])
            pos, size = 0, 1000
            while pos < len(data):
                piece = data[pos:pos + size]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                pos += len(piece)
                size = size * 3 % 40000 + 1
            self.wfile.write(b"0\r\n\r\n")
        elif name == "long.bin":  # announces less than it sends
            self.send_head(200, [("Content-Type", octet), ("Content-Length", str(len(data) - 1000))])
            self.wfile.write(data)
        elif name == "drop.bin":  # announces everything, sends half, drops the connection
            self.send_head(200, [("Content-Type", octet), ("Content-Length", str(len(data)))])
            self.wfile.write(data[:len(data) // 2])
            self.drop()
        elif base == "slow":  # 16384-byte pieces, arg milliseconds apart
            self.send_head(200, [("Content-Type", octet), ("Content-Length", str(len(data)))])
            for i in range(0, len(data), 16384):
                if i:
                    time.sleep(int(arg) / 1000)
                self.wfile.write(data[i:i + 16384])
                self.wfile.flush()
        elif base == "stall":  # 20000 bytes, then nothing for arg milliseconds
            self.send_head(200, [("Content-Type", octet), ("Content-Length", str(len(data)))])
            self.wfile.write(data[:20000])
            self.wfile.flush()
            time.sleep(int(arg) / 1000)
            self.wfile.write(data[20000:])
        elif name == "redirect.bin":
            self.redirect(prefix + "/files/setup.bin")
        elif name == "tohttp.bin":
            self.redirect("http://127.0.0.1:%d/files/setup.bin" % PORT)
        else:
            self.send_whole(404, NOT_FOUND_PAGE, "text/html")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped clients are what some tests are about


def main():
    global CONTEXT, PORT
    make_certificate()
    CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    CONTEXT.load_cert_chain(CERT, KEY)
    with open(os.path.join(FOLDER, "installer.bin"), "wb") as f:
        f.write(INSTALLER)
    with open(os.path.join(FOLDER, "installer.sha256"), "w") as f:
        f.write(INSTALLER_SHA)
    server = Server(("127.0.0.1", 0), Handler)
    PORT = server.server_address[1]
    # A port that takes connections into its backlog and never answers them.
    mute = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    mute.bind(("127.0.0.1", 0))
    mute.listen(16)
    print("READY %d %d" % (PORT, mute.getsockname()[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
