/*
 * Tests the job manager, which runs each SSH step (open, authenticate, execute, close) as a job on
 * a worker thread and reports it through polled TSSHJobResult values. A test starts a job with a
 * Start call, then waits with WaitDone or a Poll loop, and checks the result's kind, success,
 * error and status texts, session flags and trust request. While a job runs, other Start calls are
 * refused, and output lines queue until a Poll that is given a TOutputLines takes them. Server
 * tests share one sshd and skip when it cannot start. Tests that break or freeze a server start a
 * server of their own.
 */
#include "core/ssh/uSSHManager.h"

#include "ConnectionLoss.h"
#include "JobWait.h"
#include "SshdFixture.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A copy of a private-key file with the given mode, removed at the end.
struct TManagerTempKey
{
    // The body can use Path because default member initializers run before any constructor body,
    // even though Path is declared below.
    TManagerTempKey(const std::string& AFrom, mode_t AMode)
    {
        std::ifstream in(AFrom, std::ios::binary);
        // The temporary ofstream is destroyed at the end of this statement, so the copy is flushed
        // and closed before chmod sets the mode.
        std::ofstream(Path, std::ios::binary) << in.rdbuf();
        ::chmod(Path.c_str(), AMode);
    }
    ~TManagerTempKey() { ::unlink(Path.c_str()); }
    // The process id in the name keeps test processes that run at the same time from sharing one
    // key file.
    std::string Path = "/tmp/orvanel-test-key-" + std::to_string(::getpid());
};

// Worker threads of the job manager alive in this process (they carry the name "ssh-job").
int JobThreadCount()
{
    // Used to check that exactly one worker is alive while a command runs and that none remain
    // once the server is gone.
    return ThreadsNamed("ssh-job");
}

// One row of DecideTrust: the fingerprint the host presents, the expected decision, and optionally
// the same key's SHA-1 form.
struct TTrustCase
{
    const char* Name;
    std::string Fingerprint;
    TTrustDecision Decision;
    // Left empty in the rows that compare only the main fingerprint.
    std::string Sha1 = {}; // the same key's SHA-1 fingerprint
};

class TrustCheck : public ::testing::TestWithParam<TTrustCase>
{
};

// Every row is checked against the same list: one SHA-256 entry and one SHA-1 entry, each in mixed
// or lower case.
TEST_P(TrustCheck, Decides)
{
    TTrustList trusted;
    trusted.Add("SHA256:AbCdEfGh");
    // Stored in lower case while the matching row presents "SHA1:XYZ", so the SHA-1 comparison
    // must also ignore case.
    trusted.Add("SHA1:xyz");
    EXPECT_EQ(DecideTrust(GetParam().Fingerprint, trusted, GetParam().Sha1), GetParam().Decision);
}

