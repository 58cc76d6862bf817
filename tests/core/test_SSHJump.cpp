// Jump hosts: sessions reached through one or two bastions, each a real sshd on loopback that logs every
// connection it forwards, driven through the session workflow as the main window drives it.
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/session/uSessionFlow.h"

#include "LocalPort.h"
#include "RecordingView.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* OtherKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Two bastions and a target; the profiles "bastion1", "bastion2" and "target" point at them, all trusted.
class JumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        if (!FBastion1.Start(error, JumpHostConfig()) || !FBastion2.Start(error, JumpHostConfig()) ||
            !FTarget.Start(error))
            GTEST_SKIP() << error;
        FConfig.FileName = FDir.File("pellmar.json");
        FHop1 = AddProfile("bastion1", FBastion1);
        FHop2 = AddProfile("bastion2", FBastion2);
        FConn = AddProfile("target", FTarget);
        FConfig.ActiveConnectionId = FConn->Id;
        FFlow.TimeOfDay = [] { return std::string("12:34:56"); };
    }

    TSSHConnection* AddProfile(const std::string& AName, const TSshdServer& AServer)
    {
        TSSHConnection* conn = FConfig.AddConnection();
        conn->Name = AName;
        UseTestServer(*conn, AServer);
        return conn;
    }

    // Hop count 0: direct; 1: through bastion1; 2: through bastion1, then bastion2.
    void UseHops(int AHops)
    {
        FConn->JumpHostId = AHops == 0 ? "" : AHops == 1 ? FHop1->Id : FHop2->Id;
        FHop2->JumpHostId = AHops == 2 ? FHop1->Id : "";
    }

    template <typename TPredicate> bool TickUntil(TPredicate APredicate) { return TickFlowUntil(FFlow, APredicate); }
    bool TickUntilIdle()
    {
        return TickUntil([&] { return !FMgr.Busy(); }) && (FFlow.Tick(), true);
    }

    TSshdServer FBastion1, FBastion2, FTarget;
    TTempFolder FDir;
    TAppConfig FConfig;
    TSSHConnection* FHop1 = nullptr;
    TSSHConnection* FHop2 = nullptr;
    TSSHConnection* FConn = nullptr;
    TSSHManager FMgr;
    TRecordingView FView;
    TSessionFlow FFlow{FConfig, FMgr, FView};
};

struct THopsCase
{
    const char* Name;
    int Hops;
};

class JumpRun : public JumpTest, public ::testing::WithParamInterface<THopsCase>
{
};

// The command runs on the target, and each bastion's own log shows the connection it forwarded.
TEST_P(JumpRun, CommandRunsOnTheTargetThroughEachHop)
{
    UseHops(GetParam().Hops);
    ASSERT_EQ(FFlow.Run("echo via; exit 4"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished"); }));
    EXPECT_TRUE(FView.Has("via"));
    EXPECT_TRUE(FView.Has("# Command finished, exit code 4"));
    EXPECT_EQ(FView.Status, "Done (exit code 4)");
    const int hops = GetParam().Hops;
    const std::string user = FTarget.User();
    // The first hop's connect line, then one per hop reached through the one before.
    const TSshdServer& first = hops == 0 ? FTarget : FBastion1;
    EXPECT_EQ(FView.Lines.front(), StrFormat(SOutConnecting, user.c_str(), TSshdServer::Host, first.Port()));
    EXPECT_EQ(FView.Has(StrFormat(SOutConnectingVia, user.c_str(), TSshdServer::Host, FTarget.Port(),
                                  hops == 2 ? "bastion2" : "bastion1")),
              hops > 0);
    EXPECT_EQ(FView.Has(StrFormat(SOutJumpReady, "bastion1")), hops > 0);
    EXPECT_EQ(FView.Has(StrFormat(SOutJumpReady, "bastion2")), hops > 1);
    // bastion1 forwards to the target (one hop) or to bastion2 (two hops); bastion2 only with two hops.
    const std::string log1 = FBastion1.LogText(), log2 = FBastion2.LogText();
    EXPECT_EQ(log1.find(ForwardedTo(FTarget)) != std::string::npos, hops == 1) << log1;
    EXPECT_EQ(log1.find(ForwardedTo(FBastion2)) != std::string::npos, hops == 2) << log1;
    EXPECT_EQ(log2.find(ForwardedTo(FTarget)) != std::string::npos, hops == 2) << log2;
    EXPECT_TRUE(FView.Questions.empty());
    // The session stays usable for the next command, and a close ends the whole chain.
    ASSERT_EQ(FFlow.Run("echo again"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has("again") && FView.Has("# Command finished, exit code 0"); }));
    ASSERT_EQ(FFlow.Disconnect(), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has(SOutSessionClosed); }));
    EXPECT_FALSE(FMgr.Authenticated());
}

