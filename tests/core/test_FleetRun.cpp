/*
 * Tests the fleet runner in two parts: placeholder expansion and Start's input checks without a
 * network, then whole runs against a real sshd that listens on several ports. The fixture starts
 * one server for the suite and builds key profiles that already trust its host key, spread over
 * the ports by index. Each run test calls Start, then polls the runner as a window timer would
 * until the snapshot says Finished. It then checks each host's state, exit, error text, failure
 * kind, lines, digest and groups. Other tests cover trust prompts, the concurrency limit, time
 * limits on an injected clock, connection loss, keepalives, stopping and a second Start.
 */
#include "core/config/uAppConfig.h"
#include "core/fleet/uFleetRun.h"
#include "core/fleet/uPlaceholders.h"

#include "ConnectionLoss.h"
#include "LocalPort.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// ---- Placeholders

struct TPlaceholderCase
{
    // Ok chooses whether Expected holds the expanded command or the error text.
    const char* Name;
    std::string Template;
    bool Ok;
    std::string Expected; // the command, or the error text
};

// Test names and failure messages show the case name, not the bytes of the case.
void PrintTo(const TPlaceholderCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class Placeholders : public ::testing::TestWithParam<TPlaceholderCase>
{
};

TEST_P(Placeholders, Expand)
{
    TSSHConnection conn;
    conn.Name = "web 1";
    conn.Host = "10.0.0.7";
    conn.Port = 2202;
    conn.User = "deploy";
    const auto& c = GetParam();
    // Both outputs start as "old". This shows that the call also clears the one it does not fill:
    // error on success, out on failure.
    std::string out = "old", error = "old";
    EXPECT_EQ(ExpandPlaceholders(c.Template, conn, out, error), c.Ok);
    EXPECT_EQ(c.Ok ? out : error, c.Expected);
    EXPECT_EQ(c.Ok ? error : out, "");
    std::string checkError;
    // CheckPlaceholders needs no profile, yet it must agree with expansion on every template and
    // give the same error text.
    EXPECT_EQ(CheckPlaceholders(c.Template, checkError), c.Ok);
    EXPECT_EQ(checkError, c.Ok ? "" : c.Expected);
}

// Values fill the four known names, "{{" and "}}" give literal braces, and names are
// case-sensitive and may not be empty. Positions count from 1: in "echo {host" the brace is the
// sixth character. A value with a space, such as "web 1", is single-quoted. Shell brace forms such
// as {1..3} are rejected as unknown placeholders, so they have to be written with doubled braces.
INSTANTIATE_TEST_SUITE_P(Fleet, Placeholders,
                         ::testing::ValuesIn(std::vector<TPlaceholderCase>{
                             {"AllFour", "ssh-check {user}@{host}:{port} {name}", true,
                              "ssh-check deploy@10.0.0.7:2202 'web 1'"},
                             {"NoPlaceholder", "uname -a", true, "uname -a"},
                             {"Repeated", "{host}{host}", true, "10.0.0.710.0.0.7"},
                             {"LiteralBraces", "awk '{{print $1}}' {{host}}", true, "awk '{print $1}' {host}"},
                             {"Unknown", "echo {hostname}", false,
                              "Unknown placeholder {hostname} in the command (known: {host}, {port}, {user}, {name})"},
                             {"EmptyName", "echo {}", false,
                              "Unknown placeholder {} in the command (known: {host}, {port}, {user}, {name})"},
                             {"CaseMatters", "echo {HOST}", false,
                              "Unknown placeholder {HOST} in the command (known: {host}, {port}, {user}, {name})"},
                             {"Unclosed", "echo {host", false,
                              "Unclosed \"{\" at position 6 in the command (write \"{{\" for a literal brace)"},
                             {"OpenInsideOpen", "echo {ho{st}", false,
                              "Unclosed \"{\" at position 6 in the command (write \"{{\" for a literal brace)"},
                             {"SingleClose", "echo }", false,
                              "Single \"}\" at position 6 in the command (write \"}}\" for a literal brace)"},
                             {"ShellBraces", "for i in {1..3}; do :; done", false,
                              "Unknown placeholder {1..3} in the command (known: {host}, {port}, {user}, {name})"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Fleet, PlaceholderValuesReachTheShellAsOneWord)
{
    TSSHConnection conn;
    conn.Host = "h";
    conn.User = "u";
    std::string out, error;
    // Each value has to arrive as one shell word. Values with shell characters are single-quoted,
    // an embedded quote becomes '\'' and an empty value becomes ''. A plain name such as
    // db-01.example.org stays bare.
    for (const auto& [name, word] : std::vector<std::pair<std::string, std::string>>{
             {"web; reboot", "'web; reboot'"},
             {"it's", "'it'\\''s'"},
             {"$(id)", "'$(id)'"},
             {"", "''"},
             {"db-01.example.org", "db-01.example.org"},
         }) {
        conn.Name = name;
        ASSERT_TRUE(ExpandPlaceholders("echo {name}", conn, out, error)) << error;
        EXPECT_EQ(out, "echo " + word);
    }
}

// A profile with no host address makes Start refuse the whole run, even though the other profile
// is fine.
TEST(Fleet, StartRefusesBadInputBeforeAnythingRuns)
{
    TSSHConnection ok;
    ok.Name = "a";
    ok.Host = "127.0.0.1";
    ok.User = "u";
    TSSHConnection noHost;
    noHost.Name = "b";
    TFleetRunner runner;
    std::string error;
    struct
    {
        std::vector<const TSSHConnection*> Hosts;
        std::string Command;
        int32_t Parallel;
        std::string Error;
    } cases[] = {
        {{}, "true", 8, "No server was chosen"},
        {{&ok}, "", 8, "The command is empty"},
        {{&ok}, "true", 0, "The number of servers at once must be between 1 and 256, not 0"},
        {{&ok}, "true", 257, "The number of servers at once must be between 1 and 256, not 257"},
        {{&ok}, "echo {nope}", 8, "Unknown placeholder {nope} in the command (known: {host}, {port}, {user}, {name})"},
        {{&ok, &noHost}, "true", 8, "The profile \"b\" has no host address"},
    };
    // Each refusal sets its own message and leaves no worker thread running.
    for (const auto& c : cases) {
        TFleetOptions options;
        options.Parallel = c.Parallel;
        EXPECT_FALSE(runner.Start(c.Hosts, c.Command, options, error));
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(runner.WorkerCount(), 0);
    }
    // After every Start was refused, a Poll reports no hosts, so none of the refused runs left a
    // partial state.
    EXPECT_TRUE(runner.Poll(nullptr).Hosts.empty());
}

// ---- Against a real sshd listening on several ports

constexpr int ExtraPorts = 3;

// Worker threads of fleet runners alive in this process (they carry the name "fleet-run").
int FleetThreadCount()
{
    // Counted by thread name, so the tests can wait until every worker of a stopped or finished
    // run has exited.
    return ThreadsNamed("fleet-run");
}

class FleetSshd : public ::testing::Test
{
protected:
    // Free local ports are picked through TLocalPort probes and passed to sshd as extra "Port"
    // lines. When the server starts, its own port is put first, so index 0 is the main port and 1
    // to 3 are the extra ones. If it fails, the reason stays in GError and SetUp skips every test
    // with it rather than failing them.
    static void SetUpTestSuite()
    {
        GServer = new TSshdServer;
        std::vector<std::string> extra;
        for (int i = 0; i < ExtraPorts; ++i) {
            TLocalPort probe(false);
            GPorts.push_back(probe.Port());
        }
        for (int port : GPorts)
            extra.push_back("Port " + std::to_string(port));
        if (!GServer->Start(GError, extra))
            GError = "cannot start the test sshd: " + GError;
        else
            GPorts.insert(GPorts.begin(), GServer->Port());
    }
    static void TearDownTestSuite()
    {
        // Suite state is static, so it is cleared here before another suite might run.
        delete GServer;
        GServer = nullptr;
        GPorts.clear();
    }
    void SetUp() override
    {
        if (!GError.empty())
            GTEST_SKIP() << GError;
    }

    // A trusted key profile on the APort-th port of the server.
    TSSHConnection Profile(const std::string& AName, size_t APortIndex)
    {
        // The index wraps modulo the number of ports: with four ports, index 5 gives GPorts[1].
        // The profile trusts the server's current fingerprint, so it reaches the server without a
        // trust prompt.
        TSSHConnection c;
        c.Name = AName;
        c.Host = TSshdServer::Host;
        c.Port = GPorts.at(APortIndex % GPorts.size());
        c.User = GServer->User();
        c.Auth = akKey;
        c.PrivateKey = GServer->Keys().Ed25519;
        c.AddTrust(GServer->HostFingerprint());
        return c;
    }

    static std::vector<const TSSHConnection*> Pointers(const std::vector<TSSHConnection>& AConns)
    {
        // The pointers point into AConns, so that vector must not grow or be destroyed while a run
        // uses them.
        std::vector<const TSSHConnection*> out;
        for (const auto& c : AConns)
            out.push_back(&c);
        return out;
    }

    // Polls as a window timer would until the run finishes (or 30 s pass); AEach sees every snapshot.
    static TFleetSnapshot WaitFinished(TFleetRunner& ARunner, std::vector<TFleetLine>* ALines = nullptr,
                                       const std::function<void(const TFleetSnapshot&)>& AEach = nullptr)
    {
        // Poll adds the new lines to ALines on each call, so the vector gathers the whole run. At
        // the deadline the unfinished snapshot is returned, which is why callers ASSERT Finished.
        auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            TFleetSnapshot s = ARunner.Poll(ALines);
            if (AEach)
                AEach(s);
            if (s.Finished || std::chrono::steady_clock::now() > deadline)
                return s;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Polls until APred holds for a snapshot (or 20 s pass).
    static TFleetSnapshot WaitUntil(TFleetRunner& ARunner, const std::function<bool(const TFleetSnapshot&)>& APred)
    {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            TFleetSnapshot s = ARunner.Poll(nullptr);
            // At the deadline the last snapshot is returned even if APred fails, so callers check
            // the condition again.
            if (APred(s) || std::chrono::steady_clock::now() > deadline)
                return s;
            std::this_thread::sleep_for(5ms);
        }
    }

    static int CountState(const TFleetSnapshot& ASnap, TFleetHostState AState)
    {
        return static_cast<int>(
            std::count_if(ASnap.Hosts.begin(), ASnap.Hosts.end(), [&](const auto& H) { return H.State == AState; }));
    }

    // Shared by every test of the suite and by the FleetLoss tests, which derive from this
    // fixture.
    static TSshdServer* GServer;
    static std::vector<int> GPorts;
    static std::string GError;
};

TSshdServer* FleetSshd::GServer = nullptr;
std::vector<int> FleetSshd::GPorts;
std::string FleetSshd::GError;

TEST_F(FleetSshd, AllHostsSucceedAndEveryLineKeepsItsHost)
{
    std::vector<TSSHConnection> conns;
    for (size_t i = 0; i < GPorts.size(); ++i)
        conns.push_back(Profile("srv" + std::to_string(i), i));
    TFleetRunner runner;
    std::string error;
    // Empty options use the defaults; one profile per port, so all hosts run on the same server at
    // once.
    ASSERT_TRUE(runner.Start(Pointers(conns), "echo {name} {port}; echo second", {}, error)) << error;
    std::vector<TFleetLine> lines;
    TFleetSnapshot s = WaitFinished(runner, &lines);
    ASSERT_TRUE(s.Finished);
    ASSERT_EQ(s.Hosts.size(), conns.size());
    for (size_t i = 0; i < conns.size(); ++i) {
        const auto& h = s.Hosts[i];
        EXPECT_EQ(h.State, fsDone) << h.Error;
        EXPECT_EQ(h.ExitCode, 0);
        EXPECT_EQ(h.Error, "");
        EXPECT_EQ(h.Name, conns[i].Name);
        EXPECT_EQ(h.Address, conns[i].User + "@127.0.0.1:" + std::to_string(conns[i].Port));
        EXPECT_EQ(h.Fingerprint, GServer->HostFingerprint());
        EXPECT_EQ(h.LineCount, 2);
        // 64 characters is a hex SHA-256 of the host's output.
        EXPECT_EQ(h.Digest.size(), 64u);
        std::vector<std::string> mine;
        for (const auto& l : lines)
            if (l.Host == static_cast<int32_t>(i))
                mine.push_back(l.Text);
        EXPECT_EQ(mine, (std::vector<std::string>{conns[i].Name + " " + std::to_string(conns[i].Port), "second"}));
        // HostOutput keeps the same lines the caller was given, for a short output like this one.
        EXPECT_EQ(runner.HostOutput(static_cast<int32_t>(i)), mine);
    }
    EXPECT_EQ(lines.size(), 2 * conns.size());
    // Every output differs, so every host is a group of its own.
    EXPECT_EQ(runner.OutputGroups().size(), conns.size());
}

TEST_F(FleetSshd, UserPortAndKeyFromTheFolderReachTheServer)
{
    // Each server's port comes from its own folder; user and key file from the folder above both.
    TAppConfig config;
    // The top folder gives the user and key, and each child folder gives one port. The profiles
    // clear all three (empty user, port 0, empty key), so the values can only come from the
    // folders.
    TGroup* top = config.AddGroup();
    top->Name = "Fleet";
    top->User = GServer->User();
    top->PrivateKey = GServer->Keys().Ed25519;
    std::vector<const TSSHConnection*> hosts;
    for (size_t i = 0; i < GPorts.size(); ++i) {
        TGroup* g = config.AddGroup();
        g->Name = "p" + std::to_string(i);
        g->ParentId = top->Id;
        g->Port = GPorts[i];
        TSSHConnection* c = config.AddConnection();
        *c = Profile("srv" + std::to_string(i), i);
        c->User.clear();
        c->Port = 0;
        c->PrivateKey.clear();
        c->GroupId = g->Id;
        hosts.push_back(c);
    }
    TFleetRunner runner;
    TFleetOptions options;
    // The runner can look up folder settings only because it gets the configuration through
    // options.Profiles.
    options.Profiles = &config;
    std::string error;
    // $(id -un) shows the user the server actually logged in, and {user} the value the placeholder
    // got. Both must be the inherited user, and {port} the inherited port.
    ASSERT_TRUE(runner.Start(hosts, "echo $(id -un) {user} {port}", options, error)) << error;
    std::vector<TFleetLine> lines;
    const TFleetSnapshot s = WaitFinished(runner, &lines);
    ASSERT_TRUE(s.Finished);
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string port = std::to_string(GPorts[i]);
        EXPECT_EQ(s.Hosts[i].State, fsDone) << s.Hosts[i].Error;
        EXPECT_EQ(s.Hosts[i].Address, GServer->User() + "@127.0.0.1:" + port);
        EXPECT_EQ(runner.HostOutput(static_cast<int32_t>(i)),
                  (std::vector<std::string>{GServer->User() + " " + GServer->User() + " " + port}));
    }
}

TEST_F(FleetSshd, EachFailureIsReportedOnItsOwnHost)
{
    // Password login needs the test user's password; when it has none, the test is skipped.
    if (GServer->Password().empty())
        GTEST_SKIP() << "password login needs the test user (tests run as root)";
    TLocalPort closed(false);
    // Six profiles, each with one fault: a wrong password, a port where nothing listens, a trusted
    // fingerprint that is not the server's, a password that was not saved, and a command that
    // exits 5.
    std::vector<TSSHConnection> conns = {Profile("good", 0),    Profile("wrongpw", 1), Profile("closed", 2),
                                         Profile("changed", 3), Profile("unsaved", 0), Profile("exit5", 1)};
    conns[1].Auth = akPassword;
    conns[1].Password = "not the password";
    conns[2].Port = closed.Port();
    conns[3].Trusts.Clear();
    conns[3].AddTrust("SHA256:" + std::string(43, 'A'));
    conns[4].Auth = akPassword;
    conns[4].SavePassword = false;
    TFleetRunner runner;
    std::string error;
    // The command exits 5 only on the host named exit5, and 0 on all the others.
    ASSERT_TRUE(runner.Start(Pointers(conns), "test {name} != exit5 || exit 5", {}, error)) << error;
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);

    EXPECT_EQ(s.Hosts[0].State, fsDone);
    EXPECT_EQ(s.Hosts[0].ExitCode, 0);

    EXPECT_EQ(s.Hosts[1].State, fsFailed);
    EXPECT_EQ(s.Hosts[1].Error, "SSH authentication failed: wrong user name or password");

    EXPECT_EQ(s.Hosts[2].State, fsFailed);
    EXPECT_EQ(s.Hosts[2].Error, "Cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) +
                                    ": Connection refused (nothing is listening)");

    EXPECT_EQ(s.Hosts[3].State, fsFailed);
    EXPECT_TRUE(s.Hosts[3].KeyChanged);
    EXPECT_EQ(s.Hosts[3].Error, "Host key changed: the server now presents " + GServer->HostFingerprint() +
                                    ", which is not the key trusted for this profile");
    // A changed key is final: ResumeTrust refuses it, unlike an unknown key.
    EXPECT_FALSE(runner.ResumeTrust(3)) << "a changed key is never resumed";

    EXPECT_EQ(s.Hosts[4].State, fsFailed);
    EXPECT_EQ(s.Hosts[4].Error, "The password of this profile is not saved, and it cannot be asked for here");

    EXPECT_EQ(s.Hosts[5].State, fsDone);
    EXPECT_EQ(s.Hosts[5].ExitCode, 5);
    // Hosts that never ran the command report -1 as their exit code.
    for (int i : {1, 2, 3, 4})
        EXPECT_EQ(s.Hosts[i].ExitCode, -1);
}

// Why each host failed, as a kind a summary counts by; hosts with the same error form one failure group.
TEST_F(FleetSshd, EachFailureHasItsKindAndSameErrorsGroup)
{
    TLocalPort closed(false);
    struct TCase
    {
        const char* Name;
        std::function<void(TSSHConnection&)> Change;
        TFleetHostState State;
        TFleetFailure Failure;
        // Some login failures carry the server's own words, which the test leaves unchecked.
        std::string Error; // empty: not compared (the server's own words)
    };
    const std::string refused =
        "Cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) + ": Connection refused (nothing is listening)";
    // Using the host key as the client key gives a key the server does not accept, so login fails
    // with ffLogin, like the unsaved password and passphrase.
    const std::vector<TCase> cases = {
        {"good", [](TSSHConnection&) {}, fsDone, ffNone, ""},
        {"exit5", [](TSSHConnection&) {}, fsDone, ffNone, ""},
        {"key not authorized", [](TSSHConnection& C) { C.PrivateKey = GServer->Keys().HostKey; }, fsFailed, ffLogin,
         ""},
        {"password not saved",
         [](TSSHConnection& C) {
             C.Auth = akPassword;
             C.SavePassword = false;
         },
         fsFailed, ffLogin, "The password of this profile is not saved, and it cannot be asked for here"},
        {"passphrase not saved", [](TSSHConnection& C) { C.PrivateKey = GServer->Keys().Ed25519Pass; }, fsFailed,
         ffLogin, "The passphrase of this profile's key is not saved, and it cannot be asked for here"},
        {"closed 1", [&](TSSHConnection& C) { C.Port = closed.Port(); }, fsFailed, ffConnect, refused},
        {"closed 2", [&](TSSHConnection& C) { C.Port = closed.Port(); }, fsFailed, ffConnect, refused},
        {"changed",
         [](TSSHConnection& C) {
             C.Trusts.Clear();
             C.AddTrust("SHA256:" + std::string(43, 'A'));
         },
         fsFailed, ffHostKey,
         "Host key changed: the server now presents " + GServer->HostFingerprint() +
             ", which is not the key trusted for this profile"},
    };
    std::vector<TSSHConnection> conns;
    for (size_t i = 0; i < cases.size(); ++i) {
        conns.push_back(Profile(cases[i].Name, i));
        cases[i].Change(conns.back());
    }
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), "test {name} != exit5 || exit 5", {}, error)) << error;
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(s.Hosts[i].State, cases[i].State) << s.Hosts[i].Error;
        EXPECT_EQ(s.Hosts[i].Failure, cases[i].Failure);
        if (!cases[i].Error.empty()) {
            EXPECT_EQ(s.Hosts[i].Error, cases[i].Error);
        }
    }
    // The two refused ones share their error; every other failure stands alone. Done hosts are in no group.
    EXPECT_EQ(runner.FailureGroups(), (std::vector<std::vector<int32_t>>{{5, 6}, {2}, {3}, {4}, {7}}));
}

