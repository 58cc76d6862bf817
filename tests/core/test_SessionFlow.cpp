// The session workflow without a window: a recording view in place of the main window, the real job manager
// against the test sshd, and a test clock for the idle close.
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uSeeds.h"
#include "core/session/uSessionFlow.h"

#include "ConfigSave.h"
#include "RecordingView.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temp folder and a config holding one profile aimed at the shared test
// sshd. It also gets a real job manager, a recording view, and a flow bound to all three. The flow
// reads FNow as its clock, so the idle tests move time by adding to FNow instead of sleeping.
class SessionFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // SharedSshd returns null and fills error when no test server can be had; GTEST_SKIP then
        // leaves SetUp and gtest skips the test body, so everything below may assume FServer is
        // set.
        FServer = SharedSshd(error);
        if (!FServer)
            GTEST_SKIP() << error;
        // The config file lies inside the test's own folder, so any save the flow makes lands
        // there.
        FConfig.FileName = FDir.File("pellmar.json");
        FConn = FConfig.AddConnection();
        FConn->Name = "Test server";
        UseTestServer(*FConn, *FServer);
        // Run and Connect act on the active profile; with no active profile they refuse with
        // frNoConnection, as RefusalsSayWhyNothingStarted shows.
        FConfig.ActiveConnectionId = FConn->Id;
        // A fixed time of day makes the "--- [12:34:56] $ command" header line comparable as plain
        // text.
        FFlow.TimeOfDay = [] { return std::string("12:34:56"); };
        // The lambda captures this and reads FNow at each call, so a later "FNow += ..." is seen
        // by the very next Tick.
        FFlow.SetClock([this] { return FNow; });
    }

    // Ticks, as the window's timer does, until APredicate holds or 30 s pass.
    template <typename TPredicate> bool TickUntil(TPredicate APredicate) { return TickFlowUntil(FFlow, APredicate); }

    // Waits for a line that equals ALine exactly; HasPrefix is used where only the start of a line
    // is known.
    bool TickUntilLine(const std::string& ALine)
    {
        return TickUntil([&] { return FView.Has(ALine); });
    }

    // Runs ACommand and waits until it has finished.
    void RunAndWait(const std::string& ACommand)
    {
        // A failed ASSERT in a void helper only returns from the helper; the calling test goes on,
        // with the failure already recorded.
        ASSERT_EQ(FFlow.Run(ACommand), frNone);
        // Waiting for the manager to go idle as well as for the line means a following Run or
        // Connect is not refused with frBusy.
        ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));
        // Only the pane is cleared; the session stays open and logged in, which the idle and
        // profile-edit tests rely on.
        FView.Lines.clear();
    }

    // Null only while SetUp has not run or has skipped.
    TSshdServer* FServer = nullptr;
    TTempFolder FDir;
    TAppConfig FConfig;
    // Points into FConfig; valid while the profile is in the config.
    TSSHConnection* FConn = nullptr;
    TSSHManager FMgr;
    TRecordingView FView;
    // Members are built in declaration order, so FFlow must stay below FConfig, FMgr and FView,
    // which it is given by reference.
    TSessionFlow FFlow{FConfig, FMgr, FView};
    // Starts at the real time once and then changes only when a test adds to it.
    std::chrono::steady_clock::time_point FNow = std::chrono::steady_clock::now();
};

// The profile already trusts the server's key, so no question is asked and the pane shows the
// trusted-key line instead.
TEST_F(SessionFlowTest, RunConnectsLogsInRunsAndReportsTheExitCode)
{
    ASSERT_EQ(FFlow.Run("echo one; echo two; exit 3"), frNone);
    ASSERT_TRUE(TickUntilLine("# Command finished, exit code 3"));
    const std::vector<std::string> expected = {
        StrFormat(SOutConnecting, FServer->User().c_str(), TSshdServer::Host, FServer->Port()),
        StrFormat(SOutHostKeyTrusted, FServer->User().c_str()),
        SOutAuthSucceeded,
        "--- [12:34:56] $ echo one; echo two; exit 3",
        "one",
        "two",
        "# Command finished, exit code 3",
    };
    // The banner line names the server's software: one line, taken out of the comparison.
    std::vector<std::string> lines = FView.Lines;
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    const auto banner = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& L) { return L.rfind(SOutServerBanner, 0) == 0; });
    ASSERT_NE(banner, lines.end());
    // The server's identification follows the banner prefix and must begin with the SSH-2.0
    // protocol string.
    EXPECT_EQ(banner->rfind(SOutServerBanner + std::string("SSH-2.0-"), 0), 0u) << *banner;
    lines.erase(banner);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(FView.Status, "Done (exit code 3)");
    EXPECT_TRUE(FView.Questions.empty());
    EXPECT_TRUE(FView.State.Authenticated);
}

