// The session workflow without a window: a recording view in place of the main window, the real job manager
// against the test sshd, and a test clock for the idle close.
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uSeeds.h"
#include "core/session/uSessionFlow.h"

#include "RecordingView.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SessionFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        FServer = SharedSshd(error);
        if (!FServer)
            GTEST_SKIP() << error;
        FConfig.FileName = FDir.File("pellmar.json");
        FConn = FConfig.AddConnection();
        FConn->Name = "Test server";
        UseTestServer(*FConn, *FServer);
        FConfig.ActiveConnectionId = FConn->Id;
        FFlow.TimeOfDay = [] { return std::string("12:34:56"); };
        FFlow.SetClock([this] { return FNow; });
    }

    // Ticks, as the window's timer does, until APredicate holds or 30 s pass.
    template <typename TPredicate> bool TickUntil(TPredicate APredicate)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            FFlow.Tick();
            if (APredicate())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool TickUntilLine(const std::string& ALine)
    {
        return TickUntil([&] { return FView.Has(ALine); });
    }

    // Runs ACommand and waits until it has finished.
    void RunAndWait(const std::string& ACommand)
    {
        ASSERT_EQ(FFlow.Run(ACommand), frNone);
        ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));
        FView.Lines.clear();
    }

    TSshdServer* FServer = nullptr;
    TTempFolder FDir;
    TAppConfig FConfig;
    TSSHConnection* FConn = nullptr;
    TSSHManager FMgr;
    TRecordingView FView;
    TSessionFlow FFlow{FConfig, FMgr, FView};
    std::chrono::steady_clock::time_point FNow = std::chrono::steady_clock::now();
};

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
    const auto banner = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& L) { return L.rfind(SOutServerBanner, 0) == 0; });
    ASSERT_NE(banner, lines.end());
    EXPECT_EQ(banner->rfind(SOutServerBanner + std::string("SSH-2.0-"), 0), 0u) << *banner;
    lines.erase(banner);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(FView.Status, "Done (exit code 3)");
    EXPECT_TRUE(FView.Questions.empty());
    EXPECT_TRUE(FView.State.Authenticated);
}

TEST_F(SessionFlowTest, NewHostKeyIsAskedAboutWithTheQuestionOnItsOwnLine)
{
    FConn->Trusts.Clear();
    FView.TrustAnswers = {true};
    ASSERT_EQ(FFlow.Connect(), frNone);
    ASSERT_TRUE(TickUntilLine(SOutAuthSucceeded));
    const std::string fp = FServer->HostFingerprint();
    ASSERT_EQ(FView.Questions.size(), 1u);
    EXPECT_EQ(FView.Questions[0], "SSH fingerprint of host 127.0.0.1:" + std::to_string(FServer->Port()) + ":\n" + fp +
                                      "\n\nDeclining cancels this connection.\nTrust it and continue?");
    EXPECT_TRUE(FConn->Trusts.Contains(fp));
}

// A key trusted for one profile is offered, in one question, to the other profiles of the same host and port that
// trust no key yet; never to one that trusts another key (for it the key is a change) or another server.
struct TOtherTrustCase
{
    const char* Name;
    bool Answer;
};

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
    auto add = [&](const char* AName, const std::string& AHost, int32_t APort) {
        TSSHConnection* other = FConfig.AddConnection();
        other->Name = AName;
        other->Host = AHost;
        other->Port = APort;
        other->User = "someone else";
        return other;
    };
    TSSHConnection* twin = add("Twin", FConn->Host, FConn->Port);
    TSSHConnection* twin2 = add("Twin 2", FConn->Host, FConn->Port);
    TSSHConnection* otherPort = add("Other port", FConn->Host, FConn->Port + 1);
    TSSHConnection* otherHost = add("Other host", "127.0.0.2", FConn->Port);
    TSSHConnection* changed = add("Changed", FConn->Host, FConn->Port);
    const std::string oldKey = "SHA256:" + std::string(43, 'A');
    changed->AddTrust(oldKey);
    FView.TrustAnswers = {true, c.Answer};
    ASSERT_EQ(FFlow.Connect(), frNone);
    ASSERT_TRUE(TickUntilLine(SOutAuthSucceeded));

    const std::string fp = FServer->HostFingerprint();
    ASSERT_EQ(FView.Questions.size(), 2u);
    EXPECT_EQ(FView.Questions[1], "These profiles connect to the same server 127.0.0.1:" + std::to_string(FConn->Port) +
                                      " and trust no host key yet:\nTwin\nTwin 2\n\nTrust this key for them too?");
    EXPECT_TRUE(FConn->Trusts.Contains(fp));
    EXPECT_EQ(twin->Trusts.Contains(fp), c.Answer);
    EXPECT_EQ(twin2->Trusts.Contains(fp), c.Answer);
    EXPECT_EQ(FView.Has("# Host key trusted for these profiles too: Twin, Twin 2"), c.Answer);
    EXPECT_EQ(otherPort->Trusts.Count(), 0u);
    EXPECT_EQ(otherHost->Trusts.Count(), 0u);
    EXPECT_EQ(changed->Trusts.Count(), 1u);
    EXPECT_TRUE(changed->Trusts.Contains(oldKey));
    // Either answer goes on to log in to the profile the user connected to.
    EXPECT_TRUE(FMgr.Authenticated());
}

