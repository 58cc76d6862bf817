// Stopping a running job of the SSH job manager against a real sshd: commands that never end, commands that
// stream output, connects that never get an answer, and a server that stops answering altogether.
#include "core/net/uNet.h"
#include "core/ssh/uSSHManager.h"

#include "JobWait.h"
#include "LocalPort.h"
#include "SshdFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
        EXPECT_EQ(r.StatusText, "Command stopped");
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