// With no trusted key the flow asks once, and a yes both stores the key and lets the login go on.
TEST_F(SessionFlowTest, NewHostKeyIsAskedAboutWithTheQuestionOnItsOwnLine)
{
    // TrustAnswers is a queue of answers the recording view hands out in order, one per question.
    FConn->Trusts.Clear();
    FView.TrustAnswers = {true};
    ASSERT_EQ(FFlow.Connect(), frNone);
    ASSERT_TRUE(TickUntilLine(SOutAuthSucceeded));
    const std::string fp = FServer->HostFingerprint();
    ASSERT_EQ(FView.Questions.size(), 1u);
    // The question puts host:port and the fingerprint each on a line of their own, then what
    // declining does.
    EXPECT_EQ(FView.Questions[0], "SSH fingerprint of host 127.0.0.1:" + std::to_string(FServer->Port()) + ":\n" + fp +
                                      "\n\nDeclining cancels this connection.\nTrust it and continue?");
    EXPECT_TRUE(FConn->Trusts.Contains(fp));
}

// A key trusted for one profile is offered, in one question, to the other profiles of the same host and port that
// trust no key yet; never to one that trusts another key (for it the key is a change) or another server.
struct TOtherTrustCase
{
    // Also names the instantiated test, as in SessionFlowTrustOthers/Yes.
    const char* Name;
    // The answer to the second question, the one about the other profiles.
    bool Answer;
};