// The rows cover an exact match, a match differing only in case, a fingerprint one character off
// (asks the user), an empty fingerprint (unverifiable), and a SHA-1 form that does or does not
// match the stored SHA-1 entry.
INSTANTIATE_TEST_SUITE_P(Manager, TrustCheck,
                         ::testing::ValuesIn(std::vector<TTrustCase>{
                             {"Exact", "SHA256:AbCdEfGh", tdTrusted},
                             {"OtherCase", "sha256:abcdefgh", tdTrusted},
                             {"Unknown", "SHA256:AbCdEfGi", tdAskUser},
                             // A host key without a fingerprint cannot be checked: never accepted unchecked.
                             {"Empty", "", tdUnverifiable},
                             // An entry an older version kept as SHA-1 matches the same key's SHA-1 form.
                             {"OldSha1EntryOfThisKey", "SHA256:Other", tdTrusted, "SHA1:XYZ"},
                             {"Sha1OfAnotherKey", "SHA256:Other", tdAskUser, "SHA1:xyw"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Start calls with nothing to work on are refused at once: an empty command and null connections.
// Poll before any job reports "Not connected".
TEST(Manager, StartsRefusedWithoutWork)
{
    TSSHManager manager;
    EXPECT_FALSE(manager.StartExec(""));
    EXPECT_FALSE(manager.StartOpen(nullptr));
    EXPECT_FALSE(manager.StartAuth(nullptr));
    EXPECT_EQ(manager.Poll(nullptr).StatusText, "Not connected");

    // A connection without a host is refused before any job starts, so the poll shows neither a
    // running nor a finished job.
    TSSHConnection noHost;
    EXPECT_FALSE(manager.StartOpen(&noHost));
    TSSHJobResult r = manager.Poll(nullptr);
    EXPECT_EQ(r.StatusText, "Set the host address first");
    EXPECT_FALSE(r.Busy);
    EXPECT_FALSE(r.Completed);
    EXPECT_FALSE(manager.Authenticated());
}

// StartClose is accepted even with no session, runs as a real job (Busy right after the start),
// and ends as a successful disconnect.
TEST(Manager, CloseWithNothingOpen)
{
    TSSHManager manager;
    ASSERT_TRUE(manager.StartClose());
    EXPECT_TRUE(manager.Busy());
    TSSHJobResult r = WaitDone(manager);
    EXPECT_TRUE(r.Completed);
    EXPECT_EQ(r.Kind, jkClose);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.StatusText, "Disconnected");
    EXPECT_FALSE(r.Busy);
    EXPECT_FALSE(r.Connected);
}

// Exec and Auth without a session are accepted as jobs and fail inside the worker. The command
// failure reports exit code -1, and the auth failure uses the same "Connect failed" status as a
// failed open.
TEST(Manager, StepsWithoutASession)
{
    TSSHManager manager;
    ASSERT_TRUE(manager.StartExec("true"));
    TSSHJobResult r = WaitDone(manager);
    EXPECT_EQ(r.Kind, jkExec);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Not authenticated yet");
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.StatusText, "Command failed");

    TSSHConnection conn;
    conn.Host = "127.0.0.1";
    conn.User = "someone";
    // A host is set but Open never ran, so authentication fails on the missing handshake rather
    // than on the network.
    ASSERT_TRUE(manager.StartAuth(&conn));
    r = WaitDone(manager);
    EXPECT_EQ(r.Kind, jkAuth);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "The SSH handshake has not completed");
    EXPECT_EQ(r.StatusText, "Connect failed");
}

TEST(Manager, ConnectFailureReportsTheReason)
{
    TSSHManager manager;
    TSSHConnection conn;
    conn.Host = "no-such-host.invalid";
    conn.Port = 2222;
    ASSERT_TRUE(manager.StartOpen(&conn));
    // "Connecting to " is 14 characters, so only the prefix is compared. The rest names the host
    // and port, and it is shown while the job still runs.
    EXPECT_EQ(manager.Poll(nullptr).StatusText.substr(0, 14), "Connecting to ");
    TSSHJobResult r = WaitDone(manager);
    EXPECT_EQ(r.Kind, jkOpen);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Cannot resolve host \"no-such-host.invalid\"");
    EXPECT_EQ(r.StatusText, "Connect failed");
    // A failed resolve never reached a host key, so no trust decision is requested.
    EXPECT_EQ(r.TrustNeeded, "");
}

class ManagerSshd : public ::testing::Test
{
protected:
    // Each test gets the shared server or is skipped with the reason it could not start.
    void SetUp() override
    {
        std::string error;
        GServer = SharedSshd(error);
        if (!GServer)
            GTEST_SKIP() << error;
        // Fills FConn to reach the shared server. The host key is not trusted yet, as the
        // first-connect test relies on.
        UseTestServer(FConn, *GServer, false);
    }