TEST_F(FleetSshd, UnknownKeyWaitsForTheCallerThenResumesOrSkips)
{
    std::vector<TSSHConnection> conns = {Profile("known", 0), Profile("new1", 1), Profile("new2", 2)};
    conns[1].Trusts.Clear();
    conns[2].Trusts.Clear();
    TFleetRunner runner;
    std::string error;
    TFleetOptions options;
    // One worker, so hosts are taken one at a time.
    options.Parallel = 1;
    ASSERT_TRUE(runner.Start(Pointers(conns), "echo ran {name}", options, error)) << error;
    // Both hosts with unknown keys reach the waiting state, and the count of workers still reads
    // 1.
    TFleetSnapshot s = WaitUntil(runner, [](const auto& S) { return CountState(S, fsNeedsTrust) == 2; });
    ASSERT_EQ(CountState(s, fsNeedsTrust), 2);
    EXPECT_FALSE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsDone);
    for (int i : {1, 2}) {
        EXPECT_EQ(s.Hosts[i].Fingerprint, GServer->HostFingerprint());
        EXPECT_FALSE(s.Hosts[i].KeyChanged);
        EXPECT_EQ(s.Hosts[i].Error, "");
    }
    // Nothing happens without an answer: the one worker waits.
    EXPECT_EQ(runner.WorkerCount(), 1);
    // ResumeTrust and SkipTrust return false for a host that is not waiting and for an index out
    // of range.
    EXPECT_FALSE(runner.ResumeTrust(0)) << "only a host waiting for trust can be resumed";
    EXPECT_FALSE(runner.SkipTrust(7));

    EXPECT_TRUE(runner.ResumeTrust(1));
    EXPECT_TRUE(runner.SkipTrust(2));
    // A host already answered cannot be answered a second time.
    EXPECT_FALSE(runner.SkipTrust(2));
    s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[1].State, fsDone);
    EXPECT_EQ(runner.HostOutput(1), std::vector<std::string>{"ran new1"});
    EXPECT_EQ(s.Hosts[2].State, fsFailed);
    // A skipped host fails, its error names the fingerprint, and it never runs the command.
    EXPECT_EQ(s.Hosts[2].Error, "The host key " + GServer->HostFingerprint() + " was not trusted");
    EXPECT_TRUE(runner.HostOutput(2).empty());
}

