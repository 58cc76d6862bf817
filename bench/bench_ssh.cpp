// The SSH engine side by side with the OpenSSH client against the same local sshd: a long `seq`, a 200 MB
// stream of 100-byte lines, and connect plus authentication plus `true`. Runs alternate between the two
// clients and each figure is the ratio of the medians. stop_to_gone_ms: from Stop to the last process of a command
// and its children gone on the server.
#include "core/ssh/uSSHManager.h"

#include "BenchFigures.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

double MsSince(TClock::time_point AStart)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

class TBench
{
public:
    explicit TBench(TSshdServer& AServer) : FServer(AServer)
    {
        FConn.Host = TSshdServer::Host;
        FConn.Port = AServer.Port();
        FConn.User = AServer.User();
        FConn.Auth = akKey;
        FConn.PrivateKey = AServer.Keys().Ed25519;
        FConn.AddTrust(AServer.HostFingerprint());
    }

    // From here on both clients reach the server through ABastion: the engine through a jump-host profile,
    // OpenSSH with -J and a configuration file it hands on to the jump's own ssh.
    void UseJump(const TSshdServer& ABastion, const std::string& AConfigFile)
    {
        FJump = FConn;
        FJump.Name = "bastion";
        FJump.Port = ABastion.Port();
        FUseJump = true;
        FOpenSshJump = {"ssh",
                        "-F",
                        OpenSshJumpConfig(ABastion, AConfigFile),
                        "-p",
                        std::to_string(FServer.Port()),
                        "-J",
                        ABastion.User() + "@" + TSshdServer::Host + ":" + std::to_string(ABastion.Port())};
    }

    // Open, authenticate and run ACmd through the job manager polled every 5 ms, as an engine client would;
    // the lines are counted and dropped. Milliseconds, or -1 on failure.
    double Ours(const std::string& ACmd, int64_t AExpectLines)
    {
        auto start = TClock::now();
        TSSHManager manager;
        if (FUseJump && (!Step(
                             manager, [&] { return manager.StartOpen(&FJump); }, nullptr) ||
                         !Step(
                             manager, [&] { return manager.StartAuth(&FJump); }, nullptr)))
            return -1;
        if (!Step(
                manager, [&] { return manager.StartOpen(&FConn, FUseJump); }, nullptr) ||
            !Step(
                manager, [&] { return manager.StartAuth(&FConn); }, nullptr))
            return -1;
        int64_t lines = 0;
        if (!Step(
                manager, [&] { return manager.StartExec(ACmd); }, &lines))
            return -1;
        double ms = MsSince(start);
        if (AExpectLines >= 0 && lines != AExpectLines) {
            std::fprintf(stderr, "expected %lld lines, got %lld\n", static_cast<long long>(AExpectLines),
                         static_cast<long long>(lines));
            return -1;
        }
        return ms;
    }

    // The OpenSSH client running ACmd with its output to /dev/null.
    double Theirs(const std::string& ACmd)
    {
        std::vector<std::string> args = FUseJump ? FOpenSshJump : FServer.OpenSshArgs();
        args.push_back(FServer.Destination());
        args.push_back(ACmd);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        auto start = TClock::now();
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        double ms = MsSince(start);
        return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? ms : -1;
    }

    // Alternates the two clients ARuns times each; returns their medians in milliseconds.
    bool Compare(const char* AName, const std::string& ACmd, int64_t AExpectLines, int ARuns, double& AOurs,
                 double& ATheirs)
    {
        std::vector<double> ours, theirs;
        for (int i = 0; i < ARuns; ++i) {
            double a = Ours(ACmd, AExpectLines);
            double b = Theirs(ACmd);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "%s: run %d failed (ours %.1f, OpenSSH %.1f)\n", AName, i, a, b);
                return false;
            }
            ours.push_back(a);
            theirs.push_back(b);
        }
        AOurs = Median(ours);
        ATheirs = Median(theirs);
        std::printf("%s: median %.1f ms (engine) vs %.1f ms (OpenSSH client) over %d runs each\n", AName, AOurs,
                    ATheirs, ARuns);
        return true;
    }

    // Time from Stop to the last process of a command with two children gone on the server, seen by pgrep as the
    // server's user; the median of ARuns stops on one session. -1 on failure.
    double StopToGone(int ARuns)
    {
        TSSHManager manager;
        if (!Step(
                manager, [&] { return manager.StartOpen(&FConn); }, nullptr) ||
            !Step(
                manager, [&] { return manager.StartAuth(&FConn); }, nullptr))
            return -1;
        std::vector<double> times;
        for (int i = 0; i < ARuns; ++i) {
            const int number = UniqueCommandNumber(i % 10);
            const std::string sleep = "sleep " + std::to_string(number);
            if (!manager.StartExec("echo started; sh -c '" + sleep + " & " + sleep + " & wait'"))
                return -1;
            TOutputLines lines;
            while (lines.Empty() && !manager.Poll(&lines).Completed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (LeftOnServer(FServer.User(), number).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto start = TClock::now();
            manager.Stop();
            while (!LeftOnServer(FServer.User(), number).empty())
                ;
            times.push_back(MsSince(start));
            while (!manager.Poll(nullptr).Completed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Median(times);
    }

private:
    bool Step(TSSHManager& AManager, const std::function<bool()>& AStart, int64_t* ALines)
    {
        if (!AStart())
            return false;
        TOutputLines lines;
        for (;;) {
            TSSHJobResult r = AManager.Poll(&lines);
            if (ALines)
                *ALines += static_cast<int64_t>(lines.Count());
            lines.Clear();
            if (r.Completed) {
                if (!r.Ok)
                    std::fprintf(stderr, "job failed: %s\n", r.Error.c_str());
                return r.Ok;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    TSshdServer& FServer;
    TSSHConnection FConn;
    TSSHConnection FJump;
    bool FUseJump = false;
    std::vector<std::string> FOpenSshJump;
};

} // namespace

// With arguments, runs only the named parts: seq, stream, connect, stop, jump.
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
    TSshdServer server;
    std::string error;
    if (!server.Start(error)) {
        std::printf("bench_ssh skipped: cannot start the test sshd: %s\n", error.c_str());
        return 0;
    }
    TBench bench(server);
    double ours = 0, theirs = 0;

    if (wanted("seq") && bench.Compare("seq 1 3000000", "seq 1 3000000", 3000000, 5, ours, theirs))
        PrintFigure("ssh_seq3m_vs_openssh", theirs / ours, "x");

    const std::string stream = "yes " + std::string(99, 'x') + " | head -n 2000000";
    // Nine runs: the stream shares two cores with sshd and the remote pipeline, and single runs spread widely.
    if (wanted("stream") && bench.Compare("200 MB stream", stream, 2000000, 9, ours, theirs))
        PrintFigure("ssh_stream200mb_vs_openssh", theirs / ours, "x");

    if (wanted("connect") && bench.Compare("connect, auth, true", "true", 0, 11, ours, theirs))
        PrintFigure("ssh_connect_vs_openssh", ours / theirs, "x");

    if (wanted("stop")) {
        const double ms = bench.StopToGone(11);
        if (ms >= 0)
            PrintFigure("stop_to_gone_ms", ms, "ms", 1);
    }

    // One connect, login and `true` through a bastion (a second sshd that forwards), against `ssh -J`.
    TSshdServer bastion;
    TTempFolder jumpDir;
    if (wanted("jump")) {
        if (!bastion.Start(error, {"AllowTcpForwarding yes"}))
            std::printf("jump_connect_vs_openssh skipped: cannot start the bastion sshd: %s\n", error.c_str());
        else {
            bench.UseJump(bastion, jumpDir.File("ssh_config"));
            if (bench.Compare("connect through a bastion, auth, true", "true", 0, 11, ours, theirs))
                PrintFigure("jump_connect_vs_openssh", ours / theirs, "x");
        }
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    PrintFigure("ssh_bench_peak_rss", static_cast<double>(usage.ru_maxrss) / 1024.0, "MB", 1);
    return 0;
}