// gtest finds this PrintTo by argument-dependent lookup and prints only the name when a parameter
// appears in a failure message.
void PrintTo(const TOtherTrustCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class SessionFlowTrustOthers : public SessionFlowTest, public ::testing::WithParamInterface<TOtherTrustCase>
{
};

TEST_P(SessionFlowTrustOthers, OneQuestionForTheSameServer)
{
    const TOtherTrustCase& c = GetParam();
    FConn->Trusts.Clear();
    // Every added profile logs in as another user, so which profiles are offered the key depends
    // on host and port alone, not on the user.
    auto add = [&](const char* AName, const std::string& AHost, int32_t APort) {
        TSSHConnection* other = FConfig.AddConnection();
        other->Name = AName;
        other->Host = AHost;
        other->Port = APort;
        other->User = "someone else";
        return other;
    };
    // Of these five, only Twin and Twin 2 share host and port and trust nothing; the others test
    // each exclusion.
    TSSHConnection* twin = add("Twin", FConn->Host, FConn->Port);
    TSSHConnection* twin2 = add("Twin 2", FConn->Host, FConn->Port);
    TSSHConnection* otherPort = add("Other port", FConn->Host, FConn->Port + 1);
    TSSHConnection* otherHost = add("Other host", "127.0.0.2", FConn->Port);
    TSSHConnection* changed = add("Changed", FConn->Host, FConn->Port);
    // A key other than the server's; since Changed already trusts it, the server's key is a change
    // for that profile and it must not be offered.
    const std::string oldKey = "SHA256:" + std::string(43, 'A');
    changed->AddTrust(oldKey);
    // The first yes trusts the key for FConn; c.Answer then answers the group question.
    FView.TrustAnswers = {true, c.Answer};
    ASSERT_EQ(FFlow.Connect(), frNone);
    ASSERT_TRUE(TickUntilLine(SOutAuthSucceeded));

    const std::string fp = FServer->HostFingerprint();
    ASSERT_EQ(FView.Questions.size(), 2u);
    // The group lists Twin and Twin 2, one per line, in the order they were added.
    EXPECT_EQ(FView.Questions[1], "These profiles connect to the same server 127.0.0.1:" + std::to_string(FConn->Port) +
                                      " and trust no host key yet:\nTwin\nTwin 2\n\nTrust this key for them too?");
    EXPECT_TRUE(FConn->Trusts.Contains(fp));
    EXPECT_EQ(twin->Trusts.Contains(fp), c.Answer);
    EXPECT_EQ(twin2->Trusts.Contains(fp), c.Answer);
    EXPECT_EQ(FView.Has("# Host key trusted for these profiles too: Twin, Twin 2"), c.Answer);
    EXPECT_EQ(otherPort->Trusts.Count(), 0u);
    EXPECT_EQ(otherHost->Trusts.Count(), 0u);
    // The changed profile keeps exactly its old key, and the new one is not added beside it.
    EXPECT_EQ(changed->Trusts.Count(), 1u);
    EXPECT_TRUE(changed->Trusts.Contains(oldKey));
    // Either answer goes on to log in to the profile the user connected to.
    EXPECT_TRUE(FMgr.Authenticated());
}

// The name generator turns each case into a test suffix, Yes or No.
INSTANTIATE_TEST_SUITE_P(SessionFlow, SessionFlowTrustOthers,
                         ::testing::Values(TOtherTrustCase{"Yes", true}, TOtherTrustCase{"No", false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SessionFlowTest, DecliningTheKeyEndsTheConnection)
{
    FConn->Trusts.Clear();
    FView.TrustAnswers = {false};
    ASSERT_EQ(FFlow.Connect(), frNone);
    // No pane line marks a declined key, so the wait is for the asked question, an idle manager
    // and a disconnected view.
    ASSERT_TRUE(TickUntil([&] { return !FView.Questions.empty() && !FMgr.Busy() && !FView.State.Connected; }));
    EXPECT_EQ(FConn->Trusts.Count(), 0);
    EXPECT_FALSE(FMgr.Authenticated());
}

TEST_F(SessionFlowTest, IdleSessionClosesOnTheTestClockAndNotBefore)
{
    // RunAndWait opens and logs in the session that the idle timer is to close.
    FConfig.KeepAliveMinutes = 5;
    RunAndWait("true");
    // FNow does not move while the run goes on, so the flow sees the run end at the starting FNow.
    // After 4 min 59 s, one Tick must leave the manager idle, with no close started.
    FNow += 4min + 59s;
    FFlow.Tick();
    EXPECT_FALSE(FMgr.Busy()) << "no close before the idle time is up";
    // Exactly 5 minutes are now up, and the close that follows is awaited on the closed-session
    // line.
    FNow += 1s;
    ASSERT_TRUE(TickUntilLine("# Session closed."));
    EXPECT_FALSE(FMgr.Authenticated());
}

// The window's label shows the current profile; Run must never go to the server of another one.
TEST_F(SessionFlowTest, MakingAnotherProfileCurrentClosesTheOpenSession)
{
    RunAndWait("true");
    TSSHConnection* other = FConfig.AddConnection();
    other->Name = "Other";
    UseTestServer(*other, *FServer);
    // The server rejects this user, so the failure after the next Run names it and shows that the
    // Run went to the new profile and not to the old session.
    other->User = "orvanel-no-such-user";

    FConfig.ActiveConnectionId = other->Id;
    // ProfilesChanged is how the window tells the flow that the config was edited; the flow then
    // compares the open session with the current profile.
    FFlow.ProfilesChanged();
    ASSERT_TRUE(TickUntilLine("# Session closed."));
    EXPECT_FALSE(FMgr.Authenticated());

    ASSERT_EQ(FFlow.Run("true"), frNone);
    ASSERT_TRUE(TickUntil([&] {
        return FView.HasPrefix("# SSH authentication failed: the server did not accept the key ") && !FMgr.Busy();
    }));
    // The connecting line carries the new user name, host and port.
    EXPECT_TRUE(FView.Has(StrFormat(SOutConnecting, "orvanel-no-such-user", TSshdServer::Host, FServer->Port())));
}

struct TEditCase
{
    const char* Name;
    // The captureless lambdas of the instantiation convert to this plain function pointer.
    void (*Edit)(TSSHConnection&);
    // Whether the edit must end the open session.
    bool Closes;
};

class SessionFlowEdit : public SessionFlowTest, public ::testing::WithParamInterface<TEditCase>
{
};

TEST_P(SessionFlowEdit, EditingWhereOrHowTheSessionLogsInClosesIt)
{
    RunAndWait("true");
    GetParam().Edit(*FConn);
    FFlow.ProfilesChanged();
    if (GetParam().Closes) {
        ASSERT_TRUE(TickUntilLine("# Session closed."));
        EXPECT_FALSE(FMgr.Authenticated());
    } else {
        // For an edit that keeps the session, one Tick gives the flow its chance to start a close,
        // and the manager must stay idle and logged in.
        FFlow.Tick();
        EXPECT_FALSE(FMgr.Busy());
        EXPECT_TRUE(FMgr.Authenticated());
    }
}

// Only a rename keeps the session. Host, port, user, key path and password each change how or
// where the login goes, and each must close it.
INSTANTIATE_TEST_SUITE_P(Flow, SessionFlowEdit,
                         ::testing::ValuesIn(std::vector<TEditCase>{
                             {"Name", [](TSSHConnection& C) { C.Name = "Renamed"; }, false},
                             {"Host", [](TSSHConnection& C) { C.Host = "localhost"; }, true},
                             {"Port", [](TSSHConnection& C) { C.Port = C.Port + 1; }, true},
                             {"User", [](TSSHConnection& C) { C.User = "someone"; }, true},
                             {"Key", [](TSSHConnection& C) { C.PrivateKey += ".other"; }, true},
                             {"Password", [](TSSHConnection& C) { C.Password = "new"; }, true},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SessionFlowTest, DeletingTheProfileOfTheSessionClosesIt)
{
    RunAndWait("true");
    // IndexOfConnection turns the profile's id into the position that DeleteConnection takes.
    FConfig.DeleteConnection(FConfig.IndexOfConnection(FConn->Id));
    FFlow.ProfilesChanged();
    ASSERT_TRUE(TickUntilLine("# Session closed."));
}

// Another program deletes the profile between the load and the save that Connect makes: nothing is started
// and nothing is said, and the profile the flow held is never read after the save dropped it.
TEST_F(SessionFlowTest, ProfileDeletedElsewhereBeforeTheConnectSaveStartsNothing)
{
    // The id is kept as a string because FConn is not used once the profile is gone.
    const std::string id = FConn->Id;
    // The first save puts the profile on disk so that a second config can load it.
    ASSERT_EQ(SaveError(FConfig), "");
    // A second config on the same file acts as the other program, deleting the profile and saving.
    TAppConfig other;
    other.FileName = FConfig.FileName;
    other.Load();
    other.DeleteConnection(other.IndexOfConnection(id));
    ASSERT_EQ(SaveError(other), "");

    // Saves lets the view make the config save that Connect asks for; afterwards FConfig holds no
    // profile and its last save lists the dropped id.
    FView.Saves = &FConfig;
    ASSERT_EQ(FFlow.Connect(), frNone);
    EXPECT_EQ(FConfig.GetConnectionCount(), 0);
    EXPECT_EQ(FConfig.LastSave().RemovedConnections, std::vector<std::string>{id});
    EXPECT_TRUE(FView.Lines.empty());
    EXPECT_FALSE(FMgr.Busy());
    // With the profile gone, a second Connect has nothing to connect to and says so.
    EXPECT_EQ(FFlow.Connect(), frNoConnection);
}

TEST_F(SessionFlowTest, FailedLoginClosesTheSessionAndKeepsTheCause)
{
    FConn->User = "orvanel-no-such-user";
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntilLine("# Session closed."));
    // After the close line the manager may still be busy. Waiting for idle, then one more Tick,
    // lets anything the flow reports late reach the pane before the checks.
    ASSERT_TRUE(TickUntil([&] { return !FMgr.Busy(); }));
    FFlow.Tick();
    EXPECT_TRUE(FView.Has("# SSH authentication failed: the server did not accept the key " + FConn->PrivateKey +
                          " for user orvanel-no-such-user"))
        << testing::PrintToString(FView.Lines);
    // No "--- [" header line means the command was never started.
    EXPECT_FALSE(FView.HasPrefix("--- ["));
    EXPECT_FALSE(FView.State.Connected);
    EXPECT_FALSE(FView.State.Authenticated);
    EXPECT_EQ(FView.Status, "Connect failed");
}

TEST_F(SessionFlowTest, RefusalsSayWhyNothingStarted)
{
    // An empty command is refused before any connect.
    EXPECT_EQ(FFlow.Run(""), frEmptyCommand);
    // A one-second sleep keeps the manager busy long enough for the next three calls to be
    // refused.
    ASSERT_EQ(FFlow.Run("sleep 1"), frNone);
    EXPECT_EQ(FFlow.Run("true"), frBusy);
    EXPECT_EQ(FFlow.Connect(), frBusy);
    EXPECT_EQ(FFlow.Disconnect(), frBusy);
    // The first flow is left idle before the second part starts.
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));

    // A config with no profiles gives the flow no active profile, so both calls refuse and nothing
    // reaches the pane.
    TAppConfig empty;
    TSSHManager mgr;
    TRecordingView view;
    TSessionFlow flow(empty, mgr, view);
    EXPECT_EQ(flow.Run("true"), frNoConnection);
    EXPECT_EQ(flow.Connect(), frNoConnection);
    EXPECT_TRUE(view.Lines.empty());
}

// A password the profile does not keep is asked for; a wrong one closes the session, and the next Connect asks
// again. Nothing typed is kept in the profile.
TEST_F(SessionFlowTest, MissingPasswordIsAskedForAgainOnTheNextConnect)
{
    // The password user exists only where the test server runs as root.
    if (FServer->Password().empty())
        GTEST_SKIP() << "the test server has no password user here (not root)";
    FConn->Auth = akPassword;
    FConn->Password.clear();
    // The wrong password is the only answer queued, so the first connect can use only it.
    FView.Secrets = {std::string("wrong")};
    ASSERT_EQ(FFlow.Run("echo typed"), frNone);
    ASSERT_TRUE(TickUntil([&] {
        return FView.Has("# SSH authentication failed: wrong user name or password") && !FMgr.Busy() &&
               !FView.State.Connected;
    }));
    const std::string question =
        "Password for " + FServer->User() + "@127.0.0.1 (port " + std::to_string(FServer->Port()) + "): ";
    EXPECT_EQ(FView.SecretQuestions, std::vector<std::string>{question});

    // The second Run opens a new session and asks again, because the typed password was not kept;
    // this time the right one is queued.
    FView.Secrets = {FServer->Password()};
    ASSERT_EQ(FFlow.Run("echo typed"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));
    // Two questions in all, with the same text, one per connect.
    EXPECT_EQ(FView.SecretQuestions, (std::vector<std::string>{question, question}));
    EXPECT_TRUE(FView.Has("typed"));
    EXPECT_TRUE(FConn->Password.empty()) << "not kept in the profile";
}

TEST_F(SessionFlowTest, CancellingThePassphraseBoxClosesTheSession)
{
    FConn->PrivateKey = FServer->Keys().Ed25519Pass;
    FConn->Passphrase.clear();
    // An empty optional answers the passphrase box with Cancel.
    FView.Secrets = {std::nullopt};
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntilLine(SOutLoginCancelled));
    ASSERT_TRUE(TickUntil([&] { return !FMgr.Busy() && !FView.State.Connected; }));
    // The login was cancelled before the command, so no header line is shown.
    EXPECT_FALSE(FView.HasPrefix("--- ["));
}

TEST_F(SessionFlowTest, EncryptedKeyWithoutItsPassphraseAsksForIt)
{
    FConn->PrivateKey = FServer->Keys().Ed25519Pass;
    FConn->Passphrase.clear();
    FView.Secrets = {FServer->Keys().Passphrase};
    ASSERT_EQ(FFlow.Run("echo unlocked"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));
    EXPECT_EQ(FView.SecretQuestions,
              (std::vector<std::string>{StrFormat(SAskPassphrase, FConn->PrivateKey.c_str(), FConn->Name.c_str())}));
    EXPECT_TRUE(FView.Has("unlocked"));
    // The typed passphrase unlocked the key for this session only.
    EXPECT_TRUE(FConn->Passphrase.empty());
}

// A demonstration profile's documentation address is named as an example at once, without a connect.
TEST_F(SessionFlowTest, ExampleProfileIsNamedWithoutConnecting)
{
    // A host in a documentation range makes Run answer at once with one line, and the manager
    // never becomes busy.
    FConn->Host = "192.0.2.10";
    ASSERT_EQ(FFlow.Run("true"), frNone);
    EXPECT_FALSE(FMgr.Busy());
    EXPECT_EQ(FView.Lines, (std::vector<std::string>{StrFormat(SOutExampleProfile, FConn->Name.c_str())}));
    // The other two documentation ranges count too; the neighbours just outside, loopback and a
    // plain name do not.
    for (const char* host : {"198.51.100.20", "203.0.113.7"})
        EXPECT_TRUE(IsExampleHost(host)) << host;
    for (const char* host : {"192.0.3.1", "127.0.0.1", "example.test", "198.51.101.1"})
        EXPECT_FALSE(IsExampleHost(host)) << host;
}

} // namespace