// Profiles from older versions trust SHA-1 fingerprints: the same key's is trusted, another key's is a change,
// never a new key.
TEST_F(FleetSshd, OldSha1EntriesAreComparedInTheirOwnForm)
{
    // What OpenSSH's own tool gives as the SHA-1 fingerprint of the server's host key, in this program's form.
    std::string sha1 = RunCapture("ssh-keygen -l -E sha1 -f '" + GServer->Keys().HostKey + ".pub'");
    // The fingerprint is expected at offset 4, after the key size and a space; the test cuts it
    // off at the next space.
    ASSERT_EQ(sha1.find("SHA1:"), 4u) << sha1;
    sha1 = sha1.substr(4, sha1.find(' ', 4) - 4);
    std::vector<TSSHConnection> conns = {Profile("same", 0), Profile("other", 0)};
    for (auto& c : conns)
        c.Trusts.Clear();
    conns[0].AddTrust(sha1);
    // A SHA-1 entry that cannot match the server's key. It must be reported as a changed key, not
    // as an unknown one.
    conns[1].AddTrust("SHA1:" + std::string(27, 'z'));
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), "echo ran", {}, error)) << error;
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsDone) << s.Hosts[0].Error;
    EXPECT_EQ(runner.HostOutput(0), std::vector<std::string>{"ran"});
    EXPECT_EQ(s.Hosts[1].State, fsFailed);
    EXPECT_TRUE(s.Hosts[1].KeyChanged);
    EXPECT_EQ(s.Hosts[1].Error, "Host key changed: the server now presents " + GServer->HostFingerprint() +
                                    ", which is not the key trusted for this profile");
}

