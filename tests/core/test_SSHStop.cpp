// Stopping a running job of the SSH job manager against a real sshd: commands that never end, commands that
// stream output, connects that never get an answer, and a server that stops answering altogether.
#include "core/net/uNet.h"
#include "core/ssh/uSSHManager.h"

#include "JobWait.h"
#include "LocalPort.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include "core/base/uFileUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A stop must end its job within a second. The bound here is looser, so a machine busy with other builds
// and the sanitizers does not fail the test; a stop that does not work ends jobs only after 15 s or 10 min.
constexpr auto StopBound = 2500ms;

// Polls until at least one output line arrived (or 20 s pass).
void WaitForOutput(TSSHManager& AManager, TOutputLines& ALines)
{
    auto deadline = TClock::now() + 20s;
    while (ALines.Empty() && TClock::now() < deadline) {
        ASSERT_FALSE(AManager.Poll(&ALines).Completed) << "the command ended by itself";
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(ALines.Empty());
}

// A listener whose accept queue is full: the kernel drops further connection requests, so a connect to it
// waits for its whole time-out.
class TFullListener
{
public:
    TFullListener()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(FListener.Port()));
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 16 && !FFull; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            FClients.push_back(c);
            if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                continue;
            pollfd pfd{c, POLLOUT, 0};
            FFull = ::poll(&pfd, 1, 300) == 0;
        }
    }
    ~TFullListener()
    {
        for (int c : FClients)
            ::close(c);
    }
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;
    int Port() const { return FListener.Port(); }
    bool Full() const { return FFull; }

private:
    TLocalPort FListener{true};
    bool FFull = false;
    std::vector<int> FClients;
};

TEST(StopNet, WakeDescriptorEndsAConnectThatGetsNoAnswer)
{
    TFullListener full;
    if (!full.Full())
        GTEST_SKIP() << "this kernel answers connects beyond the accept queue";
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    std::thread waker([wake]() {
        std::this_thread::sleep_for(200ms);
        uint64_t one = 1;
        EXPECT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    });
    std::string error;
    auto start = TClock::now();
    TSocket sock = NetConnect("127.0.0.1", full.Port(), 30000, error, wake);
    auto took = TClock::now() - start;
    waker.join();
    EXPECT_EQ(sock, InvalidSocket);
    EXPECT_EQ(error, "Connecting to 127.0.0.1:" + std::to_string(full.Port()) + " was stopped");
    EXPECT_LT(took, StopBound);

    // Still readable: a later connect gives up before it starts.
    error.clear();
    EXPECT_EQ(NetConnect("127.0.0.1", full.Port(), 30000, error, wake), InvalidSocket);
    EXPECT_EQ(error, "Connecting to 127.0.0.1:" + std::to_string(full.Port()) + " was stopped");
    ::close(wake);
}

TEST(StopManager, NothingToStop)
{
    TSSHManager manager;
    EXPECT_FALSE(manager.Stop());
    EXPECT_EQ(manager.RunningJob(), jkNone);
    TSSHJobResult r = manager.Poll(nullptr);
    EXPECT_EQ(r.StatusText, "Not connected") << "a refused stop changes nothing";
    EXPECT_FALSE(r.Stopped);

    // A close job is not stopped: it ends by itself at once.
    ASSERT_TRUE(manager.StartClose());
    EXPECT_EQ(manager.RunningJob(), jkClose);
    EXPECT_FALSE(manager.Stop());
    r = WaitDone(manager);
    EXPECT_TRUE(r.Ok);
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(r.StatusText, "Disconnected");
    EXPECT_EQ(manager.RunningJob(), jkNone);

    // After the job's end nothing runs any more.
    EXPECT_FALSE(manager.Stop());
    EXPECT_EQ(manager.Poll(nullptr).StatusText, "Disconnected");
}

struct TConnectStopCase
{
    const char* Name;
    bool FullQueue; // the TCP connect itself gets no answer; else the server accepts and never says a word
    std::chrono::milliseconds Delay;
};

class StopConnect : public ::testing::TestWithParam<TConnectStopCase>
{
};