// ---- The run history

class SessionHistoryTest : public SessionFlowTest
{
protected:
    // Same setup, with a history writer attached to the flow.
    void SetUp() override
    {
        SessionFlowTest::SetUp();
        // When the base SetUp skipped, the history is not attached and gtest skips the body.
        if (IsSkipped())
            return;
        FFlow.SetHistory(&FWriter);
    }

    // The runs stored, newest first, with their output.
    std::vector<THistoryRun> Stored()
    {
        // Flush first, so that everything the writer holds is in the file before a separate
        // THistoryDb reads it.
        FWriter.Flush();
        THistoryDb db(FWriter.Path());
        std::vector<THistoryRun> runs;
        std::string error;
        THistoryFilter all;
        // Limit 0 is used here to ask for every stored run; the tests count all of them.
        all.Limit = 0;
        EXPECT_TRUE(db.Find(all, runs, error)) << error;
        // Get is called for each run so that Output and the other full fields come from the
        // database too.
        for (auto& run : runs)
            EXPECT_TRUE(db.Get(run.Id, run, error)) << error;
        return runs;
    }

    // The writer's file lies in the test's temp folder, next to the config.
    THistoryWriter FWriter{FDir.File(HISTORY_FILE_NAME), 100};
};

TEST_F(SessionHistoryTest, RunIsRecordedWithItsProfileCommandOutputAndExitCode)
{
    // The run's start and end times must lie between this moment and the time of the checks.
    const int64_t before = HistoryNowMs();
    ASSERT_EQ(FFlow.Run("echo one; echo two; exit 3"), frNone);
    ASSERT_TRUE(TickUntilLine("# Command finished, exit code 3"));
    const std::vector<THistoryRun> runs = Stored();
    ASSERT_EQ(runs.size(), 1u);
    const THistoryRun& run = runs[0];
    EXPECT_EQ(run.Profile, "Test server");
    EXPECT_EQ(run.Host, TSshdServer::Host);
    EXPECT_EQ(run.Port, FServer->Port());
    EXPECT_EQ(run.User, FServer->User());
    EXPECT_EQ(run.Command, "echo one; echo two; exit 3");
    EXPECT_TRUE(run.HasExit);
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_EQ(run.Failure, "");
    // Output keeps only the command's own lines, each ending in a newline, and none of the pane's
    // "#" lines; OutputLines counts them.
    EXPECT_EQ(run.Output, "one\ntwo\n");
    EXPECT_EQ(run.OutputLines, 2);
    EXPECT_LE(before, run.StartMs);
    EXPECT_LE(run.StartMs, run.EndMs);
    EXPECT_LE(run.EndMs, HistoryNowMs());
    EXPECT_FALSE(FView.HasPrefix("# History skipped"));

    // A second run on the same session is a second record.
    RunAndWait("echo again");
    // Each Stored call flushes and reads again; index 0 is the newest run.
    ASSERT_EQ(Stored().size(), 2u);
    EXPECT_EQ(Stored()[0].Output, "again\n");
}