TEST_F(FleetSshd, IdenticalOutputsAreGrouped)
{
    std::vector<TSSHConnection> conns;
    for (size_t i = 0; i < 5; ++i)
        conns.push_back(Profile("g" + std::to_string(i), i));
    TFleetRunner runner;
    std::string error;
    // Only g3 prints a different text, so two groups are expected.
    ASSERT_TRUE(
        runner.Start(Pointers(conns), "if [ {name} = g3 ]; then echo other; else uname -s; echo same; fi", {}, error))
        << error;
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    auto groups = runner.OutputGroups();
    ASSERT_EQ(groups.size(), 2u);
    // The larger group comes first, with its host indices in ascending order.
    EXPECT_EQ(groups[0], (std::vector<int32_t>{0, 1, 2, 4}));
    EXPECT_EQ(groups[1], (std::vector<int32_t>{3}));
    EXPECT_EQ(s.Hosts[0].Digest, s.Hosts[4].Digest);
    EXPECT_NE(s.Hosts[0].Digest, s.Hosts[3].Digest);
}

TEST_F(FleetSshd, TheConcurrencyLimitHoldsOnTheServer)
{
    // Each command marks itself present in a shared folder, waits, and counts who else is there: the largest
    // count is how many ran at once on the server's side.
    TTempFolder folder;
    ::chmod(folder.Path().c_str(), 0777);
    // Nine hosts with at most three at once, so the runner must queue the rest.
    std::vector<TSSHConnection> conns;
    for (size_t i = 0; i < 9; ++i)
        conns.push_back(Profile("c" + std::to_string(i), i));
    const std::string dir = folder.Path();
    TFleetRunner runner;
    std::string error;
    TFleetOptions options;
    options.Parallel = 3;
    // Each host marks itself present, sleeps, then prints how many markers are in the folder
    // before it removes its own.
    ASSERT_TRUE(runner.Start(Pointers(conns),
                             "touch " + dir + "/{name}; sleep 0.4; ls " + dir + " | wc -l; rm " + dir + "/{name}",
                             options, error))
        << error;
    // With more hosts than Parallel, exactly Parallel workers are started.
    EXPECT_EQ(runner.WorkerCount(), 3);
    int maxActive = 0;
    TFleetSnapshot s = WaitFinished(runner, nullptr, [&](const TFleetSnapshot& S) {
        // The runner's own view: hosts connecting or running in each snapshot.
        maxActive = std::max(maxActive, CountState(S, fsConnecting) + CountState(S, fsRunning));
    });
    ASSERT_TRUE(s.Finished);
    int most = 0;
    for (size_t i = 0; i < conns.size(); ++i) {
        ASSERT_EQ(s.Hosts[i].State, fsDone) << s.Hosts[i].Error;
        auto out = runner.HostOutput(static_cast<int32_t>(i));
        ASSERT_EQ(out.size(), 1u);
        most = std::max(most, std::stoi(out[0]));
    }
    // At most three markers means the limit held on the server; at least two shows the hosts
    // really overlapped.
    EXPECT_LE(most, 3);
    EXPECT_GE(most, 2) << "the hosts did not run side by side";
    EXPECT_LE(maxActive, 3);
    EXPECT_LE(runner.PeakActive(), 3);
}