    // Open (trusting the host key) and authenticate.
    void Connect(TSSHManager& AManager)
    {
        // Trusting first makes the open job succeed instead of stopping with a trust request.
        FConn.AddTrust(GServer->HostFingerprint());
        ASSERT_TRUE(AManager.StartOpen(&FConn));
        TSSHJobResult r = WaitDone(AManager);
        // A failing ASSERT in this helper returns only from the helper, so callers keep running
        // after a failed connect.
        ASSERT_TRUE(r.Ok) << r.Error;
        ASSERT_TRUE(AManager.StartAuth(&FConn));
        r = WaitDone(AManager);
        ASSERT_TRUE(r.Ok) << r.Error;
    }

    // Static so the helpers can reach it. Every SetUp assigns it again.
    static TSshdServer* GServer;
    TSSHConnection FConn;
};

TSshdServer* ManagerSshd::GServer = nullptr;

// The full first-connect path: open stops for trust, the user accepts, then auth, a command and
// close follow on the same session.
TEST_F(ManagerSshd, FirstConnectAsksForTrustThenRunsACommand)
{
    TSSHManager manager;
    const std::string where = "127.0.0.1:" + std::to_string(FConn.Port);
    ASSERT_TRUE(manager.StartOpen(&FConn));
    // While the open job runs, every further Start is refused, Close included.
    EXPECT_FALSE(manager.StartOpen(&FConn)) << "a second job while busy";
    EXPECT_FALSE(manager.StartClose());

    TSSHJobResult r = WaitDone(manager);
    EXPECT_TRUE(r.Completed);
    EXPECT_EQ(r.Kind, jkOpen);
    // An untrusted key is not an error: Ok is false with an empty Error, and TrustNeeded carries
    // the fingerprint to ask about.
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.TrustNeeded, GServer->HostFingerprint());
    EXPECT_EQ(r.StatusText, "Connecting to " + where + " ...");
    // The handshake stays up while the trust question is open, so no reconnect is needed after
    // acceptance.
    EXPECT_TRUE(r.Connected);
    EXPECT_FALSE(r.Authenticated);
    EXPECT_EQ(r.Fingerprint, GServer->HostFingerprint());
    // rfind with position 0 returns 0 only when the banner starts with the prefix.
    EXPECT_EQ(r.Banner.rfind("SSH-2.0-OpenSSH", 0), 0u);

    // The user accepts: the session is still handshaken, so authentication goes on from there.
    FConn.AddTrust(r.TrustNeeded);
    // Auth continues on the still-handshaken session, without a second open.
    ASSERT_TRUE(manager.StartAuth(&FConn));
    r = WaitDone(manager);
    EXPECT_EQ(r.Kind, jkAuth);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.StatusText, FConn.User + "@" + where + " connected");
    EXPECT_TRUE(r.Authenticated);
    EXPECT_TRUE(manager.Authenticated());

    TOutputLines output;
    // The command writes one line to stdout and one to stderr and exits with 2. A nonzero exit is
    // still a successful job, with the code in ExitCode.
    ASSERT_TRUE(manager.StartExec("echo hello; echo world >&2; exit 2"));
    r = WaitDone(manager, &output);
    EXPECT_EQ(r.Kind, jkExec);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.StatusText, "127.0.0.1 finished (exit code 2)");
    std::vector<std::string> lines = output.ToStrings();
    // Sorted because the stdout and stderr lines may arrive in either order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"hello", "world"}));

    ASSERT_TRUE(manager.StartClose());
    r = WaitDone(manager);
    EXPECT_EQ(r.Kind, jkClose);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.StatusText, "Disconnected");
    EXPECT_FALSE(r.Connected);
    EXPECT_FALSE(r.Authenticated);
    // Closing clears the fingerprint along with the session flags.
    EXPECT_EQ(r.Fingerprint, "");
}

// A fingerprint with the case of every letter swapped must still match the trust entry.
TEST_F(ManagerSshd, KnownFingerprintInOtherCaseIsTrusted)
{
    std::string fp = GServer->HostFingerprint();
    std::string flipped = fp;
    for (char& c : flipped)
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                        : static_cast<char>(std::toupper(c));
    // Guards against a fingerprint without letters, for which the swap would change nothing and
    // the test would prove nothing.
    ASSERT_NE(flipped, fp);
    FConn.AddTrust(flipped);
    TSSHManager manager;
    ASSERT_TRUE(manager.StartOpen(&FConn));
    TSSHJobResult r = WaitDone(manager);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.TrustNeeded, "");
}