TEST_P(StopConnect, CancelsAndCloses)
{
    const auto& c = GetParam();
    TLocalPort silent(true);
    TFullListener full;
    if (c.FullQueue && !full.Full())
        GTEST_SKIP() << "this kernel answers connects beyond the accept queue";
    TSSHConnection conn;
    conn.Host = "127.0.0.1";
    conn.Port = c.FullQueue ? full.Port() : silent.Port();
    conn.User = "someone";
    TSSHManager manager;
    ASSERT_TRUE(manager.StartOpen(&conn));
    EXPECT_EQ(manager.RunningJob(), jkOpen);
    std::this_thread::sleep_for(c.Delay);
    auto start = TClock::now();
    ASSERT_TRUE(manager.Stop());
    TSSHJobResult r = manager.Poll(nullptr);
    // On a busy machine the worker may have ended already; that poll then took the completion.
    if (!r.Completed) {
        EXPECT_EQ(r.StatusText, "Stopping ...");
        r = WaitDone(manager);
    }
    EXPECT_LT(TClock::now() - start, StopBound);
    EXPECT_TRUE(r.Completed);
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Kind, jkOpen);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.TrustNeeded, "");
    EXPECT_EQ(r.StatusText, "Connection cancelled");
    EXPECT_FALSE(r.Connected);
    EXPECT_FALSE(r.Busy);

    // The next job is not stopped by the old request: it runs to its own end.
    ASSERT_TRUE(manager.StartClose());
    r = WaitDone(manager);
    EXPECT_TRUE(r.Ok);
    EXPECT_FALSE(r.Stopped);
}

INSTANTIATE_TEST_SUITE_P(Stop, StopConnect,
                         ::testing::ValuesIn(std::vector<TConnectStopCase>{
                             {"BeforeTheWorkerStarts", false, 0ms},
                             {"DuringTheHandshake", false, 300ms},
                             {"DuringTheTcpConnect", true, 300ms},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class StopSshd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        FServer = SharedSshd(error);
        if (!FServer)
            GTEST_SKIP() << error;
        UseServer(*FServer);
    }

    void UseServer(const TSshdServer& AServer)
    {
        FConn.Host = TSshdServer::Host;
        FConn.Port = AServer.Port();
        FConn.User = AServer.User();
        FConn.Auth = akKey;
        FConn.PrivateKey = AServer.Keys().Ed25519;
        FConn.AddTrust(AServer.HostFingerprint());
    }

    void Connect(TSSHManager& AManager)
    {
        ASSERT_TRUE(AManager.StartOpen(&FConn));
        TSSHJobResult r = WaitDone(AManager);
        ASSERT_TRUE(r.Ok) << r.Error;
        ASSERT_TRUE(AManager.StartAuth(&FConn));
        r = WaitDone(AManager);
        ASSERT_TRUE(r.Ok) << r.Error;
    }

    // Stops the running command and checks how its job ends; returns the result.
    TSSHJobResult StopAndCheck(TSSHManager& AManager, TOutputLines& ALines)
    {
        EXPECT_EQ(AManager.RunningJob(), jkExec);
        EXPECT_TRUE(AManager.Stop());
        auto start = TClock::now();
        TSSHJobResult r = WaitDone(AManager, &ALines);
        EXPECT_LT(TClock::now() - start, StopBound);
        EXPECT_TRUE(r.Completed);
        EXPECT_TRUE(r.Stopped);
        EXPECT_EQ(r.Kind, jkExec);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Error, "");
        EXPECT_EQ(r.ExitCode, -1);
        EXPECT_EQ(r.StatusText,
                  r.MayStillRun ? "Stopped here: the command may still be running on the server" : "Command stopped");
        EXPECT_FALSE(r.Busy);
        return r;
    }

    // Runs a command to its end on the session as it is, returning its lines.
    std::vector<std::string> RunToEnd(TSSHManager& AManager, const std::string& ACmd)
    {
        TOutputLines lines;
        EXPECT_TRUE(AManager.StartExec(ACmd));
        TSSHJobResult r = WaitDone(AManager, &lines);
        EXPECT_TRUE(r.Ok) << r.Error;
        EXPECT_FALSE(r.Stopped);
        EXPECT_EQ(r.ExitCode, 0);
        return lines.ToStrings();
    }

    TSshdServer* FServer = nullptr;
    TSSHConnection FConn;
};

struct TCommandStopCase
{
    const char* Name;
    std::string Command;
};

class StopCommand : public StopSshd, public ::testing::WithParamInterface<TCommandStopCase>
{
};

TEST_P(StopCommand, EndsTheJobAndKeepsTheSession)
{
    TSSHManager manager;
    Connect(manager);
    TOutputLines lines;
    ASSERT_TRUE(manager.StartExec(GetParam().Command));
    WaitForOutput(manager, lines);
    TSSHJobResult r = StopAndCheck(manager, lines);
    EXPECT_EQ(lines.ToStrings().front(), "started");
    EXPECT_TRUE(r.Connected);
    EXPECT_TRUE(r.Authenticated) << "the channel was closed politely, so the session stays";
    EXPECT_TRUE(manager.Authenticated());

    // The next command on the same session sees nothing of the stopped one's output.
    EXPECT_EQ(RunToEnd(manager, "echo after"), (std::vector<std::string>{"after"}));
    EXPECT_EQ(RunToEnd(manager, "echo again"), (std::vector<std::string>{"again"}));
}