TEST_F(FleetSshd, TimeLimitEndsAHostOnItsOwnClock)
{
    // The fake clock starts at 1000 and moves only when the test advances it. It is atomic because
    // the runner reads it while the test changes it.
    std::atomic<int64_t> now{1000};
    TFleetOptions options;
    options.HostTimeLimitMs = 5000;
    options.Clock = [&now] { return now.load(); };
    std::vector<TSSHConnection> conns = {Profile("slow", 0), Profile("quick", 1)};
    TFleetRunner runner;
    std::string error;
    // The number is the sleep's argument, and the same number is later given to LeftOnServer to
    // look for anything left running.
    const int number = UniqueCommandNumber(0);
    ASSERT_TRUE(runner.Start(Pointers(conns), "test {name} = quick || sleep " + std::to_string(number), options, error))
        << error;
    TFleetSnapshot s =
        WaitUntil(runner, [](const auto& S) { return S.Hosts[0].State == fsRunning && S.Hosts[1].State == fsDone; });
    ASSERT_EQ(s.Hosts[0].State, fsRunning);
    ASSERT_EQ(s.Hosts[1].State, fsDone);
    // 4999 ms after the host started, it still runs. One more millisecond reaches the 5000 ms
    // limit exactly, and the very next Poll fails the host with a DurationMs of 5000.
    now += 4999;
    EXPECT_EQ(runner.Poll(nullptr).Hosts[0].State, fsRunning);
    now += 1;
    s = runner.Poll(nullptr);
    EXPECT_EQ(s.Hosts[0].State, fsFailed);
    EXPECT_EQ(s.Hosts[0].Error, "Time limit of 5 s reached");
    EXPECT_EQ(s.Hosts[0].Failure, ffTimeLimit);
    EXPECT_EQ(s.Hosts[0].DurationMs, 5000);
    // The run finishes once the command has been ended on the server.
    s = WaitFinished(runner);
    EXPECT_TRUE(s.Finished);
    // The command was ended on the server, so the host is not marked as possibly still running.
    EXPECT_FALSE(s.Hosts[0].MayStillRun);
    EXPECT_EQ(LeftOnServer(GServer->User(), number), "");
    EXPECT_EQ(s.Hosts[1].State, fsDone) << "the other host keeps its result";
    // The command was ended, so the worker ends long before the remote sleep would.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Worker threads may take a moment to exit, so the test waits up to 10 s for them.
    while (FleetThreadCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(FleetThreadCount(), 0);
    EXPECT_EQ(runner.Poll(nullptr).Hosts[0].State, fsFailed) << "the worker does not overwrite the outcome";
}

TEST_F(FleetSshd, ASilentServerFailsOnTheTimeLimit)
{
    // Accepts the connection and never says a word: the handshake waits until the host's time runs out.
    TLocalPort silent(true);
    // The listening port accepts connections but never sends anything.
    std::vector<TSSHConnection> conns = {Profile("silent", 0)};
    conns[0].Port = silent.Port();
    TFleetOptions options;
    // No Clock option is set, so the real clock is used. 300 ms is shown as "0.3 s", and the
    // duration is at least 300.
    options.HostTimeLimitMs = 300;
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), "true", options, error)) << error;
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsFailed);
    EXPECT_EQ(s.Hosts[0].Error, "Time limit of 0.3 s reached");
    EXPECT_EQ(s.Hosts[0].Failure, ffTimeLimit);
    EXPECT_GE(s.Hosts[0].DurationMs, 300);
}