TEST_F(SessionHistoryTest, StoppedRunIsRecordedAsStopped)
{
    ASSERT_EQ(FFlow.Run("echo started; sleep 30"), frNone);
    ASSERT_TRUE(TickUntilLine("started"));
    // Stop returns true here because a command is running.
    ASSERT_TRUE(FFlow.Stop());
    ASSERT_TRUE(TickUntil([&] { return FView.Has(SOutCommandStopped) && !FMgr.Busy(); }));
    // No exit code came for a stopped command, and none is shown.
    EXPECT_FALSE(FView.HasPrefix("# Command finished"));
    const std::vector<THistoryRun> runs = Stored();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].HasExit);
    EXPECT_EQ(runs[0].Failure, SHistStopped);
    EXPECT_EQ(runs[0].Output, "started\n");
}

// Files sent and fetched from the window are runs too: the direction and both paths as the command, the file's
// line with its size, check and SHA-256 as the output, and how it ended. Two files given before the session is
// open both wait for it and go in order.
TEST_F(SessionHistoryTest, TransfersAreRunsWithDirectionPathsSizeChecksumAndResult)
{
    GiveToLogin(FDir.Path(), *FServer);
    const std::string remote = LoginFolder(FDir.File("remote"), *FServer);
    FDir.Write("one.txt", "1\n");
    FDir.Write("two.txt", "22\n");
    // Both sends are given before any session is open; they wait for it and run in the order
    // given.
    ASSERT_EQ(FFlow.SendFile(FDir.File("one.txt"), remote + "/"), frNone);
    ASSERT_EQ(FFlow.SendFile(FDir.File("two.txt"), remote + "/"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Sent two.txt") && !FMgr.Busy(); }));
    ASSERT_EQ(FFlow.FetchFile(remote + "/none.txt", FDir.File("none.txt"), false), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Not fetched none.txt") && !FMgr.Busy(); }));

    const std::vector<THistoryRun> runs = Stored();
    ASSERT_EQ(runs.size(), 3u);
    // The expected checksum is taken from sha256sum over the same three bytes; its first 64
    // characters are the hex digest.
    const std::string sha = RunCapture("printf '22\\n' | sha256sum").substr(0, 64);
    // Newest first: the fetch, then the second file sent.
    EXPECT_EQ(runs[1].Command, "put " + FDir.File("two.txt") + " -> " + remote + "/two.txt");
    EXPECT_TRUE(runs[1].HasExit);
    EXPECT_EQ(runs[1].ExitCode, 0);
    // "3 B" because "22\n" is three bytes long.
    EXPECT_EQ(runs[1].Output, "Sent two.txt -> " + remote + "/two.txt, 3 B, sha256 ok (" + sha + ")\n");
    EXPECT_EQ(runs[2].Command, "put " + FDir.File("one.txt") + " -> " + remote + "/one.txt");
    EXPECT_EQ(runs[0].Command, "get " + remote + "/none.txt -> " + FDir.File("none.txt"));
    EXPECT_TRUE(runs[0].Failed());
    EXPECT_FALSE(runs[0].Failure.empty());
    EXPECT_EQ(runs[0].Output.rfind("Not fetched none.txt -> " + FDir.File("none.txt") + ": ", 0), 0u) << runs[0].Output;
    // The first file reached the server with its content intact.
    EXPECT_EQ(ReadAll(remote + "/one.txt"), "1\n");
}

struct TFlowStopCase
{
    const char* Name;
    // Sets the profile's RunAsTyped, the way the command is sent.
    bool RunAsTyped;
    const char* Line; // what the pane says after Stop
    bool LeftRunning; // the command is still on the server afterwards
    const char* Kept; // how the history says the run ended
};

class SessionFlowStop : public SessionHistoryTest, public ::testing::WithParamInterface<TFlowStopCase>
{
};

// Stop in the window's flow ends the command on the server, or says that it could not, in the pane and in the
// history alike.
TEST_P(SessionFlowStop, SaysWhetherTheCommandEndedOnTheServer)
{
    const auto& c = GetParam();
    // The number serves both as the sleep length and as the pattern LeftOnServer and pkill look
    // for, so only this test's sleep is matched.
    const int number = UniqueCommandNumber(c.RunAsTyped ? 1 : 0);
    FConn->RunAsTyped = c.RunAsTyped;
    FMgr.KillGraceMs = 300;
    // The sleep runs as a child of a shell that waits for it, so the sleep is gone only if the
    // stop reaches the child as well.
    ASSERT_EQ(FFlow.Run("echo started; sh -c 'sleep " + std::to_string(number) + " & wait'"), frNone);
    ASSERT_TRUE(TickUntilLine("started"));
    ASSERT_TRUE(FFlow.Stop());
    ASSERT_TRUE(TickUntil([&] { return FView.Has(c.Line) && !FMgr.Busy(); }));
    // The server sent no exit code for a stopped command: none is shown.
    EXPECT_FALSE(FView.HasPrefix("# Command finished"));
    // LeftOnServer returns a non-empty string while the sleep is still found on the server.
    EXPECT_EQ(LeftOnServer(FServer->User(), number) != "", c.LeftRunning);
    // The pattern "[s]leep N" matches the sleep but not the command line that carries the pattern
    // itself, so pkill ends only the leftover sleep.
    RunCapture("pkill -u " + ShellQuote(FServer->User()) + " -f '[s]leep " + std::to_string(number) + "'");
    const std::vector<THistoryRun> runs = Stored();
    ASSERT_EQ(runs.size(), 1u);
    // Both ways end as stopped; only the Failure text tells whether the command may still be
    // running.
    EXPECT_EQ(runs[0].End, heStopped);
    EXPECT_EQ(runs[0].Failure, c.Kept);
}

INSTANTIATE_TEST_SUITE_P(Flow, SessionFlowStop,
                         ::testing::ValuesIn(std::vector<TFlowStopCase>{
                             {"Wrapped", false, "# Command stopped.", false, "stopped"},
                             {"AsTyped", true, "# Stopped here: the command may still be running on the server.", true,
                              "stopped; the command may still be running on the server"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SessionHistoryTest, HistoryTurnedOffRecordsNothing)
{
    // With HistoryDays at 0 the writer never creates the file.
    FConfig.HistoryDays = 0;
    RunAndWait("echo off");
    FWriter.Flush();
    EXPECT_FALSE(FileExists(FWriter.Path()));
}

// A history file that cannot be used costs one line in the pane; the run itself goes on.
TEST_F(SessionHistoryTest, CorruptHistoryFileSkipsTheRecordAndTheRunGoesOn)
{
    // 4096 bytes of 'z' are not an SQLite database, so the open fails with "file is not a
    // database".
    FDir.Write(HISTORY_FILE_NAME, std::string(4096, 'z'));
    ASSERT_EQ(FFlow.Run("echo still runs"), frNone);
    ASSERT_TRUE(TickUntilLine("# Command finished, exit code 0"));
    EXPECT_TRUE(FView.Has("still runs"));
    EXPECT_TRUE(FView.Has(StrFormat(
        SOutHistorySkipped, StrFormat(SHistCannotOpen, FWriter.Path().c_str(), "file is not a database").c_str())));
    // The flow leaves the unusable file as it found it.
    EXPECT_EQ(FDir.Read(HISTORY_FILE_NAME), std::string(4096, 'z'));
}

TEST_F(SessionHistoryTest, LockedHistoryFileSkipsTheRecordAndTheRunGoesOn)
{
    {
        // Opening once creates the database, so the holder below opens an existing file.
        THistoryDb db(FWriter.Path());
        std::string error;
        ASSERT_TRUE(db.Open(error)) << error;
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(FWriter.Path().c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock and holds it until the ROLLBACK below, so the flow's
    // write fails with "database is locked".
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(FFlow.Run("echo locked out"), frNone);
    const std::string skipped = StrFormat(
        SOutHistorySkipped, StrFormat(SHistCannotWrite, FWriter.Path().c_str(), "database is locked").c_str());
    ASSERT_TRUE(TickUntilLine(skipped));
    EXPECT_TRUE(FView.Has("locked out"));
    EXPECT_TRUE(FView.Has("# Command finished, exit code 0"));
    // The lock is released before Stored reads; the skipped run was not written later, so nothing
    // is stored.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(Stored().empty());
}

// Every secret a login used, typed or kept, is looked for in the raw bytes of the history files.
struct TSecretCase
{
    // Also names the instantiated test.
    const char* Name;
    bool KbdInt;    // the PAM server that asks keyboard-interactive questions
    TAuthKind Auth; // akKey: the passphrase-protected key
    bool Typed;     // the secret is typed in a box; else the profile keeps it
};

void PrintTo(const TSecretCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class SessionHistorySecrets : public SessionHistoryTest, public ::testing::WithParamInterface<TSecretCase>
{
};

TEST_P(SessionHistorySecrets, NoSecretReachesTheHistoryFile)
{
    const TSecretCase& c = GetParam();
    TSshdServer* server = FServer;
    std::string error;
    // The keyboard-interactive case swaps in the PAM server; the key cases still use FServer's
    // keys.
    if (c.KbdInt && !(server = SharedKbdIntSshd(error)))
        GTEST_SKIP() << error;
    std::string secret;
    if (c.Auth == akKey) {
        FConn->PrivateKey = FServer->Keys().Ed25519Pass;
        secret = FServer->Keys().Passphrase;
    } else {
        if (server->Password().empty())
            GTEST_SKIP() << "the test server has no password user here (not root)";
        UseTestServer(*FConn, *server);
        FConn->Auth = akPassword;
        secret = server->Password();
    }
    ASSERT_FALSE(secret.empty());
    (c.Auth == akKey ? FConn->Passphrase : FConn->Password) = c.Typed ? "" : secret;
    if (c.Typed)
        FView.Secrets = {secret};
    RunAndWait("echo recorded; uname");
    ASSERT_EQ(Stored().size(), 1u) << "the run was recorded";
    // The output starts with "recorded"; uname's line follows.
    EXPECT_EQ(Stored()[0].Output.rfind("recorded\n", 0), 0u);
    // Besides the database, SQLite may keep "-wal" and "-shm" files beside it; any that does not
    // exist is skipped.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string bytes;
        if (!ReadFileBytes(FWriter.Path() + suffix, bytes, error))
            continue;
        EXPECT_EQ(bytes.find(secret), std::string::npos) << suffix;
    }
}

// The keyboard-interactive answer is always typed, so it is the only case run against the PAM
// server.
INSTANTIATE_TEST_SUITE_P(Flow, SessionHistorySecrets,
                         ::testing::Values(TSecretCase{"TypedPassphrase", false, akKey, true},
                                           TSecretCase{"KeptPassphrase", false, akKey, false},
                                           TSecretCase{"TypedPassword", false, akPassword, true},
                                           TSecretCase{"KeptPassword", false, akPassword, false},
                                           TSecretCase{"KeyboardInteractiveAnswer", true, akPassword, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });
