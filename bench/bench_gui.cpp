// The main window's figures:
// - start-up: process start to the first painted window, the program's own start (bench_gui_startup) against
//   the smallest Qt 6 Widgets window (bench_gui_minimal), alternating runs, medians; and the peak memory then;
// - start-up with many servers: the program's own start with 2000 profiles in 200 folders in its settings file
//   against its start with 2 profiles, alternating runs, medians;
// - streaming: `seq 1 3000000` run from the window (Run to "# Command finished", on a session already
//   authenticated) against the OpenSSH client over an already open ControlMaster connection into /dev/null,
//   alternating runs, medians; and the longest timer tick the window took meanwhile;
// - history: the same streaming with the run history on against off, alternating runs, medians; each run with
//   history on counts until the window shows the end, and its record is written before the next run starts.
#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"
#include "core/base/uAppInfo.h"
#include "core/config/uAppConfig.h"
#include "core/ssh/uSSHManager.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchFigures.h"
#include "BenchFolders.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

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

// Spawns AArgs with AEnv added to the environment and standard output to AStdout (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv, int AStdout)
{
    std::vector<std::string> args = AArgs;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env(AEnv);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (AStdout >= 0)
        posix_spawn_file_actions_adddup2(&actions, AStdout, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Starts AProgram offscreen and waits for its "shown PEAK_KB" line: milliseconds from the spawn, and the peak.
bool TimeStart(const std::string& AProgram, const std::string& AHome, double& AMs, double& APeakMb)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const auto start = TClock::now();
    const pid_t pid = Spawn(
        {AProgram}, {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + AHome, "XDG_RUNTIME_DIR=" + AHome}, fds[1]);
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while (text.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    AMs = MsSince(start);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    long kb = -1;
    if (std::sscanf(text.c_str(), "shown %ld", &kb) != 1 || kb <= 0)
        return false;
    APeakMb = kb / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool StartupFigures(const std::string& ABenchDir)
{
    // Single starts on this kind of machine spread by a third either way: enough runs for a steady median.
    constexpr int Runs = 21;
    std::vector<double> ours, minimal, ourPeak, minimalPeak;
    for (int i = 0; i < Runs; ++i) {
        // Every run of the program a first start: seeding included, nothing on disk yet.
        TTempFolder home;
        double ms = 0, peak = 0;
        if (!TimeStart(ABenchDir + "/gui_startup", home.Path(), ms, peak))
            return false;
        ours.push_back(ms);
        ourPeak.push_back(peak);
        if (!TimeStart(ABenchDir + "/gui_minimal", home.Path(), ms, peak))
            return false;
        minimal.push_back(ms);
        minimalPeak.push_back(peak);
    }
    std::printf("start-up to first paint, median of %d: Orvanel %.1f ms (%.1f MB), minimal Qt window %.1f ms "
                "(%.1f MB)\n",
                Runs, Median(ours), Median(ourPeak), Median(minimal), Median(minimalPeak));
    PrintFigure("gui_startup_vs_minimal_qt", Median(ours) / Median(minimal), "x");
    PrintFigure("gui_peak_rss", Median(ourPeak), "MB", 1);
    return true;
}

// A settings folder for the program's start (XDG_CONFIG_HOME) whose settings file holds AProfiles profiles in
// AFolders folders.
bool SeedHome(const std::string& AHome, int AProfiles, int AFolders)
{
    const std::string dir = AHome + "/" + APP_TITLE;
    std::filesystem::create_directories(dir);
    TAppConfig config;
    config.FileName = dir + "/" + CONFIG_FILE_NAME;
    FillFolders(config, AProfiles, AFolders);
    std::string error;
    if (!config.Save(error)) {
        std::fprintf(stderr, "bench_gui: cannot write %s: %s\n", config.FileName.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool ManyServersStartupFigures(const std::string& ABenchDir)
{
    constexpr int Runs = 21;
    TTempFolder many, few;
    if (!SeedHome(many.Path(), 2000, 200) || !SeedHome(few.Path(), 2, 0))
        return false;
    std::vector<double> manyMs, fewMs, manyPeak, fewPeak;
    for (int i = 0; i < Runs; ++i) {
        double ms = 0, peak = 0;
        if (!TimeStart(ABenchDir + "/gui_startup", many.Path(), ms, peak))
            return false;
        manyMs.push_back(ms);
        manyPeak.push_back(peak);
        if (!TimeStart(ABenchDir + "/gui_startup", few.Path(), ms, peak))
            return false;
        fewMs.push_back(ms);
        fewPeak.push_back(peak);
    }
    std::printf("start-up to first paint, median of %d: 2000 profiles in 200 folders %.1f ms (%.1f MB), 2 profiles "
                "%.1f ms (%.1f MB)\n",
                Runs, Median(manyMs), Median(manyPeak), Median(fewMs), Median(fewPeak));
    PrintFigure("gui_startup_2000_vs_2", Median(manyMs) / Median(fewMs), "x");
    return true;
}

// The window with a session to the test sshd, its timer driven by the benchmark so every tick is timed.
class TStreamBench
{
public:
    TStreamBench(TSshdServer& AServer, const std::string& AFolder) : FServer(AServer), FControl(AFolder + "/cm")
    {
        auto config = std::make_unique<TAppConfig>();
        config->FileName = AFolder + "/pellmar.json";
        UseTestServer(*config->AddConnection(), AServer);
        FFrm = std::make_unique<TfrmMain>(std::move(config));
        if (auto* own = FFrm->findChild<QTimer*>(QStringLiteral("FTimer")))
            own->stop();
        FTick.setInterval(TimerIntervalMs);
        QObject::connect(&FTick, &QTimer::timeout, [this] {
            const auto start = TClock::now();
            FFrm->DoTimer();
            FMaxTickMs = std::max(FMaxTickMs, MsSince(start));
        });
        FTick.start();
        FFrm->show();
    }

    ~TStreamBench()
    {
        if (FMaster > 0)
            ::waitpid(Spawn(SshArgs({"-O", "exit"}), {}, -1), nullptr, 0);
    }

    bool WaitForLast(const QString& APrefix, int ATimeoutMs)
    {
        const auto start = TClock::now();
        while (!FFrm->MemOut->document()->lastBlock().text().startsWith(APrefix)) {
            if (MsSince(start) > ATimeoutMs)
                return false;
            // Sleeps until the next event, as the program's own loop does: a spinning wait would take a core
            // from the worker and the server.
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    bool Connect()
    {
        FFrm->DoConnect();
        if (!WaitForLast(QStringLiteral("# Server banner"), 30000))
            return false;
        // The OpenSSH client's connection, opened once and kept by its master process.
        FMaster = Spawn(SshArgs({"-o", "ControlMaster=yes", "-o", "ControlPersist=yes", "-N", "-f"}), {}, -1);
        int status = 0;
        ::waitpid(FMaster, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    double Ours(const std::string& ACmd)
    {
        FFrm->DoClearOut();
        FFrm->MemCmd->setPlainText(QString::fromStdString(ACmd));
        const auto start = TClock::now();
        FFrm->DoCmdRun();
        if (!WaitForLast(QStringLiteral("# Command finished, exit code 0"), 300000))
            return -1;
        return MsSince(start);
    }

    // A run from the window with the run history on or off; the record is written before it returns.
    double OursWithHistory(const std::string& ACmd, bool AHistory)
    {
        FFrm->Config().HistoryDays = AHistory ? 90 : 0;
        const double ms = Ours(ACmd);
        if (FFrm->History())
            FFrm->History()->Flush();
        return ms;
    }

    double Theirs(const std::string& ACmd)
    {
        const auto start = TClock::now();
        const pid_t pid = Spawn(SshArgs({ACmd}), {}, -1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double ms = MsSince(start);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
    }

    // Sends ALocal into ARemoteFolder from the window (Connection > Send File...): milliseconds, -1 on failure.
    double SendFile(const std::string& ALocal, const std::string& ARemoteFolder)
    {
        FFrm->DoClearOut();
        TUIScript script;
        script.PushFileName(QString::fromStdString(ALocal));
        script.PushInput(QString::fromStdString(ARemoteFolder + "/"));
        const auto start = TClock::now();
        FFrm->DoSendFile();
        if (!WaitForLast(QStringLiteral("# Sent "), 600000))
            return -1;
        return MsSince(start);
    }

    double FMaxTickMs = 0;

private:
    std::vector<std::string> SshArgs(std::vector<std::string> AMore)
    {
        std::vector<std::string> args = FServer.OpenSshArgs();
        args.push_back("-o");
        args.push_back("ControlPath=" + FControl);
        // Options before the destination, the command after it.
        std::vector<std::string> tail;
        if (!AMore.empty() && AMore.front() != "-O" && AMore.front().rfind("-", 0) != 0) {
            tail = AMore;
            AMore.clear();
        }
        args.insert(args.end(), AMore.begin(), AMore.end());
        args.push_back(FServer.Destination());
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    }

    TSshdServer& FServer;
    std::string FControl;
    std::unique_ptr<TfrmMain> FFrm;
    QTimer FTick;
    pid_t FMaster = -1;
};

bool StreamFigures()
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server) {
        std::printf("bench_gui streaming skipped: cannot start the test sshd: %s\n", error.c_str());
        return true;
    }
    TTempFolder folder;
    TStreamBench bench(*server, folder.Path());
    if (!bench.Connect()) {
        std::fprintf(stderr, "bench_gui: cannot connect\n");
        return false;
    }
    const std::string cmd = "seq 1 3000000";
    constexpr int Runs = 5;
    std::vector<double> ours, theirs;
    bench.FMaxTickMs = 0;
    for (int i = 0; i < Runs; ++i) {
        // As a user has it: the run history on, its record written before the OpenSSH client's turn.
        const double a = bench.OursWithHistory(cmd, true);
        const double b = bench.Theirs(cmd);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_gui: run %d failed (window %.1f, OpenSSH %.1f)\n", i, a, b);
            return false;
        }
        ours.push_back(a);
        theirs.push_back(b);
    }
    std::printf("seq 1 3000000, median of %d: window %.1f ms, OpenSSH client %.1f ms\n", Runs, Median(ours),
                Median(theirs));
    // Throughput ratio: the same bytes in both, so the inverse ratio of the times.
    PrintFigure("gui_seq3m_vs_openssh", Median(theirs) / Median(ours), "x");
    PrintFigure("gui_max_tick", bench.FMaxTickMs, "ms", 1);

    std::vector<double> on, off;
    for (int i = 0; i < Runs; ++i) {
        const double a = bench.OursWithHistory(cmd, true);
        const double b = bench.OursWithHistory(cmd, false);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_gui: history run %d failed (on %.1f, off %.1f)\n", i, a, b);
            return false;
        }
        on.push_back(a);
        off.push_back(b);
    }
    std::printf("seq 1 3000000 from the window, median of %d: history on %.1f ms, off %.1f ms\n", Runs, Median(on),
                Median(off));
    PrintFigure("history_overhead_seq3m", Median(on) / Median(off), "x");

    // The window while a 256 MB file goes out: the longest tick, progress bar and all.
    TTempFolder files;
    GiveToLogin(files.Path(), *server);
    const std::string remote = LoginFolder(files.File("remote"), *server);
    WriteAll(files.File("big.bin"), PatternBytes(256u << 20));
    bench.FMaxTickMs = 0;
    const double ms = bench.SendFile(files.File("big.bin"), remote);
    if (ms < 0) {
        std::fprintf(stderr, "bench_gui: the 256 MB transfer failed\n");
        return false;
    }
    std::printf("256 MB sent from the window in %.0f ms\n", ms);
    PrintFigure("gui_max_tick_transfer", bench.FMaxTickMs, "ms", 1);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string self = argv[0];
    const std::string dir = self.substr(0, self.rfind('/'));
    if (!StartupFigures(dir) || !ManyServersStartupFigures(dir)) {
        std::fprintf(stderr, "bench_gui: start-up runs failed\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings folder of this process: nothing of the user's is read or written.
    TTempFolder settings;
    GConfigDirOverride = settings.Path();
    ConfigFilePathReset();
    QApplication app(argc, argv);
    ApplyDialogStrings();
    return StreamFigures() ? 0 : 1;
}