INSTANTIATE_TEST_SUITE_P(Stop, StopCommand,
                         ::testing::ValuesIn(std::vector<TCommandStopCase>{
                             {"Silent", "echo started; sleep 600"},
                             {"Streaming", "echo started; while :; do echo streaming output line; done"},
                             {"StreamingWithoutLineEnds", "echo started; yes x | tr -d '\\n'"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TServerStopCase
{
    const char* Name;
    // "{n}": the case's number, which every process of the command names; "{f}": the file it writes after Stop.
    const char* Command;
    bool ThroughJumpHost;
};

class StopOnServer : public StopSshd, public ::testing::WithParamInterface<TServerStopCase>
{
};

// After Stop nothing of the command is left on the server: no process, and no file it would have written later.
TEST_P(StopOnServer, EndsTheCommandAndAllItStarted)
{
    const auto& c = GetParam();
    const int number = UniqueCommandNumber(static_cast<int>(std::hash<std::string>()(c.Name) % 10));
    TTempFolder dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string after = dir.File("after_stop");
    std::string command = c.Command;
    for (size_t at; (at = command.find("{n}")) != std::string::npos;)
        command.replace(at, 3, std::to_string(number));
    command.replace(command.find("{f}"), 3, after);

    TSSHManager manager;
    manager.KillGraceMs = 300;
    TSshdServer jumpHost;
    TSSHConnection target = FConn;
    if (c.ThroughJumpHost) {
        std::string error;
        ASSERT_TRUE(jumpHost.Start(error, JumpHostConfig())) << error;
        UseServer(jumpHost);
        Connect(manager);
        ASSERT_TRUE(manager.StartOpen(&target, true));
        TSSHJobResult r = WaitDone(manager);
        ASSERT_TRUE(r.Ok) << r.Error;
        ASSERT_TRUE(manager.StartAuth(&target));
        r = WaitDone(manager);
        ASSERT_TRUE(r.Ok) << r.Error;
    } else
        Connect(manager);
    TOutputLines lines;
    ASSERT_TRUE(manager.StartExec(command));
    WaitForOutput(manager, lines);
    ASSERT_NE(LeftOnServer(FServer->User(), number), "") << "the command runs";
    TSSHJobResult r = StopAndCheck(manager, lines);
    EXPECT_FALSE(r.MayStillRun);
    EXPECT_EQ(LeftOnServer(FServer->User(), number), "");
    EXPECT_FALSE(FileExists(after));
    EXPECT_TRUE(r.Authenticated) << "the session stays";
    EXPECT_EQ(RunToEnd(manager, "echo after"), (std::vector<std::string>{"after"}));
    if (c.ThroughJumpHost) {
        EXPECT_NE(jumpHost.LogText().find(ForwardedTo(*FServer)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Stop, StopOnServer,
                         ::testing::ValuesIn(std::vector<TServerStopCase>{
                             {"Silent", "echo started; sleep {n}; touch {f}", false},
                             {"WithChildren", "echo started; sh -c 'sleep {n} & sleep {n} & wait'; touch {f}", false},
                             {"IgnoringTerm", "trap '' TERM; echo started; sleep {n}; touch {f}", false},
                             {"BusyOutput", "yes {n}; touch {f}", false},
                             {"ThroughAJumpHost", "echo started; sh -c 'sleep {n} & sleep {n} & wait'; touch {f}",
                              true},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A server slow to start the command's shell: a Stop that comes after the command was sent but before its
// shell reported itself still ends it on the server, once the report comes.
TEST_F(StopSshd, EndsACommandWhoseShellStartsSlowly)
{
    TTempFolder dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string sent = dir.File("command_sent");
    // Only the command's own session waits; the one that ends its group starts at once.
    TSshdServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error, {"ForceCommand case \"$SSH_ORIGINAL_COMMAND\" in *\"kill -s\"*) ;; *) touch " +
                                     sent + "; sleep 0.5 ;; esac; eval \"$SSH_ORIGINAL_COMMAND\""}))
        << error;
    UseServer(server);
    TSSHManager manager;
    Connect(manager);
    const int number = UniqueCommandNumber(8);
    ASSERT_TRUE(manager.StartExec("sleep " + std::to_string(number)));
    const auto deadline = TClock::now() + 20s;
    while (!FileExists(sent) && TClock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(FileExists(sent));
    TOutputLines lines;
    TSSHJobResult r = StopAndCheck(manager, lines);
    EXPECT_FALSE(r.MayStillRun);
    EXPECT_EQ(LeftOnServer(server.User(), number), "");
    RunCapture("pkill -u " + ShellQuote(server.User()) + " -f '[s]leep " + std::to_string(number) + "'");
}

// A profile that runs commands exactly as typed cannot have them ended on the server: Stop says so instead of
// claiming the command stopped.
TEST_F(StopSshd, AsTypedSaysTheCommandMayStillRun)
{
    const int number = UniqueCommandNumber(9);
    FConn.RunAsTyped = true;
    TSSHManager manager;
    Connect(manager);
    TOutputLines lines;
    ASSERT_TRUE(manager.StartExec("echo started; sleep " + std::to_string(number)));
    WaitForOutput(manager, lines);
    ASSERT_TRUE(manager.Stop());
    TSSHJobResult r = WaitDone(manager, &lines);
    EXPECT_TRUE(r.Stopped);
    EXPECT_TRUE(r.MayStillRun);
    EXPECT_EQ(r.StatusText, "Stopped here: the command may still be running on the server");
    EXPECT_NE(LeftOnServer(FServer->User(), number), "") << "the report is true: it still runs";
    RunCapture("pkill -u " + ShellQuote(FServer->User()) + " -f '[s]leep " + std::to_string(number) + "'");
}

TEST_F(StopSshd, StopTwice)
{
    TSSHManager manager;
    Connect(manager);
    TOutputLines lines;
    ASSERT_TRUE(manager.StartExec("echo started; sleep 600"));
    WaitForOutput(manager, lines);
    ASSERT_TRUE(manager.Stop());
    EXPECT_TRUE(manager.Stop()) << "still stopping: the second request is taken and changes nothing";
    TSSHJobResult r = WaitDone(manager, &lines);
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.StatusText, "Command stopped");
    EXPECT_FALSE(manager.Stop()) << "nothing runs any more";
    EXPECT_FALSE(manager.Poll(nullptr).Completed) << "one job, one completion";
    EXPECT_EQ(RunToEnd(manager, "echo after"), (std::vector<std::string>{"after"}));
}

TEST_F(StopSshd, StopDuringAuthenticationCloses)
{
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    UseServer(server);
    TSSHManager manager;
    ASSERT_TRUE(manager.StartOpen(&FConn));
    ASSERT_TRUE(WaitDone(manager).Ok);
    // The server stops answering, so the authentication waits inside libssh2.
    server.FreezeConnections(true);
    ASSERT_TRUE(manager.StartAuth(&FConn));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(manager.Stop());
    auto start = TClock::now();
    TSSHJobResult r = WaitDone(manager);
    EXPECT_LT(TClock::now() - start, StopBound);
    server.FreezeConnections(false);
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Kind, jkAuth);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.StatusText, "Connection cancelled");
    EXPECT_FALSE(r.Connected);
    EXPECT_FALSE(manager.Authenticated());

    // Connecting again works from scratch.
    Connect(manager);
    EXPECT_EQ(RunToEnd(manager, "echo back"), (std::vector<std::string>{"back"}));
}

TEST_F(StopSshd, ServerThatStopsAnsweringCostsTheSession)
{
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    UseServer(server);
    TSSHManager manager;
    Connect(manager);
    TOutputLines lines;
    ASSERT_TRUE(manager.StartExec("echo started; sleep 600"));
    WaitForOutput(manager, lines);
    server.FreezeConnections(true);
    TSSHJobResult r = StopAndCheck(manager, lines);
    server.FreezeConnections(false);
    EXPECT_FALSE(r.Connected) << "the channel could not be closed in time, so the connection was cut";
    EXPECT_TRUE(r.MayStillRun) << "the server could not be asked to end the command";
    EXPECT_FALSE(r.Authenticated);
    EXPECT_FALSE(manager.Authenticated());

    // Run right after the stop: the session is connected anew first, as the window does for Run.
    Connect(manager);
    EXPECT_EQ(RunToEnd(manager, "echo back"), (std::vector<std::string>{"back"}));
}

TEST_F(StopSshd, DestroyStopsTheAbandonedCommand)
{
    TOutputLines lines;
    auto manager = std::make_unique<TSSHManager>();
    Connect(*manager);
    ASSERT_TRUE(manager->StartExec("echo started; sleep 600"));
    WaitForOutput(*manager, lines);
    manager.reset();
    // The abandoned worker was asked to stop, so its thread ends soon instead of after the command.
    auto deadline = TClock::now() + StopBound;
    bool gone = false;
    while (!gone && TClock::now() < deadline) {
        gone = true;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (dirent* e = ::readdir(dir)) {
                if (e->d_name[0] == '.')
                    continue;
                char name[32] = {};
                std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
                if (FILE* f = std::fopen(path.c_str(), "r")) {
                    if (std::fgets(name, sizeof name, f) && std::string(name) == "ssh-job\n")
                        gone = false;
                    std::fclose(f);
                }
            }
            ::closedir(dir);
        }
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

} // namespace