// Completion is reported by one poll only. Later polls keep the job's fields but show Completed as
// false.
TEST_F(ManagerSshd, TwoPollsAfterOneJob)
{
    TSSHManager manager;
    Connect(manager);
    ASSERT_TRUE(manager.StartExec("echo x; exit 9"));
    TSSHJobResult first = WaitDone(manager);
    // A poll without a list leaves the queued output line where it is.
    TSSHJobResult second = manager.Poll(nullptr);
    EXPECT_TRUE(first.Completed);
    EXPECT_FALSE(second.Completed);
    EXPECT_EQ(second.Kind, jkExec);
    EXPECT_EQ(second.Ok, first.Ok);
    EXPECT_EQ(second.Error, first.Error);
    EXPECT_EQ(second.ExitCode, 9);
    EXPECT_EQ(second.TrustNeeded, "");
    EXPECT_FALSE(second.Busy);

    // A poll without a list left the line for the next poll that takes them.
    TOutputLines lines;
    lines.Add("earlier");
    // Poll appends to the list it is given: "earlier" stays in front of the delivered "x".
    manager.Poll(&lines);
    EXPECT_EQ(lines.ToStrings(), (std::vector<std::string>{"earlier", "x"}));
}

// Lines must reach the caller while the command still runs, not only at its end.
TEST_F(ManagerSshd, LinesArriveWhileTheCommandRuns)
{
    TSSHManager manager;
    Connect(manager);
    // The command waits until the first line was seen, so it cannot end before lines are delivered.
    std::string flag = GServer->Keys().Dir + "/go-" + std::to_string(::getpid());
    // Prints "first", waits for the flag, then prints 2 through 5000, so 5000 lines in all.
    const std::string command = "echo first; while [ ! -e '" + flag + "' ]; do sleep 0.02; done; seq 2 5000";
    ASSERT_TRUE(manager.StartExec(command));
    TOutputLines lines;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (lines.Empty() && std::chrono::steady_clock::now() < deadline) {
        TSSHJobResult r = manager.Poll(&lines);
        ASSERT_FALSE(r.Completed);
        EXPECT_TRUE(r.Busy);
        // Connected reads false during the job even though a session exists.
        EXPECT_FALSE(r.Connected) << "session flags are hidden while busy";
        EXPECT_EQ(r.StatusText, "Running: " + command);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(lines.ToStrings(), (std::vector<std::string>{"first"}));
    {
        // The inner block closes the stream at once, so the file exists and the remote loop can go
        // on.
        std::ofstream(flag).put('1');
    }
    int polls = 0;
    TSSHJobResult r = WaitDone(manager, &lines, &polls);
    ::unlink(flag.c_str());
    EXPECT_TRUE(r.Ok) << r.Error;
    const std::vector<std::string> all = lines.ToStrings();
    // Index 0 is "first" and index i holds i + 1 otherwise: index 1 is "2" and index 4999 is
    // "5000".
    ASSERT_EQ(all.size(), 5000u);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], i == 0 ? "first" : std::to_string(i + 1));
}

TEST_F(ManagerSshd, KeepLastLinesDropsOnlyLinesOlderThanTheNewest)
{
    TSSHManager manager;
    // Bounds how many queued lines are kept when no poll takes them.
    manager.KeepLastLines = 10;
    Connect(manager);
    ASSERT_TRUE(manager.StartExec("seq 1 100000"));
    // Nobody takes the lines while the command runs: they wait for the last poll.
    TSSHJobResult r = WaitDone(manager);
    EXPECT_TRUE(r.Ok) << r.Error;
    TOutputLines lines;
    manager.Poll(&lines);
    const std::vector<std::string> kept = lines.ToStrings();
    // At least the newest 10 lines survive. Fewer than 50000 shows that most of the 100000 were
    // dropped.
    ASSERT_GE(kept.size(), 10u);
    EXPECT_LT(kept.size(), 50000u) << "older lines were kept";
    // Whole lines from some point on, in order, up to the last.
    const int first = std::stoi(kept.front());
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], std::to_string(first + static_cast<int>(i)));
    EXPECT_EQ(kept.back(), "100000");
}