INSTANTIATE_TEST_SUITE_P(SessionFlow, SessionFlowTrustOthers,
                         ::testing::Values(TOtherTrustCase{"Yes", true}, TOtherTrustCase{"No", false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SessionFlowTest, DecliningTheKeyEndsTheConnection)
{
    FConn->Trusts.Clear();
    FView.TrustAnswers = {false};
    ASSERT_EQ(FFlow.Connect(), frNone);
    ASSERT_TRUE(TickUntil([&] { return !FView.Questions.empty() && !FMgr.Busy() && !FView.State.Connected; }));
    EXPECT_EQ(FConn->Trusts.Count(), 0);
    EXPECT_FALSE(FMgr.Authenticated());
}

TEST_F(SessionFlowTest, IdleSessionClosesOnTheTestClockAndNotBefore)
{
    FConfig.KeepAliveMinutes = 5;
    RunAndWait("true");
    FNow += 4min + 59s;
    FFlow.Tick();
    EXPECT_FALSE(FMgr.Busy()) << "no close before the idle time is up";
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
    other->User = "orvanel-no-such-user";

    FConfig.ActiveConnectionId = other->Id;
    FFlow.ProfilesChanged();
    ASSERT_TRUE(TickUntilLine("# Session closed."));
    EXPECT_FALSE(FMgr.Authenticated());

    ASSERT_EQ(FFlow.Run("true"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Authentication failed: ") && !FMgr.Busy(); }));
    EXPECT_TRUE(FView.Has(StrFormat(SOutConnecting, "orvanel-no-such-user", TSshdServer::Host, FServer->Port())));
}

struct TEditCase
{
    const char* Name;
    void (*Edit)(TSSHConnection&);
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
        FFlow.Tick();
        EXPECT_FALSE(FMgr.Busy());
        EXPECT_TRUE(FMgr.Authenticated());
    }
}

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
    FConfig.DeleteConnection(FConfig.IndexOfConnection(FConn->Id));
    FFlow.ProfilesChanged();
    ASSERT_TRUE(TickUntilLine("# Session closed."));
}

TEST_F(SessionFlowTest, FailedLoginClosesTheSessionAndKeepsTheCause)
{
    FConn->User = "orvanel-no-such-user";
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntilLine("# Session closed."));
    ASSERT_TRUE(TickUntil([&] { return !FMgr.Busy(); }));
    FFlow.Tick();
    EXPECT_TRUE(FView.HasPrefix("# Authentication failed: "));
    EXPECT_FALSE(FView.HasPrefix("--- ["));
    EXPECT_FALSE(FView.State.Connected);
    EXPECT_FALSE(FView.State.Authenticated);
    EXPECT_EQ(FView.Status, "Connect failed");
}

TEST_F(SessionFlowTest, RefusalsSayWhyNothingStarted)
{
    EXPECT_EQ(FFlow.Run(""), frEmptyCommand);
    ASSERT_EQ(FFlow.Run("sleep 1"), frNone);
    EXPECT_EQ(FFlow.Run("true"), frBusy);
    EXPECT_EQ(FFlow.Connect(), frBusy);
    EXPECT_EQ(FFlow.Disconnect(), frBusy);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));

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
    if (FServer->Password().empty())
        GTEST_SKIP() << "the test server has no password user here (not root)";
    FConn->Auth = akPassword;
    FConn->Password.clear();
    FView.Secrets = {std::string("wrong")};
    ASSERT_EQ(FFlow.Run("echo typed"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix(SOutAuthFailed) && !FMgr.Busy() && !FView.State.Connected; }));
    const std::string question = StrFormat(SSshAskPassword, FServer->User().c_str(), TSshdServer::Host);
    EXPECT_EQ(FView.SecretQuestions, std::vector<std::string>{question});

    FView.Secrets = {FServer->Password()};
    ASSERT_EQ(FFlow.Run("echo typed"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") && !FMgr.Busy(); }));
    EXPECT_EQ(FView.SecretQuestions, (std::vector<std::string>{question, question}));
    EXPECT_TRUE(FView.Has("typed"));
    EXPECT_TRUE(FConn->Password.empty()) << "not kept in the profile";
}

TEST_F(SessionFlowTest, CancellingThePassphraseBoxClosesTheSession)
{
    FConn->PrivateKey = FServer->Keys().Ed25519Pass;
    FConn->Passphrase.clear();
    FView.Secrets = {std::nullopt};
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntilLine(SOutLoginCancelled));
    ASSERT_TRUE(TickUntil([&] { return !FMgr.Busy() && !FView.State.Connected; }));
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
    EXPECT_TRUE(FConn->Passphrase.empty());
}

// A demonstration profile's documentation address is named as an example at once, without a connect.
TEST_F(SessionFlowTest, ExampleProfileIsNamedWithoutConnecting)
{
    FConn->Host = "192.0.2.10";
    ASSERT_EQ(FFlow.Run("true"), frNone);
    EXPECT_FALSE(FMgr.Busy());
    EXPECT_EQ(FView.Lines, (std::vector<std::string>{StrFormat(SOutExampleProfile, FConn->Name.c_str())}));
    for (const char* host : {"198.51.100.20", "203.0.113.7"})
        EXPECT_TRUE(IsExampleHost(host)) << host;
    for (const char* host : {"192.0.3.1", "127.0.0.1", "example.test", "198.51.101.1"})
        EXPECT_FALSE(IsExampleHost(host)) << host;
}

} // namespace
