// File transfers side by side with OpenSSH's tools against the same local sshd: a 256 MB file sent and fetched
// (OpenSSH's sftp with the cipher and MAC libssh2 1.10 picks), one 8 MB file to 32 servers (orvanel-run against
// parallel-ssh's parallel-scp at the same parallelism, with the same cipher and MAC), and the peak memory while sending
// 1 GB. Runs alternate and each figure is a ratio of medians. The engine's times include work OpenSSH's tools do not
// do: a sent file's SHA-256 compared on both sides and the copy flushed to disk before it is renamed into place, and
// a fetched file's SHA-256.
#include "core/base/uStrFormat.h"
#include "core/config/uAppConfig.h"
#include "core/ssh/uFileTransfer.h"
#include "core/ssh/uSSHSession.h"

#include "BenchFigures.h"
#include "LocalPort.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int Runs = 5;
// What libssh2 1.10 and OpenSSH agree on first: the OpenSSH client is held to the same.
constexpr const char* Cipher = "aes128-ctr";
constexpr const char* Mac = "hmac-sha2-256";

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

double MsSince(TClock::time_point AStart)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

double MsOf(const timeval& ATime)
{
    return static_cast<double>(ATime.tv_sec) * 1000.0 + static_cast<double>(ATime.tv_usec) / 1000.0;
}

// Runs AArgs (output to /dev/null) and returns its milliseconds, -1 when it does not exit 0; APeakKb gets its peak
// resident memory and ACpuMs the processor time of it and the children it waited for, when given.
double RunChild(std::vector<std::string> AArgs, const std::vector<std::string>& AEnv = {}, long* APeakKb = nullptr,
                double* ACpuMs = nullptr)
{
    std::vector<char*> argv;
    for (auto& a : AArgs)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText(AEnv);
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = TClock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double ms = MsSince(start);
    if (APeakKb)
        *APeakKb = usage.ru_maxrss;
    if (ACpuMs)
        *ACpuMs = MsOf(usage.ru_utime) + MsOf(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Processor time of the finished children of sshd APid (its sessions, their sftp-server, scp and commands), from
// /proc; 0 when it cannot be read.
double ServerChildCpuMs(pid_t APid)
{
    std::ifstream in("/proc/" + std::to_string(APid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name (in parentheses, which may hold spaces): cutime and cstime are the 14th
    // and 15th of them.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool LogIn(TSSHSession& ASession, const TSshdServer& AServer)
{
    std::string error;
    if (ASession.Open(TSshdServer::Host, AServer.Port(), 10000, error) &&
        ASession.Authenticate(AServer.User(), akKey, "", AServer.Keys().Ed25519, "", error))
        return true;
    std::fprintf(stderr, "bench_transfer: cannot log in: %s\n", error.c_str());
    return false;
}

// Writes out what earlier runs left in the page cache, so that no timed run pays for the disk work of the one
// before it (a 256 MB copy leaves seconds of it).
void QuietDisk()
{
    ::sync();
}

// One put or get through the engine, from log-in to the verified file: milliseconds, -1 on failure.
double Ours(const TSshdServer& AServer, bool APut, const std::string& ALocal, const std::string& ARemote)
{
    const auto start = TClock::now();
    TSSHSession session;
    if (!LogIn(session, AServer))
        return -1;
    TFileTransfer transfer(session);
    TTransferResult result;
    const bool ok = APut ? transfer.Put({ALocal, ARemote, -1, false}, result)
                         : transfer.Get({ARemote, ALocal, DefaultFetchMode, true}, result);
    transfer.Close();
    if (!ok) {
        std::fprintf(stderr, "bench_transfer: %s\n", result.Error.c_str());
        return -1;
    }
    return MsSince(start);
}

std::vector<std::string> SftpArgs(const TSshdServer& AServer, const std::string& ABatch)
{
    return {"sftp",
            "-F",
            "/dev/null",
            "-P",
            std::to_string(AServer.Port()),
            "-i",
            AServer.Keys().Ed25519,
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "LogLevel=ERROR",
            "-o",
            std::string("Ciphers=") + Cipher,
            "-o",
            std::string("MACs=") + Mac,
            "-b",
            ABatch,
            AServer.Destination()};
}

bool SideBySide(const char* AName, const TSshdServer& AServer, const TTempFolder& ADir, bool APut)
{
    const std::string local = ADir.File("local.bin");
    const std::string remote = ADir.File("remote/file.bin");
    const std::string batch = ADir.File(APut ? "put.batch" : "get.batch");
    std::ofstream(batch) << (APut ? "put " : "get ") << (APut ? local : remote) << " "
                         << (APut ? remote : ADir.File("openssh.bin")) << "\n";
    std::vector<double> ours, theirs;
    for (int i = 0; i < Runs; ++i) {
        QuietDisk();
        const double a = Ours(AServer, APut, local, remote);
        QuietDisk();
        const double b = RunChild(SftpArgs(AServer, batch));
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "%s: run %d failed (engine %.1f, sftp %.1f)\n", AName, i, a, b);
            return false;
        }
        ours.push_back(a);
        theirs.push_back(b);
    }
    std::printf("%s: 256 MB, median %.0f ms (engine) vs %.0f ms (OpenSSH sftp, %s) over %d runs each\n", AName,
                Median(ours), Median(theirs), Cipher, Runs);
    PrintFigure(AName, Median(theirs) / Median(ours), "x");
    return true;
}

// Sends AFile in a child of its own, so its peak memory is the transfer's alone; kilobytes, -1 on failure.
long PutPeakKb(const TSshdServer& AServer, const std::string& AFile, const std::string& ARemote)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(Ours(AServer, true, AFile, ARemote) < 0 ? 1 : 0);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// One 8 MB file to 32 servers (two sshd with 16 ports each): orvanel-run --put against parallel-scp.
bool FleetFigure(const TTempFolder& ADir)
{
    if (::access("/usr/bin/parallel-scp", X_OK) != 0) {
        std::printf("fleet_put32_vs_pscp skipped: parallel-scp is not installed (package pssh)\n");
        return true;
    }
    constexpr int Hosts = 32, PerServer = 16, Parallel = 8;
    TSshdServer servers[Hosts / PerServer];
    std::vector<int> ports;
    for (auto& server : servers) {
        std::vector<int> extraPorts;
        std::vector<std::string> extra;
        for (int i = 1; i < PerServer; ++i) {
            TLocalPort probe(false);
            extraPorts.push_back(probe.Port());
            extra.push_back("Port " + std::to_string(probe.Port()));
        }
        std::string error;
        if (!server.Start(error, extra)) {
            std::printf("fleet_put32_vs_pscp skipped: cannot start the test sshd: %s\n", error.c_str());
            return true;
        }
        ports.push_back(server.Port());
        ports.insert(ports.end(), extraPorts.begin(), extraPorts.end());
    }
    const TSshdServer& server = servers[0];
    ::mkdir((ADir.Path() + "/Orvanel").c_str(), 0700);
    TAppConfig config;
    config.FileName = ADir.Path() + "/Orvanel/pellmar.json";
    for (int i = 0; i < Hosts; ++i) {
        TSSHConnection* c = config.AddConnection();
        c->Name = "srv" + std::to_string(i);
        UseTestServer(*c, server);
        c->Port = ports[i];
    }
    if (std::string error; !config.Save(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const std::string remote = LoginFolder(ADir.File("fleet"), server);
    const std::string file = ADir.File("fleet8.bin");
    WriteAll(file, PatternBytes(8u << 20, 3));
    // Each server its own file, as 32 machines would have: parallel-scp writes to the same path on each, so each
    // port gets a folder of its own through a per-host name.
    std::string knownHosts = ADir.File("known_hosts");
    {
        const std::string hostKey = RunCapture("cut -d' ' -f1,2 '" + server.Keys().HostKey + ".pub' | tr -d '\\n'");
        std::ofstream kh(knownHosts);
        for (int p : ports)
            kh << "[127.0.0.1]:" << p << " " << hostKey << "\n";
    }
    std::vector<std::string> pscp = {
        "parallel-scp",
        "-p",
        std::to_string(Parallel),
        "-t",
        "0",
        "-l",
        server.User(),
        "-x",
        "-F /dev/null -i " + server.Keys().Ed25519 +
            " -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + knownHosts +
            " -o BatchMode=yes -o LogLevel=ERROR -o Ciphers=" + Cipher + " -o MACs=" + Mac};
    for (int p : ports) {
        pscp.push_back("-H");
        pscp.push_back(std::string(TSshdServer::Host) + ":" + std::to_string(p));
    }
    pscp.push_back(file);
    pscp.push_back(remote + "/pscp.bin");
    const std::vector<std::string> ours = {ORVANEL_RUN, "--parallel", std::to_string(Parallel), "--no-history",
                                           "--put",     file,         remote + "/{name}.bin"};
    const std::vector<std::string> oursEnv = {"XDG_CONFIG_HOME=" + ADir.Path()};
    auto serverCpuMs = [&]() {
        double ms = 0;
        for (const auto& s : servers)
            ms += ServerChildCpuMs(s.Pid());
        return ms;
    };
    std::vector<double> a, b, aCpu, bCpu, aServer, bServer;
    for (int i = 0; i < Runs; ++i) {
        double xCpu = 0, yCpu = 0;
        QuietDisk();
        const double before = serverCpuMs();
        const double x = RunChild(ours, oursEnv, nullptr, &xCpu);
        QuietDisk();
        const double between = serverCpuMs();
        const double y = RunChild(pscp, {}, nullptr, &yCpu);
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "fleet_put32_vs_pscp: run %d failed (orvanel-run %.1f, parallel-scp %.1f)\n", i, x, y);
            return false;
        }
        a.push_back(x);
        b.push_back(y);
        aCpu.push_back(xCpu);
        bCpu.push_back(yCpu);
        aServer.push_back(between - before);
        bServer.push_back(serverCpuMs() - between);
    }
    std::printf("8 MB to %d servers, %d at once: median %.0f ms (orvanel-run --put) vs %.0f ms (parallel-scp)\n", Hosts,
                Parallel, Median(a), Median(b));
    std::printf("processor time: median %.0f ms client + %.0f ms server (orvanel-run) vs %.0f ms + %.0f ms "
                "(parallel-scp)\n",
                Median(aCpu), Median(aServer), Median(bCpu), Median(bServer));
    PrintFigure("fleet_put32_vs_pscp", Median(a) / Median(b), "x");
    return true;
}

} // namespace

// With arguments, runs only the named parts: put, get, rss, fleet.
int main(int argc, char** argv)
{
    auto wanted = [&](const char* APart) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == APart)
                return true;
        return false;
    };
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server) {
        std::printf("bench_transfer skipped: cannot start the test sshd: %s\n", error.c_str());
        return 0;
    }
    TTempFolder dir;
    GiveToLogin(dir.Path(), *server);
    LoginFolder(dir.File("remote"), *server);
    bool ok = true;
    if (wanted("put") || wanted("get")) {
        WriteAll(dir.File("local.bin"), PatternBytes(256u << 20));
        if (wanted("put"))
            ok = SideBySide("sftp_put_256mb_vs_openssh", *server, dir, true) && ok;
        if (wanted("get")) {
            // The file to fetch, also when the put did not run first.
            WriteAll(dir.File("remote/file.bin"), PatternBytes(256u << 20));
            GiveToLogin(dir.File("remote/file.bin"), *server);
            ok = SideBySide("sftp_get_256mb_vs_openssh", *server, dir, false) && ok;
        }
    }
    if (wanted("rss")) {
        const std::string big = dir.File("big.bin");
        {
            std::ofstream out(big, std::ios::binary);
            const std::string block = PatternBytes(16u << 20, 5);
            for (int i = 0; i < 64; ++i)
                out << block;
        }
        const long kb = PutPeakKb(*server, big, dir.File("remote/big.bin"));
        if (kb < 0) {
            std::fprintf(stderr, "sftp_put_peak_rss: the transfer failed\n");
            ok = false;
        } else
            PrintFigure("sftp_put_peak_rss", static_cast<double>(kb) / 1024.0, "MB", 1);
        ::unlink(big.c_str());
    }
    if (wanted("fleet")) {
        TTempFolder fleetDir;
        GiveToLogin(fleetDir.Path(), *server);
        ok = FleetFigure(fleetDir) && ok;
    }
    return ok ? 0 : 1;
}
