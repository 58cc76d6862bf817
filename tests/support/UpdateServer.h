// A local stand-in for the update service (tests/update_server.py) on 127.0.0.1 and a free port, speaking
// plain HTTP and HTTPS on that port with a certificate made for the run. Shared by the update tests of the
// core and of the update window: start one, point TUpdateOptions at HttpsBase(scenario), trust CAFile().
#pragma once

#include "TempFolder.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

class TUpdateServer
{
public:
    // Starts the server; Running() tells whether that worked and Why() why not. Also keeps libcurl in this
    // process away from any proxy the environment names, so tests talk to 127.0.0.1 directly.
    explicit TUpdateServer(const std::string& AScript = ORVANEL_UPDATE_SERVER_SCRIPT);
    ~TUpdateServer();
    TUpdateServer(const TUpdateServer&) = delete;
    TUpdateServer& operator=(const TUpdateServer&) = delete;

    bool Running() const { return FPort > 0; }
    const std::string& Why() const { return FWhy; }
    int Port() const { return FPort; }
    // A port that accepts connections but never answers, neither TLS nor HTTP.
    int MutePort() const { return FMutePort; }

    // "https://127.0.0.1:<port>" and, for a scenario, "/s/<scenario>" after it: the base address whose
    // version check gives that scenario's answer and whose relative download addresses reach its files.
    std::string HttpsBase(const std::string& AScenario = {}) const;
    std::string HttpBase(const std::string& AScenario = {}) const;
    // The certificate the HTTPS side presents, to be trusted through TUpdateOptions::TrustedCAFile.
    std::string CAFile() const { return FDir.File("cert.pem"); }
    // The installer the server serves and the hex SHA-256 its answers announce.
    std::string Installer() const { return FDir.Read("installer.bin"); }
    std::string InstallerSha256() const { return FDir.Read("installer.sha256"); }

    // Every request so far: {"method", "target", "tls", "headers" (names in lower case)}.
    std::vector<nlohmann::json> Requests() const;
    void ClearRequests() const;

    // A port on 127.0.0.1 where nobody listens (0 when none could be found).
    static int ClosedPort();

    // Removes the proxy settings libcurl reads from the environment and exempts loopback addresses.
    static void BypassProxies();

private:
    TTempFolder FDir;
    pid_t FPid = -1;
    int FPort = 0;
    int FMutePort = 0;
    std::string FWhy;
};

// libcurl's own text for the error code ACode (a CURLcode), as the loaded library gives it: the reason the
// update check's messages end with.
std::string CurlReason(int ACode);
