// orvanel-run side by side with Debian's parallel-ssh: `uname -a` on 32 servers (two test sshd listening on 16
// ports each), 8 at a time, both checking host keys, directly and then through one bastion. Runs alternate between the
// two programs; the figure is the ratio of the median wall times, and the peak memory of orvanel-run's own process.
#include "core/config/uAppConfig.h"

#include "BenchFigures.h"
#include "LocalPort.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// Copied into every child's environment after the extra variables RunChild is given.
extern char** environ;

namespace {

// Must be a multiple of PerServer: servers[Hosts / PerServer] then yields exactly Hosts ports, and
// the profile loop reads ports[i] for every i below Hosts.
constexpr int Hosts = 32;
constexpr int Parallel = 8;
// Odd, so each median is one actual run.
constexpr int Rounds = 5;
constexpr const char* Command = "uname -a";

using TClock = std::chrono::steady_clock;

// Needs at least one value; Alternate calls it only after Rounds successful rounds.
double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

struct TChildRun
{
    double Ms = -1;
    long PeakRssKb = 0;
    double CpuMs = 0; // user and system time of the process and the children it waited for
};

// Runs AArgs with output to /dev/null; Ms stays -1 when it cannot start or does not exit 0.
TChildRun RunChild(std::vector<std::string> AArgs, const std::vector<std::string>& AEnv = {})
{
    std::vector<char*> argv;
    for (auto& a : AArgs)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // AEnv's entries come ahead of the inherited ones, so a program that takes the first match of
    // a name sees AEnv's value.
    std::vector<std::string> envText(AEnv);
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null keeps either program from waiting on the terminal; standard
    // output is discarded; stderr stays, so errors still show.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    TChildRun run;
    // The clock starts before the spawn, so process start-up counts in the wall time.
    auto start = TClock::now();
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.Ms = ms;
    else
        std::fprintf(stderr, "%s ended with status %d\n", argv[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    run.PeakRssKb = usage.ru_maxrss;
    // One second and 250000 microseconds give 1250 ms.
    auto ms_of = [](const timeval& ATime) { return ATime.tv_sec * 1000.0 + ATime.tv_usec / 1000.0; };
    run.CpuMs = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    return run;
}

// Ours and Theirs are median wall times in ms and the Cpu pair median CPU times; PeakKb is the
// largest peak over all of orvanel-run's rounds, not a median.
struct TMedians
{
    double Ours = 0, Theirs = 0, OursCpu = 0, TheirsCpu = 0;
    long PeakKb = 0;
};

// Alternates the two programs ARounds times each; false when a run fails.
bool Alternate(const char* AName, const std::vector<std::string>& AOurs, const std::vector<std::string>& AOursEnv,
               const std::vector<std::string>& ATheirs, TMedians& AOut)
{
    std::vector<double> oursMs, theirsMs, oursCpu, theirsCpu;
    for (int round = 0; round < Rounds; ++round) {
        // orvanel-run then parallel-ssh in each round, so a drift in machine load touches both
        // alike.
        TChildRun a = RunChild(AOurs, AOursEnv);
        TChildRun b = RunChild(ATheirs);
        // One failed run ends the whole comparison; medians of fewer rounds are never reported.
        if (a.Ms < 0 || b.Ms < 0) {
            std::fprintf(stderr, "%s: round %d failed (orvanel-run %.1f, parallel-ssh %.1f)\n", AName, round, a.Ms,
                         b.Ms);
            return false;
        }
        oursMs.push_back(a.Ms);
        theirsMs.push_back(b.Ms);
        oursCpu.push_back(a.CpuMs);
        theirsCpu.push_back(b.CpuMs);
        AOut.PeakKb = std::max(AOut.PeakKb, a.PeakRssKb);
    }
    AOut.Ours = Median(oursMs);
    AOut.Theirs = Median(theirsMs);
    AOut.OursCpu = Median(oursCpu);
    AOut.TheirsCpu = Median(theirsCpu);
    return true;
}

} // namespace

int main()
{
    // Exit status 0 marks a skip, not a failure.
    if (::access("/usr/bin/parallel-ssh", X_OK) != 0) {
        std::printf("bench_fleet skipped: parallel-ssh is not installed (package pssh)\n");
        return 0;
    }
    // sshd listens on at most 16 sockets, so two servers with 16 ports each.
    constexpr int PerServer = 16;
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
            std::printf("bench_fleet skipped: cannot start the test sshd: %s\n", error.c_str());
            return 0;
        }
        // Each server contributes its main port, then its 15 extra ones, giving 32 ports that srv0
        // to srv31 take in order.
        ports.push_back(server.Port());
        ports.insert(ports.end(), extraPorts.begin(), extraPorts.end());
    }
    // Every port, including the second server's, is addressed with this server's user, client key
    // and host key, so the runs succeed only while every TSshdServer uses the same keys.
    TSshdServer& server = servers[0];