// A connection lost under the command fails the host; it never counts as a clean exit.
class FleetLoss : public FleetSshd, public ::testing::WithParamInterface<TConnectionLossCase>
{
};

TEST_P(FleetLoss, FailsTheHost)
{
    const TConnectionLossCase& c = GetParam();
    // A server of its own, so breaking its connections does not disturb the shared one.
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    std::vector<TSSHConnection> conns = {Profile("lost", 0)};
    conns[0].Port = server.Port();
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), c.Command, {}, error)) << error;
    std::vector<TFleetLine> lines;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for the first line, so the command is known to be running. The run must not finish
    // before the loss is caused.
    while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(runner.Poll(&lines).Finished);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(lines.empty());
    // The first output line is handed to the helper that causes the loss.
    CauseConnectionLoss(server, c, lines.front().Text);
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsFailed);
    // A lost connection gives no exit code and counts as an ffCommand failure.
    EXPECT_EQ(s.Hosts[0].ExitCode, -1);
    EXPECT_EQ(s.Hosts[0].Error, ConnectionLostText);
    EXPECT_EQ(s.Hosts[0].Failure, ffCommand);
}

INSTANTIATE_TEST_SUITE_P(Fleet, FleetLoss, ::testing::ValuesIn(ConnectionLossCases()),
                         [](const auto& AInfo) { return ConnectionLossName(AInfo.param); });