INSTANTIATE_TEST_SUITE_P(Jump, JumpRun,
                         ::testing::ValuesIn(std::vector<THopsCase>{{"Direct", 0}, {"OneHop", 1}, {"TwoHops", 2}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TTrustCase
{
    const char* Name;
    int Hop;      // 0: bastion1, 1: bastion2, 2: the target, on a chain of two hops
    bool Changed; // the profile trusts another key
    bool Accept;
    const char* Where; // how the question names the hop; PORT stands for its port
};

class JumpTrust : public JumpTest, public ::testing::WithParamInterface<TTrustCase>
{
};

// The question names the hop it asks about by its profile and its address, and only that hop's profile is asked
// about and changed.
TEST_P(JumpTrust, EachHopIsAskedAboutItsOwnKey)
{
    const TTrustCase& c = GetParam();
    UseHops(2);
    TSSHConnection* hops[] = {FHop1, FHop2, FConn};
    const TSshdServer* servers[] = {&FBastion1, &FBastion2, &FTarget};
    TSSHConnection& asked = *hops[c.Hop];
    asked.Trusts.Clear();
    if (c.Changed)
        asked.AddTrust(OtherKey);
    FView.TrustAnswers = {c.Accept};
    ASSERT_EQ(FFlow.Run("echo reached"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished") || FView.Has(SOutHostKeyRejected); }));
    ASSERT_TRUE(TickUntilIdle());
    const std::string key = servers[c.Hop]->HostFingerprint();
    std::string where = c.Where;
    where.replace(where.find("PORT"), 4, std::to_string(servers[c.Hop]->Port()));
    const std::string question =
        c.Changed ? "WARNING: the host key of " + where +
                        " has CHANGED since the last connection.\n\nThis can mean that someone is intercepting the "
                        "connection (an attack), or that the server's key was replaced.\n\nNew fingerprint:\n" +
                        key +
                        "\n\nTrust the new key and continue only if you know why it changed. Declining cancels "
                        "this connection."
                  : "SSH fingerprint of " + where + ":\n" + key +
                        "\n\nDeclining cancels this connection.\nTrust it and continue?";
    ASSERT_EQ(FView.Questions, std::vector<std::string>{(c.Changed ? "changed: " : "") + question});
    EXPECT_EQ(FView.Has("reached"), c.Accept);
    EXPECT_EQ(FView.Has(SOutHostKeyRejected), !c.Accept);
    EXPECT_EQ(asked.Trusts.Contains(key), c.Accept);
    EXPECT_EQ(FMgr.Authenticated(), c.Accept);
    // A refused hop leaves no jump host connected: the next connect asks again from the start.
    if (!c.Accept) {
        FView.TrustAnswers = {false};
        ASSERT_EQ(FFlow.Connect(), frNone);
        ASSERT_TRUE(TickUntilIdle());
        ASSERT_TRUE(TickUntilIdle());
        EXPECT_EQ(FView.Questions.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jump, JumpTrust,
    ::testing::ValuesIn(std::vector<TTrustCase>{
        {"FirstBastionNewKeyAccepted", 0, false, true, "jump host bastion1 (127.0.0.1:PORT)"},
        {"SecondBastionNewKeyAccepted", 1, false, true, "jump host bastion2 (127.0.0.1:PORT) via bastion1"},
        {"TargetNewKeyAccepted", 2, false, true, "host target (127.0.0.1:PORT) via bastion2"},
        {"FirstBastionNewKeyDeclined", 0, false, false, "jump host bastion1 (127.0.0.1:PORT)"},
        {"SecondBastionChangedKeyDeclined", 1, true, false, "jump host bastion2 (127.0.0.1:PORT) via bastion1"},
        {"TargetChangedKeyDeclined", 2, true, false, "host target (127.0.0.1:PORT) via bastion2"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TLoginCase
{
    const char* Name;
    int Hop;          // whose password is wrong: 0 bastion1, 1 the target, on a chain of one hop
    bool Kept;        // the profile keeps the wrong password; else the user is asked and types it
    const char* Line; // the one line that says why
};

class JumpLogin : public JumpTest, public ::testing::WithParamInterface<TLoginCase>
{
};

TEST_P(JumpLogin, WrongPasswordNamesTheHopAndClosesTheChain)
{
    const TLoginCase& c = GetParam();
    UseHops(1);
    TSSHConnection& wrong = c.Hop == 0 ? *FHop1 : *FConn;
    wrong.Auth = akPassword;
    wrong.Password = c.Kept ? "not-the-password" : "";
    FView.Secrets = {std::string("not-the-password")};
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has(SOutSessionClosed); }));
    ASSERT_TRUE(TickUntilIdle());
    // Said once, with the hop that refused.
    EXPECT_TRUE(FView.Has(c.Line)) << testing::PrintToString(FView.Lines);
    EXPECT_EQ(
        std::count_if(FView.Lines.begin(), FView.Lines.end(),
                      [](const std::string& ALine) { return ALine.find("uthentication failed") != std::string::npos; }),
        1);
    // The password question names the port, which tells the hops apart when they share a host.
    const int port = c.Hop == 0 ? FBastion1.Port() : FTarget.Port();
    EXPECT_EQ(FView.SecretQuestions, c.Kept
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{"Password for " + wrong.User + "@127.0.0.1 (port " +
                                                                    std::to_string(port) + "): "});
    EXPECT_FALSE(FView.Has("never"));
    EXPECT_EQ(FView.Status, "Connect failed");
    EXPECT_FALSE(FView.State.Connected);
    // The target was never asked to log in when the bastion refused.
    EXPECT_EQ(FView.HasPrefix(
                  StrFormat(SOutConnectingVia, FConn->User.c_str(), TSshdServer::Host, FTarget.Port(), "bastion1")),
              c.Hop == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Jump, JumpLogin,
    ::testing::ValuesIn(std::vector<TLoginCase>{
        {"OnBastion", 0, true, "# Jump host bastion1: SSH authentication failed: wrong user name or password"},
        {"OnTarget", 1, true, "# SSH authentication failed: wrong user name or password"},
        {"TypedOnBastion", 0, false, "# Jump host bastion1: SSH authentication failed: wrong user name or password"},
        {"TypedOnTarget", 1, false, "# SSH authentication failed: wrong user name or password"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(JumpTest, BastionThatRefusesForwardingIsNamedWithTheTarget)
{
    std::string error;
    ASSERT_TRUE(FBastion1.Start(error, {"AllowTcpForwarding no"})) << error;
    FHop1->Port = FBastion1.Port();
    UseHops(1);
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix(SOutConnectFailed); }));
    ASSERT_TRUE(TickUntilIdle());
    const std::string prefix = SOutConnectFailed + StrFormat(SJumpCannotConnect, "bastion1", TSshdServer::Host,
                                                             FTarget.Port(), SSshTunnelFailed);
    EXPECT_TRUE(FView.HasPrefix(prefix)) << testing::PrintToString(FView.Lines);
    EXPECT_EQ(FView.Status, "Connect failed");
    EXPECT_FALSE(FMgr.Authenticated());
    EXPECT_FALSE(FView.Has("never"));
}

// The bastion's connection ends under a running command: a failure naming the bastion, never an exit code.
TEST_F(JumpTest, BastionKilledMidCommandIsAConnectionLostViaTheBastion)
{
    UseHops(1);
    ASSERT_EQ(FFlow.Run("echo started; exec sleep 8"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has("started"); }));
    FBastion1.KillConnections();
    ASSERT_TRUE(TickUntil([&] { return FView.Status == SStatusConnectionLost; }));
    ASSERT_TRUE(TickUntilIdle());
    EXPECT_TRUE(FView.HasPrefix("# " + StrFormat(SJumpConnectionLost, "bastion1", SJumpTunnelEnded)))
        << testing::PrintToString(FView.Lines);
    EXPECT_FALSE(FView.HasPrefix("# Command finished"));
    EXPECT_FALSE(FMgr.Authenticated());
}

// Megabytes of output through two hops: nothing lost, nothing reordered, however the pumps' buffers fill.
TEST_F(JumpTest, LargeOutputPassesWholeThroughTwoHops)
{
    UseHops(2);
    ASSERT_EQ(FFlow.Run("seq 1 300000"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.HasPrefix("# Command finished"); }));
    EXPECT_TRUE(FView.Has("# Command finished, exit code 0"));
    const auto first = std::find(FView.Lines.begin(), FView.Lines.end(), "1");
    ASSERT_NE(first, FView.Lines.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 300000; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first, FView.Lines.end() - 1));
}

TEST_F(JumpTest, StopDuringTheCommandKeepsTheChainAndCloseEndsIt)
{
    UseHops(2);
    ASSERT_EQ(FFlow.Run("echo started; exec sleep 8"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has("started"); }));
    ASSERT_TRUE(FFlow.Stop());
    ASSERT_TRUE(TickUntil([&] { return FView.Has(SOutCommandStopped); }));
    ASSERT_TRUE(TickUntilIdle());
    ASSERT_EQ(FFlow.Run("echo still here"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has("still here"); }));
    ASSERT_TRUE(TickUntilIdle());
    ASSERT_EQ(FFlow.Disconnect(), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has(SOutSessionClosed); }));
    EXPECT_FALSE(FMgr.Authenticated());
}

// A server behind the bastion that takes the connection and never speaks: Stop cancels the connect and closes the
// bastion's session with it, so nothing stays logged in.
TEST_F(JumpTest, StopWhileTheTargetSaysNothingClosesTheWholeChain)
{
    TLocalPort silent(true);
    FConn->Port = silent.Port();
    UseHops(1);
    ASSERT_EQ(FFlow.Run("echo never"), frNone);
    ASSERT_TRUE(TickUntil([&] {
        return FView.HasPrefix("# Connecting " + FConn->User + "@127.0.0.1:" + std::to_string(silent.Port()) +
                               " via bastion1");
    }));
    ASSERT_TRUE(FFlow.Stop());
    ASSERT_TRUE(TickUntil([&] { return FView.Has(SOutCommandStopped) || FView.Has(SOutConnectCancelled); }));
    ASSERT_TRUE(TickUntilIdle());
    EXPECT_TRUE(FView.Has(SOutCommandStopped)) << testing::PrintToString(FView.Lines);
    EXPECT_FALSE(FMgr.Authenticated());
    EXPECT_FALSE(FView.State.Connected);
    EXPECT_EQ(FView.Status, SStatusConnectCancelled);
    // The next Run starts again from the bastion.
    FConn->Port = FTarget.Port();
    ASSERT_EQ(FFlow.Run("echo again"), frNone);
    ASSERT_TRUE(TickUntil([&] { return FView.Has("again"); }));
}

TEST_F(JumpTest, LoopIsRefusedBeforeAnyConnect)
{
    FConn->JumpHostId = FHop1->Id;
    FHop1->JumpHostId = FHop2->Id;
    FHop2->JumpHostId = FHop1->Id;
    EXPECT_EQ(FFlow.Run("echo never"), frNone);
    EXPECT_EQ(FView.Lines,
              std::vector<std::string>{SOutConnectFailed +
                                       StrFormat(SJumpLoop, "target", "target -> bastion1 -> bastion2 -> bastion1")});
    EXPECT_EQ(FView.Status, "Connect failed");
    EXPECT_FALSE(FMgr.Busy());
    EXPECT_EQ(FBastion1.LogText().find("Accepted"), std::string::npos);
}

} // namespace