TEST_F(ManagerSshd, SignalEndsTheJobAsAFailure)
{
    TSSHManager manager;
    Connect(manager);
    ASSERT_TRUE(manager.StartExec("kill -KILL $$"));
    TSSHJobResult r = WaitDone(manager);
    EXPECT_FALSE(r.Ok);
    // 137 is 128 plus 9, the number of KILL. A command killed by a signal fails the job but leaves
    // the session authenticated.
    EXPECT_EQ(r.ExitCode, 137);
    EXPECT_EQ(r.Error, "The remote command was ended by signal KILL");
    EXPECT_EQ(r.StatusText, "Command failed");
    EXPECT_TRUE(manager.Authenticated()) << "the session survives its command";
}

// A lost connection fails the command job, closes the session and leaves the next step to connect anew.
class ManagerLoss : public ManagerSshd, public ::testing::WithParamInterface<TConnectionLossCase>
{
};

TEST_P(ManagerLoss, FailsTheJobAndClosesTheSession)
{
    const TConnectionLossCase& c = GetParam();
    // A server of its own, so that breaking it leaves the shared server intact for later tests.
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    // Points FConn at this server and trusts its key. Connect also trusts the shared server's key,
    // which does no harm.
    FConn.Port = server.Port();
    FConn.AddTrust(server.HostFingerprint());
    TSSHManager manager;
    Connect(manager);
    ASSERT_TRUE(manager.StartExec(c.Command));
    TOutputLines lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the first line so the loss happens while the command is running.
    while (lines.Empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(manager.Poll(&lines).Completed);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(lines.Empty());
    // The loss case is given the first line the command printed.
    CauseConnectionLoss(server, c, lines.ToStrings().front());
    TSSHJobResult r = WaitDone(manager);
    EXPECT_TRUE(r.Completed);
    EXPECT_EQ(r.Kind, jkExec);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.ConnectionLost);
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(r.Error, ConnectionLostText);
    // After a loss there is no exit code, and the session flags are cleared so the next step must
    // connect anew.
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_EQ(r.StatusText, "Connection lost");
    EXPECT_FALSE(r.Connected);
    EXPECT_FALSE(r.Authenticated);
    EXPECT_FALSE(manager.Authenticated());
}

INSTANTIATE_TEST_SUITE_P(Manager, ManagerLoss, ::testing::ValuesIn(ConnectionLossCases()),
                         [](const auto& AInfo) { return ConnectionLossName(AInfo.param); });

TEST_F(ManagerSshd, FrozenServerEndsTheJobAsConnectionLost)
{
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    FConn.Port = server.Port();
    FConn.AddTrust(server.HostFingerprint());
    TSSHManager manager;
    // With 200 ms and a count of 2, the loss message reads "2 keepalive requests sent 0.2 s
    // apart".
    manager.KeepaliveIntervalMs = 200;
    manager.KeepaliveCountMax = 2;
    Connect(manager);
    // Silent for several intervals on a healthy server: no loss.
    ASSERT_TRUE(manager.StartExec("sleep 1; echo awake"));
    TOutputLines lines;
    TSSHJobResult r = WaitDone(manager, &lines);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_FALSE(r.ConnectionLost);
    EXPECT_EQ(lines.ToStrings(), (std::vector<std::string>{"awake"}));

    lines.Clear();
    ASSERT_TRUE(manager.StartExec("echo started; sleep 600"));
    // Has no deadline of its own: it relies on "started" arriving.
    while (lines.Empty())
        ASSERT_FALSE(manager.Poll(&lines).Completed);
    server.FreezeConnections(true);
    r = WaitDone(manager);
    // Unfrozen after the wait so the server can still be stopped cleanly.
    server.FreezeConnections(false);
    EXPECT_TRUE(r.ConnectionLost);
    EXPECT_EQ(r.Error, "Connection lost: the server did not answer 2 keepalive requests sent 0.2 s apart");
    EXPECT_EQ(r.StatusText, "Connection lost");
    EXPECT_FALSE(manager.Authenticated());
}