TEST_F(FleetSshd, KeepalivesKeepASilentHostAndNoticeAFrozenOne)
{
    TSshdServer frozen;
    std::string startError;
    ASSERT_TRUE(frozen.Start(startError)) << startError;
    std::vector<TSSHConnection> conns = {Profile("quiet", 0), Profile("frozen", 0)};
    conns[1].Port = frozen.Port();
    TFleetOptions options;
    // Keepalives every 200 ms, with 2 missed answers allowed.
    options.KeepaliveIntervalMs = 200;
    options.KeepaliveCountMax = 2;
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), "echo started; sleep 1.5; echo awake", options, error)) << error;
    std::vector<TFleetLine> lines;
    bool isFrozen = false;
    TFleetSnapshot s = WaitFinished(runner, &lines, [&](const TFleetSnapshot&) {
        // The frozen server is frozen only once its host has printed a line, so the command is
        // already running when the connection goes silent.
        if (!isFrozen && std::any_of(lines.begin(), lines.end(), [](const TFleetLine& L) { return L.Host == 1; })) {
            isFrozen = true;
            frozen.FreezeConnections(true);
        }
    });
    // Unfrozen again after the run, so the server can shut down.
    frozen.FreezeConnections(false);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsDone) << s.Hosts[0].Error;
    EXPECT_EQ(s.Hosts[0].ExitCode, 0);
    EXPECT_EQ(runner.HostOutput(0), (std::vector<std::string>{"started", "awake"}));
    EXPECT_EQ(s.Hosts[1].State, fsFailed);
    // The quiet host lives through 1.5 s of silence because its server answers the keepalives. The
    // frozen one fails with the count and the interval in its error.
    EXPECT_EQ(s.Hosts[1].Error, "Connection lost: the server did not answer 2 keepalive requests sent 0.2 s apart");
}

TEST_F(FleetSshd, KeptLinesShowProgressAsATerminalAndTheLinesStayRaw)
{
    std::vector<TSSHConnection> conns = {Profile("p", 0)};
    TFleetRunner runner;
    std::string error;
    // The printf gives " 10%\r100%\n" then "ok\r\n".
    ASSERT_TRUE(runner.Start(Pointers(conns), "printf ' 10%%\\r100%%\\nok\\r\\n'", {}, error)) << error;
    std::vector<TFleetLine> lines;
    TFleetSnapshot s = WaitFinished(runner, &lines);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsDone) << s.Hosts[0].Error;
    EXPECT_EQ(s.Hosts[0].LineCount, 2);
    ASSERT_EQ(lines.size(), 2u);
    // The lines given to the caller keep an inner \r but lose the \r\n at the end of a line.
    EXPECT_EQ(lines[0].Text, " 10%\r100%");
    EXPECT_EQ(lines[1].Text, "ok");
    // The kept lines show what a terminal would: text after a \r replaces what came before it.
    EXPECT_EQ(runner.HostOutput(0), (std::vector<std::string>{"100%", "ok"}));
}

TEST_F(FleetSshd, StopOnFirstFailureStartsNoFurtherHost)
{
    std::vector<TSSHConnection> conns = {Profile("a", 0), Profile("b", 1), Profile("c", 2), Profile("d", 3)};
    TFleetOptions options;
    options.Parallel = 1;
    // One host at a time, so the failing host b ends the run before c and d start.
    options.StopOnFirstFailure = true;
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), "echo {name}; test {name} != b || exit 3", options, error)) << error;
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(s.Hosts[0].State, fsDone);
    EXPECT_EQ(s.Hosts[1].State, fsDone);
    EXPECT_EQ(s.Hosts[1].ExitCode, 3);
    for (int i : {2, 3}) {
        // Hosts that never started are stopped, with no lines.
        EXPECT_EQ(s.Hosts[i].State, fsStopped);
        EXPECT_EQ(s.Hosts[i].LineCount, 0);
        EXPECT_TRUE(runner.HostOutput(i).empty());
    }
}

TEST_F(FleetSshd, StopEndsRunningHostsAndQueuedOnesNeverStart)
{
    TTempFolder folder;
    ::chmod(folder.Path().c_str(), 0777);
    const std::string dir = folder.Path();
    std::vector<TSSHConnection> conns;
    for (size_t i = 0; i < 5; ++i)
        conns.push_back(Profile("s" + std::to_string(i), i));
    // Parallel is 2, so s0 and s1 run, and the hosts after them are not yet running when Stop
    // comes.
    conns[4].Trusts.Clear(); // waits for trust when Stop comes
    TFleetOptions options;
    options.Parallel = 2;
    TFleetRunner runner;
    std::string error;
    const int number = UniqueCommandNumber(1);
    ASSERT_TRUE(runner.Start(Pointers(conns),
                             "touch " + dir + "/{name}; echo started; sleep " + std::to_string(number) + "; touch " +
                                 dir + "/{name}.after",
                             options, error))
        << error;
    TFleetSnapshot s =
        WaitUntil(runner, [](const auto& S) { return S.Hosts[0].State == fsRunning && S.Hosts[1].State == fsRunning; });
    ASSERT_EQ(CountState(s, fsRunning), 2);
    // Lines reach the caller while the command runs.
    std::vector<TFleetLine> lines;
    // The predicate polls with the line vector until both running hosts have printed "started".
    WaitUntil(runner, [&](const auto&) {
        runner.Poll(&lines);
        return lines.size() == 2;
    });
    EXPECT_EQ(lines.size(), 2u);

    auto stopAt = std::chrono::steady_clock::now();
    runner.Stop();
    s = runner.Poll(nullptr);
    // Stop marks all five hosts stopped in the very next Poll, before the servers have ended
    // anything.
    EXPECT_EQ(CountState(s, fsStopped), 5) << "reported at once";
    // Finished once the running commands have been ended on their servers.
    s = WaitFinished(runner);
    EXPECT_TRUE(s.Finished);
    EXPECT_EQ(CountState(s, fsStopped), 5);
    EXPECT_FALSE(s.Hosts[0].MayStillRun);
    EXPECT_FALSE(s.Hosts[1].MayStillRun);
    EXPECT_EQ(LeftOnServer(GServer->User(), number), "");
    // A stopped host can no longer be resumed.
    EXPECT_FALSE(runner.ResumeTrust(4));
    while (FleetThreadCount() > 0 && std::chrono::steady_clock::now() - stopAt < 10s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(FleetThreadCount(), 0);
    // Every worker thread is gone within 2 s of Stop, long before the remote sleep would end.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);

    std::vector<std::string> started;
    // Only s0 and s1 left markers and no ".after" file exists: queued hosts never ran, and the
    // running sleeps were cut short. Sorting makes the check independent of directory order.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                started.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"s0", "s1"}));
    s = runner.Poll(nullptr);
    EXPECT_EQ(CountState(s, fsStopped), 5) << "the workers do not overwrite the outcome";
    // A host that never started reports a duration of 0.
    EXPECT_EQ(s.Hosts[2].DurationMs, 0);
}

TEST_F(FleetSshd, OutputKeepsTheLastLinesAndDigestsAll)
{
    std::vector<TSSHConnection> conns = {Profile("long", 0), Profile("same", 1)};
    TFleetRunner runner;
    std::string error;
    // Two hosts print the same 5000 lines, so the caller receives 10000 lines in all.
    ASSERT_TRUE(runner.Start(Pointers(conns), "seq 1 5000", {}, error)) << error;
    std::vector<TFleetLine> lines;
    TFleetSnapshot s = WaitFinished(runner, &lines);
    ASSERT_TRUE(s.Finished);
    EXPECT_EQ(lines.size(), 10000u);
    auto kept = runner.HostOutput(0);
    // Only the last FleetKeptLines lines are kept: here 2001 to 5000. LineCount and the digest
    // still cover all 5000.
    ASSERT_EQ(kept.size(), FleetKeptLines);
    EXPECT_EQ(kept.front(), "2001");
    EXPECT_EQ(kept.back(), "5000");
    EXPECT_EQ(s.Hosts[0].LineCount, 5000);
    // sha256 of "1\n2\n...5000\n"
    EXPECT_EQ(s.Hosts[0].Digest, RunCapture("seq 1 5000 | sha256sum | cut -c1-64 | tr -d '\\n'"));
    // Equal outputs on two hosts give equal digests.
    EXPECT_EQ(s.Hosts[0].Digest, s.Hosts[1].Digest);
}

TEST_F(FleetSshd, ASecondRunWaitsForTheFirst)
{
    std::vector<TSSHConnection> conns = {Profile("x", 0)};
    TFleetRunner runner;
    std::string error;
    ASSERT_TRUE(runner.Start(Pointers(conns), "sleep 60", {}, error)) << error;
    // A second Start while a run is going is refused with its own message.
    EXPECT_FALSE(runner.Start(Pointers(conns), "true", {}, error));
    EXPECT_EQ(error, "A run on several servers is still going");
    runner.Stop();
    TFleetSnapshot s = WaitFinished(runner);
    ASSERT_TRUE(s.Finished);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Busy can stay true after the snapshot says Finished, so the test waits for it to clear
    // before starting again.
    while (runner.Busy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(runner.Busy());
    ASSERT_TRUE(runner.Start(Pointers(conns), "echo again", {}, error)) << error;
    s = WaitFinished(runner);
    EXPECT_EQ(s.Hosts[0].State, fsDone);
    EXPECT_EQ(runner.HostOutput(0), std::vector<std::string>{"again"});
}

} // namespace