    // orvanel-run's settings: one trusted key profile per port.
    TTempFolder home;
    ::mkdir((home.Path() + "/Orvanel").c_str(), 0700);
    TAppConfig config;
    config.FileName = home.Path() + "/Orvanel/pellmar.json";
    for (int i = 0; i < Hosts; ++i) {
        TSSHConnection* c = config.AddConnection();
        c->Name = "srv" + std::to_string(i);
        c->Host = TSshdServer::Host;
        c->Port = ports[i];
        c->User = server.User();
        c->Auth = akKey;
        c->PrivateKey = server.Keys().Ed25519;
        // The fingerprint is trusted in advance, so orvanel-run checks the host key without any
        // prompt.
        c->AddTrust(server.HostFingerprint());
    }
    if (std::string error; !config.Save(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // parallel-ssh's: the same hosts, their key in a known-hosts file that ssh checks strictly.
    std::string hostKey = RunCapture("cut -d' ' -f1,2 '" + server.Keys().HostKey + ".pub' | tr -d '\\n'");
    std::string knownHosts = home.File("known_hosts");
    {
        std::ofstream kh(knownHosts);
        // Non-default ports appear in known_hosts as "[host]:port"; these entries match only while
        // TSshdServer::Host is 127.0.0.1.
        for (int p : ports)
            kh << "[127.0.0.1]:" << p << " " << hostKey << "\n";
    }
    // -p sets the parallelism, -t 0 disables the timeout, -i prints output inline, and -x passes
    // one string of ssh options; that string is element 9, which the bastion run replaces.
    std::vector<std::string> pssh = {"parallel-ssh",
                                     "-p",
                                     std::to_string(Parallel),
                                     "-t",
                                     "0",
                                     "-i",
                                     "-l",
                                     server.User(),
                                     "-x",
                                     "-F /dev/null -i " + server.Keys().Ed25519 +
                                         " -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                                         knownHosts + " -o BatchMode=yes -o LogLevel=ERROR"};
    for (int p : ports) {
        pssh.push_back("-H");
        pssh.push_back(std::string(TSshdServer::Host) + ":" + std::to_string(p));
    }
    pssh.push_back(Command);
    std::vector<std::string> ours = {ORVANEL_RUN, "--parallel", std::to_string(Parallel), "--exec", Command};
    std::vector<std::string> oursEnv = {"XDG_CONFIG_HOME=" + home.Path()};

    TMedians direct;
    if (!Alternate("bench_fleet", ours, oursEnv, pssh, direct))
        return 1;
    std::printf("%d hosts, %d at once, `%s`: median %.0f ms (orvanel-run) vs %.0f ms (parallel-ssh) over %d runs "
                "each\n",
                Hosts, Parallel, Command, direct.Ours, direct.Theirs, Rounds);
    std::printf("client CPU time: median %.0f ms (orvanel-run) vs %.0f ms (parallel-ssh and its ssh processes)\n",
                direct.OursCpu, direct.TheirsCpu);
    // Below 1 means orvanel-run was faster: 400 ms against 500 ms prints "0.80 x".
    PrintFigure("fleet32_vs_pssh", direct.Ours / direct.Theirs, "x");
    // 20480 KB prints as "20.0 MB".
    PrintFigure("fleet32_peak_rss", static_cast<double>(direct.PeakKb) / 1024.0, "MB", 1);

    // The same 32 servers through one bastion (a third sshd that forwards): orvanel-run --jump against
    // parallel-ssh -O ProxyJump, whose jump ssh takes its options from the configuration file ssh hands on.
    TSshdServer bastion;
    // Forwarding must be allowed for both ProxyJump and --jump to reach the servers through the
    // bastion.
    if (std::string error; !bastion.Start(error, {"AllowTcpForwarding yes"})) {
        std::printf("fleet32_via_jump_vs_pssh skipped: cannot start the bastion sshd: %s\n", error.c_str());
        return 0;
    }
    TSSHConnection* jump = config.AddConnection();
    jump->Name = "bastion";
    UseTestServer(*jump, bastion);
    if (std::string error; !config.Save(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        std::ofstream kh(knownHosts, std::ios::app);
        // The bastion's entry uses the same host key text as the 32 servers.
        kh << "[127.0.0.1]:" << bastion.Port() << " " << hostKey << "\n";
        std::ofstream cfg(home.File("ssh_config"));
        cfg << "Host *\n  IdentityFile " << server.Keys().Ed25519 << "\n  IdentitiesOnly yes\n"
            << "  StrictHostKeyChecking yes\n  UserKnownHostsFile " << knownHosts << "\n  BatchMode yes\n"
            << "  LogLevel ERROR\n";
    }
    std::vector<std::string> psshJump = pssh;
    // The whole -x string is replaced, so the key, strict checking and known-hosts options now
    // come only from ssh_config; the -O pair goes in at positions 10 and 11, ahead of the -H list.
    psshJump[9] = "-F " + home.File("ssh_config");
    psshJump.insert(psshJump.begin() + 10, {"-O", "ProxyJump=" + server.User() + "@" + TSshdServer::Host + ":" +
                                                      std::to_string(bastion.Port())});
    std::vector<std::string> oursJump = {
        ORVANEL_RUN, "--parallel", std::to_string(Parallel), "--hosts", "srv*", "--jump", "bastion", "--exec", Command};
    TMedians via;
    if (!Alternate("bench_fleet via bastion", oursJump, oursEnv, psshJump, via))
        return 1;
    std::printf("%d hosts through one bastion, %d at once: median %.0f ms (orvanel-run --jump) vs %.0f ms "
                "(parallel-ssh -O ProxyJump) over %d runs each\n",
                Hosts, Parallel, via.Ours, via.Theirs, Rounds);
    PrintFigure("fleet32_via_jump_vs_pssh", via.Ours / via.Theirs, "x");
    return 0;
}
