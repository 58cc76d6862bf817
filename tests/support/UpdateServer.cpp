/*
 * Runs the Python update script as a child process, with its stdout on a pipe and its stderr in
 * "server.err" inside FDir, then waits for a first line "READY <port> <muteport>" to learn where
 * it listens. Later calls read files from the same folder: Requests and ClearRequests use
 * "requests.log", and the destructor stops the child with SIGTERM and reaps it.
 */
#include "UpdateServer.h"

#include "core/net/uLibCurl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int StartTimeoutMs = 20000; // making the certificate may take a while on a busy machine

} // namespace

TUpdateServer::TUpdateServer(const std::string& AScript)
{
    // This runs before the fork, so the script also inherits an environment without the proxy
    // variables.
    BypassProxies();
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the script; the dup2 copy on stdout is not
    // close-on-exec, so only that one survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        FWhy = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::string errFile = FDir.File("server.err");
    pid_t pid = ::fork();
    if (pid < 0) {
        FWhy = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        // If the file cannot be opened, the child keeps the inherited stderr and the failure
        // message below reads an empty or stale file.
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            ::dup2(err, STDERR_FILENO);
        ::execlp("python3", "python3", "-u", AScript.c_str(), FDir.Path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    FPid = pid;
    ::close(fds[1]);

    std::string line;
    pollfd pfd{fds[0], POLLIN, 0};
    // Stops at the first newline, at end of file (the child exited and no writer is left), or
    // after 20 s without data; each poll waits anew, so a slow trickle can take longer in total.
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, StartTimeoutMs) > 0) {
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    std::istringstream ready(line);
    std::string word;
    int port = 0;
    int mute = 0;
    // For "READY 8443 8444\n" the ports become 8443 and 8444; any other first word or a port of 0
    // or less leaves FPort at 0, so Running() is false.
    if (ready >> word >> port >> mute && word == "READY" && port > 0 && mute > 0) {
        FPort = port;
        FMutePort = mute;
    }
    // FPid stays set even on failure, so the destructor still stops the child.
    if (FPort <= 0)
        FWhy = "the local update service (" + AScript + ") did not start: " + FDir.Read("server.err");
}

TUpdateServer::~TUpdateServer()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        // Retrying on EINTR makes sure the child is reaped and not left as a zombie.
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string TUpdateServer::HttpsBase(const std::string& AScenario) const
{
    return "https://127.0.0.1:" + std::to_string(FPort) + (AScenario.empty() ? "" : "/s/" + AScenario);
}

std::string TUpdateServer::HttpBase(const std::string& AScenario) const
{
    return "http://127.0.0.1:" + std::to_string(FPort) + (AScenario.empty() ? "" : "/s/" + AScenario);
}

std::vector<nlohmann::json> TUpdateServer::Requests() const
{
    std::vector<nlohmann::json> result;
    std::istringstream in(FDir.Read("requests.log"));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            result.push_back(nlohmann::json::parse(line));
    return result;
}

void TUpdateServer::ClearRequests() const
{
    FDir.Write("requests.log", "");
}

void TUpdateServer::BypassProxies()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

int TUpdateServer::ClosedPort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Binding to port 0 lets the kernel pick a free one; the socket is closed without listen, so
    // nothing answers there, though another process may take the port later.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

std::string CurlReason(int ACode)
{
    std::string error;
    // When libcurl cannot be loaded, the load error is returned in place of a reason.
    if (!LibCurl().Load(error))
        return error;
    return LibCurl().Api().curl_easy_strerror(static_cast<CURLcode>(ACode));
}