TEST_F(ManagerSshd, AuthenticationHandsOnTheKeyFileWarning)
{
    // Mode 0640 leaves the key readable by the group, which triggers the key file warning.
    TManagerTempKey key(GServer->Keys().Ed25519, 0640);
    FConn.PrivateKey = key.Path;
    TSSHManager manager;
    FConn.AddTrust(GServer->HostFingerprint());
    ASSERT_TRUE(manager.StartOpen(&FConn));
    ASSERT_TRUE(WaitDone(manager).Ok);
    ASSERT_TRUE(manager.StartAuth(&FConn));
    TSSHJobResult r = WaitDone(manager);
    EXPECT_TRUE(r.Ok) << r.Error;
    // The warning names the mode and the path, and the login still succeeds.
    EXPECT_EQ(r.Warning.rfind("WARNING: UNPROTECTED PRIVATE KEY FILE! Permissions 0640 for '" + key.Path + "'", 0), 0u)
        << r.Warning;
    // Only the job that gave it reports it.
    ASSERT_TRUE(manager.StartExec("true"));
    // The next job has an empty warning: each warning belongs to the job that produced it.
    EXPECT_EQ(WaitDone(manager).Warning, "");
}

TEST_F(ManagerSshd, ProgressLinesArriveAsATerminalShowsThem)
{
    TSSHManager manager;
    Connect(manager);
    // After C++ and printf escapes the output is "fetch\r\n 10%\r 50%\r100%\n". CR-LF ends
    // "fetch", and each bare carriage return restarts the line, so only "100%" is left, as a
    // terminal would show it.
    ASSERT_TRUE(manager.StartExec("printf 'fetch\\r\\n 10%%\\r 50%%\\r100%%\\n'"));
    TOutputLines lines;
    TSSHJobResult r = WaitDone(manager, &lines);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(lines.ToStrings(), (std::vector<std::string>{"fetch", "100%"}));
}

TEST_F(ManagerSshd, DestroyWhileACommandRuns)
{
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    FConn.Port = server.Port();
    FConn.AddTrust(server.HostFingerprint());
    {
        // Held in a unique_ptr so its destruction can happen, and be timed, inside this block.
        auto manager = std::make_unique<TSSHManager>();
        ASSERT_TRUE(manager->StartOpen(&FConn));
        ASSERT_TRUE(WaitDone(*manager).Ok);
        ASSERT_TRUE(manager->StartAuth(&FConn));
        ASSERT_TRUE(WaitDone(*manager).Ok);
        ASSERT_TRUE(manager->StartExec("while true; do echo tick; sleep 0.01; done"));
        TOutputLines lines;
        while (lines.Empty())
            manager->Poll(&lines);
        // Exactly one worker thread runs the command.
        EXPECT_EQ(JobThreadCount(), 1);
        auto start = std::chrono::steady_clock::now();
        manager.reset();
        // Destroying asks the server to end the command (TERM, then KILL after the grace) and waits for that
        // stop only, never for the command itself, which would run for ever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "Destroy must not wait for the command";
    }
    // A worker still running ends on its own once the server goes away, touching only what it shares with
    // nobody now (the sanitizers watch this).
    server.Stop();
    // Once the server stops, any leftover worker gets up to 20 seconds to end.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (JobThreadCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(JobThreadCount(), 0);
}

} // namespace
