/*
 * Tests TSSHSession, a blocking SSH client. Open connects and handshakes, Authenticate logs in by
 * password or key file, Exec runs one command and passes each output line to a callback, and Close
 * ends the session. Steps must come in that order, and the tests check that each step that fails
 * puts its message in the error out-parameter and in LastErrorText. Most tests use a shared
 * OpenSSH server and skip with its error when it cannot start. Tests that break or reconfigure a
 * server start their own. Several tests hold the session to what the OpenSSH client or ssh-keygen
 * does with the same input.
 */
#include "core/base/uFileUtil.h"
#include "core/ssh/uOutputLines.h"
#include "core/ssh/uSSHSession.h"

#include "ConnectionLoss.h"
#include "LocalPort.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <crypt.h>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// ---- Against a real OpenSSH server

class SshdTest : public ::testing::Test
{
protected:
    // Skips the test, with the reason, when the shared server cannot be started.
    void SetUp() override
    {
        std::string error;
        GServer = SharedSshd(error);
        if (!GServer)
            GTEST_SKIP() << error;
    }

    // These accessors assume SetUp found the server. Skipped tests never reach them.
    static TSshdServer& Server() { return *GServer; }
    static int Port() { return GServer->Port(); }

    // An open and authenticated session with the ed25519 key.
    void Connect(TSSHSession& ASession)
    {
        std::string error;
        // The fourth argument is the connect timeout. Tests below use values as small as 300 for
        // quick failures.
        ASSERT_TRUE(ASession.Open(TSshdServer::Host, Port(), 5000, error)) << error;
        // Arguments: user, kind of login, password (unused for a key), key file path, its
        // passphrase, and the error out-parameter.
        ASSERT_TRUE(ASession.Authenticate(Server().User(), akKey, "", Server().Keys().Ed25519, "", error)) << error;
    }

    static TSshdServer* GServer;
};

TSshdServer* SshdTest::GServer = nullptr;

TEST_F(SshdTest, OpenGivesFingerprintAndBanner)
{
    TSSHSession session;
    // Starts out non-empty to show that a successful Open clears it.
    std::string error = "stale";
    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(session.Handshaken());
    EXPECT_FALSE(session.Authenticated());
    EXPECT_EQ(session.Fingerprint(), Server().HostFingerprint());
    // "SHA256:" is 7 characters. A 32-byte hash in unpadded base64 is 43 more.
    EXPECT_EQ(session.Fingerprint().size(), 7u + 43u);
    EXPECT_EQ(session.Banner().rfind("SSH-2.0-OpenSSH", 0), 0u) << session.Banner();
    EXPECT_EQ(session.Host(), TSshdServer::Host);
    EXPECT_EQ(session.Port(), Port());

    // Close clears the fingerprint and the banner as well as the handshake.
    session.Close();
    EXPECT_FALSE(session.Handshaken());
    EXPECT_EQ(session.Fingerprint(), "");
    EXPECT_EQ(session.Banner(), "");
}

// Opening again on an authenticated session drops it and starts a fresh, unauthenticated one.
TEST_F(SshdTest, OpenAgainReplacesTheConnection)
{
    TSSHSession session;
    Connect(session);
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    EXPECT_TRUE(session.Handshaken());
    EXPECT_FALSE(session.Authenticated()) << "a new connection starts unauthenticated";
    EXPECT_EQ(session.Exec("true", nullptr, error), -1);
    EXPECT_EQ(error, "Not authenticated yet");
    // A different key type logs in on the new connection.
    ASSERT_TRUE(session.Authenticate(Server().User(), akKey, "", Server().Keys().EcdsaPem, "", error)) << error;
    EXPECT_EQ(session.Exec("exit 6", nullptr, error), 6);

    // A failed open leaves the session closed, with the failure kept.
    EXPECT_FALSE(session.Open("no-such-host.invalid", 22, 1000, error));
    EXPECT_FALSE(session.Handshaken());
    EXPECT_FALSE(session.Authenticated());
    EXPECT_EQ(session.Fingerprint(), "");
    session.Close();
    EXPECT_EQ(session.LastErrorText(), "Cannot resolve host \"no-such-host.invalid\"");
}

// Which key file a case hands to Authenticate.
enum TKeyChoice
{
    kcNone,
    kcEd25519,
    kcEd25519Pass,
    kcEcdsaPem,
    // A path in the key folder where no file exists.
    kcMissingFile,
};

struct TAuthCase
{
    // One row of a single Authenticate call with its expected outcome.
    const char* Name;
    TAuthKind Auth;
    // False passes an empty user name.
    bool UseRealUser;
    // False passes the text "wrong password".
    bool UseRealPassword;
    TKeyChoice Key;
    // "<right>" is replaced by the server's real passphrase for the protected key.
    std::string Passphrase;
    bool Ok;
    // "<key>" is replaced by the key path the case used.
    std::string Error;
};

class SshdAuth : public SshdTest, public ::testing::WithParamInterface<TAuthCase>
{
};

TEST_P(SshdAuth, OneAttempt)
{
    const auto& c = GetParam();
    // Password rows need a password, which the server has only when its test user exists.
    if (c.Auth == akPassword && Server().Password().empty())
        GTEST_SKIP() << "password logins need the test user, which only root can create";
    const auto& keys = Server().Keys();
    std::string key;
    switch (c.Key) {
    case kcNone:
        break;
    case kcEd25519:
        key = keys.Ed25519;
        break;
    case kcEd25519Pass:
        key = keys.Ed25519Pass;
        break;
    case kcEcdsaPem:
        key = keys.EcdsaPem;
        break;
    case kcMissingFile:
        key = keys.Dir + "/no-such-key";
        break;
    }
    std::string passphrase = c.Passphrase == "<right>" ? keys.Passphrase : c.Passphrase;
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    bool ok = session.Authenticate(c.UseRealUser ? Server().User() : "", c.Auth,
                                   c.UseRealPassword ? Server().Password() : "wrong password", key, passphrase, error);
    std::string expected = c.Error;
    // 5 is the length of "<key>".
    if (auto at = expected.find("<key>"); at != std::string::npos)
        expected.replace(at, 5, key);
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(session.LastErrorText(), expected);
    EXPECT_EQ(session.Authenticated(), c.Ok);
    // A failed login does not end the handshake, so another attempt can follow.
    EXPECT_TRUE(session.Handshaken());
}

// The expected text for a key path that does not exist: a readability cause followed by a detail
// in parentheses.
const std::string FileError = "SSH authentication failed: Cannot read the file (the key file is not readable) "
                              "(Unable to extract public key from private key file: Unable to open private key "
                              "file)";

// The rows cover good and wrong passwords, three key types, wrong and missing passphrases, a
// missing file, an empty key path and an empty user name.
INSTANTIATE_TEST_SUITE_P(Session, SshdAuth,
                         ::testing::ValuesIn(std::vector<TAuthCase>{
                             {"Password", akPassword, true, true, kcNone, "", true, ""},
                             {"WrongPassword", akPassword, true, false, kcNone, "", false,
                              "SSH authentication failed: wrong user name or password"},
                             {"Ed25519", akKey, true, false, kcEd25519, "", true, ""},
                             {"Ed25519WithPassphrase", akKey, true, false, kcEd25519Pass, "<right>", true, ""},
                             {"EcdsaPem", akKey, true, false, kcEcdsaPem, "", true, ""},
                             // The file is readable: what is wrong is the passphrase.
                             {"WrongPassphrase", akKey, true, false, kcEd25519Pass, "not it", false,
                              "SSH authentication failed: the passphrase for the key file <key> is wrong"},
                             {"MissingPassphrase", akKey, true, false, kcEd25519Pass, "", false,
                              "SSH authentication failed: <key>: the key needs its passphrase"},
                             {"MissingKeyFile", akKey, true, false, kcMissingFile, "", false, FileError},
                             {"EmptyKeyPath", akKey, true, false, kcNone, "", false, "No private key file path given"},
                             {"EmptyUser", akKey, false, false, kcEd25519, "", false,
                              "The user name must not be empty"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Each step called too early fails with its own message, and none of these failures ends the
// session.
TEST_F(SshdTest, StepsOutOfOrder)
{
    TSSHSession session;
    std::string error;
    EXPECT_FALSE(session.Authenticate("someone", akPassword, "pw", "", "", error));
    EXPECT_EQ(error, "The SSH handshake has not completed");
    EXPECT_EQ(session.Exec("true", nullptr, error), -1);
    EXPECT_EQ(error, "Not authenticated yet");
    EXPECT_EQ(session.LastErrorText(), "Not authenticated yet");

    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    EXPECT_EQ(session.Exec("true", nullptr, error), -1);
    EXPECT_EQ(error, "Not authenticated yet");
    ASSERT_TRUE(session.Authenticate(Server().User(), akKey, "", Server().Keys().Ed25519, "", error)) << error;
    // An empty command is refused with -1 without running anything.
    EXPECT_EQ(session.Exec("", nullptr, error), -1);
    EXPECT_EQ(error, "The command is empty");

    // A failed step does not end the session: the next command runs.
    EXPECT_EQ(session.Exec("exit 4", nullptr, error), 4);
    EXPECT_EQ(error, "");
    session.Close();
    // After Close, Exec fails as if the session had never been authenticated.
    EXPECT_FALSE(session.Authenticated());
    EXPECT_EQ(session.Exec("true", nullptr, error), -1);
    EXPECT_EQ(error, "Not authenticated yet");
}

// One command with the lines, exit code and error it must give.
struct TExecCase
{
    const char* Name;
    std::string Command;
    std::vector<std::string> Lines;
    int32_t ExitCode;
    std::string Error;
};

class SshdExec : public SshdTest, public ::testing::WithParamInterface<TExecCase>
{
};

TEST_P(SshdExec, DeliversLinesAndExitCode)
{
    const auto& c = GetParam();
    TSSHSession session;
    Connect(session);
    std::vector<std::string> lines;
    std::string error = "stale";
    int32_t code = session.Exec(
        c.Command, [&lines](std::string_view ALine) { lines.emplace_back(ALine); }, error);
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(code, c.ExitCode);
    EXPECT_EQ(session.ExitCode(), c.ExitCode);
    EXPECT_EQ(error, c.Error);
    EXPECT_TRUE(session.Authenticated());
}

// Line rules: CR-LF and LF both end a line; an empty line survives; a last line without LF is
// still delivered; a carriage return inside a line is kept; trailing carriage returns are all
// dropped; a single byte that is not valid UTF-8 comes out as two bytes. Exit codes: 143 is 128
// plus 15 for TERM, and 137 is 128 plus 9 for KILL. In the stdin row, read returns 1 at end of
// input rather than a timeout status, and cat ends at once.
INSTANTIATE_TEST_SUITE_P(
    Session, SshdExec,
    ::testing::ValuesIn(std::vector<TExecCase>{
        {"CrLfCases", "printf 'a\\r\\nb\\n\\nc'", {"a", "b", "", "c"}, 0, ""},
        {"InnerCarriageReturn", "printf 'x\\ry\\n'", {"x\ry"}, 0, ""},
        {"SeveralCarriageReturns", "printf 'z\\r\\r\\n'", {"z"}, 0, ""},
        {"NotUtf8", "printf '\\351\\n'", {"\xC3\xA9"}, 0, ""},
        {"Utf8", "printf '\\303\\251t\\303\\251\\n'", {"\xC3\xA9t\xC3\xA9"}, 0, ""},
        {"NoFinalLineFeed", "printf 'one\\ntwo'", {"one", "two"}, 0, ""},
        {"NoOutputExit3", "exit 3", {}, 3, ""},
        {"SeveralLines", "echo one\necho two\nexit 5", {"one", "two"}, 5, ""},
        {"StderrMerged", "echo to-stderr >&2; exit 1", {"to-stderr"}, 1, ""},
        {"KilledBySignal",
         "echo before; kill -TERM $$",
         {"before"},
         143,
         "The remote command was ended by signal TERM"},
        {"KilledBySigkill", "kill -KILL $$", {}, 137, "The remote command was ended by signal KILL"},
        // Standard input is at its end from the start, as with "ssh -n": nothing waits for input that never comes.
        {"StandardInputIsAtItsEnd", "bash -c 'read -t 5 x; echo read=$?'; cat; echo done", {"read=1", "done"}, 0, ""},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The end-of-input rule also holds when the command is sent as typed rather than wrapped.
TEST_F(SshdTest, StandardInputIsAtItsEndAlsoAsTyped)
{
    TSSHSession session;
    Connect(session);
    session.SetRunAsTyped(true);
    std::vector<std::string> lines;
    std::string error;
    EXPECT_EQ(session.Exec(
                  "bash -c 'read -t 5 x; echo read=$?'; cat; echo done",
                  [&lines](std::string_view ALine) { lines.emplace_back(ALine); }, error),
              0);
    EXPECT_EQ(lines, (std::vector<std::string>{"read=1", "done"}));
    EXPECT_EQ(error, "");
}

// ---- The command's text reaches the user's login shell as OpenSSH's "ssh host 'TEXT'" hands it over

struct TQuotingCase
{
    // One command text, run under a given login shell, that the session must run as OpenSSH's
    // client does.
    const char* Name;
    const char* Shell; // the test user's login shell; "" for the server's own user (/bin/sh)
    std::string Text;
};

// Output lines and exit status of AText run by OpenSSH's client as AUser.
std::pair<std::vector<std::string>, int> OpenSshRun(const TSshdServer& AServer, const std::string& AUser,
                                                    const std::string& AText)
{
    std::string command;
    // Each client argument is shell-quoted, so paths with spaces or quotes pass unchanged.
    for (const auto& a : AServer.OpenSshArgs())
        command += ShellQuote(a) + " ";
    int status = 0;
    const std::string out = RunCapture(
        command + ShellQuote(AUser + "@" + TSshdServer::Host) + " " + ShellQuote(AText) + " 2>&1 </dev/null", &status);
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits on LF. A trailing LF adds no empty line, and text after the last LF is still a line:
    // "a\n\nb" gives "a", "", "b".
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return {lines, status};
}

class ShellQuoting : public SshdTest, public ::testing::WithParamInterface<TQuotingCase>
{
};

TEST_P(ShellQuoting, GivesWhatOpenSshGives)
{
    const auto& c = GetParam();
    std::string user = Server().User(), error;
    // For a non-default shell, FixtureShellUser swaps in a user with that shell. The case is
    // skipped if it cannot.
    if (*c.Shell && !FixtureShellUser(c.Shell, user, error))
        GTEST_SKIP() << error;
    const auto [expected, expectedCode] = OpenSshRun(Server(), user, c.Text);
    // Every case prints something, so an empty result means the client run itself failed.
    ASSERT_FALSE(expected.empty()) << "every case prints something";
    // Wrapped (the default) and as typed alike.
    for (const bool asTyped : {false, true}) {
        TSSHSession session;
        ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
        ASSERT_TRUE(session.Authenticate(user, akKey, "", Server().Keys().Ed25519, "", error)) << error;
        session.SetRunAsTyped(asTyped);
        std::vector<std::string> lines;
        const int32_t code = session.Exec(
            c.Text, [&lines](std::string_view ALine) { lines.emplace_back(ALine); }, error);
        EXPECT_EQ(lines, expected) << (asTyped ? "as typed" : "wrapped");
        // OpenSSH's client exits with 255 for a command ended by a signal; the session gives 128 + its number (the
        // cases end by TERM).
        EXPECT_EQ(code, expectedCode == 255 ? 143 : expectedCode) << (asTyped ? "as typed" : "wrapped");
    }
}

// The cases stress quotes, dollars, backticks, blank lines, here-documents (one ending without a
// final line feed), backslashes and bangs, pipes and lists, non-ASCII text and a signal, and also
// fish and tcsh syntax.
INSTANTIATE_TEST_SUITE_P(
    Session, ShellQuoting,
    ::testing::ValuesIn(std::vector<TQuotingCase>{
        {"SingleAndDoubleQuotes", "", "echo 'it'\\''s' \"a 'b' c\"; exit 3"},
        {"Dollars", "", "x=5; echo \"$x \\$x ${x}y\" '$x' $"},
        {"Backticks", "", "echo `echo inner` $(echo paren) \"`echo quoted`\""},
        {"Newlines", "", "echo one\n\necho two\n\n\n"},
        {"HereDocuments", "", "cat <<'EOF'\nline $HOME `x` \\n\nEOF\ncat <<EOF\n$((1+2)) \\$y\nEOF"},
        {"HereDocumentAtTheEnd", "", "cat <<EOF\nno line end after the word\nEOF"},
        {"BackslashesAndBangs", "", "printf '%s\\n' 'a\\b' \"c\\\\d\" ! '!x' \\!"},
        {"PipesAndLists", "", "echo a | tr a b; false || echo or; true && echo and"},
        {"NotAscii", "", "echo '\xC3\xA9 \xE4\xB8\xAD' \"\xC3\xBC\""},
        {"EndedBySignal", "", "echo before; kill -TERM $$"},
        {"FishSyntax", "/usr/bin/fish", "set x 5; echo \"x is $x\" '$x'; echo (echo nested); exit 3"},
        {"FishHereText", "/usr/bin/fish", "echo 'it\\'s'\necho two; kill -TERM $fish_pid"},
        {"TcshSyntax", "/bin/tcsh", "set x=5; echo \"x is $x\" '$x'; echo `echo nested`; exit 3"},
        {"TcshLines", "/bin/tcsh", "echo one\necho two; kill -TERM $$"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(SshdTest, StdoutAndStderrArriveTogether)
{
    TSSHSession session;
    Connect(session);
    // A multiset because stdout and stderr lines may interleave in any order, while duplicates
    // must still count.
    std::multiset<std::string> lines;
    std::string error;
    EXPECT_EQ(
        session.Exec(
            "echo out; echo err >&2; echo out2", [&lines](std::string_view ALine) { lines.emplace(ALine); }, error),
        0);
    EXPECT_EQ(lines, (std::multiset<std::string>{"out", "err", "out2"}));
}

TEST_F(SshdTest, ManyLinesInOrder)
{
    TSSHSession session;
    Connect(session);
    int64_t expected = 1;
    bool inOrder = true;
    std::string error;
    int32_t code = session.Exec(
        "seq 1 200000",
        [&](std::string_view ALine) {
            // Once a line is out of order the flag stays false. expected counts every line either
            // way.
            inOrder = inOrder && ALine == std::to_string(expected);
            ++expected;
        },
        error);
    EXPECT_EQ(code, 0) << error;
    EXPECT_TRUE(inOrder);
    // 200000 lines leave expected at 200001.
    EXPECT_EQ(expected, 200001);
    // The session stays usable for the next command.
    EXPECT_EQ(session.Exec("exit 7", nullptr, error), 7);
}

TEST_F(SshdTest, HugeLineWithoutLineFeedStaysBounded)
{
    TSSHSession session;
    Connect(session);
    std::vector<size_t> sizes;
    std::string error;
    // 3.5 MiB of one "line".
    int32_t code = session.Exec(
        "head -c 3670016 /dev/zero | tr '\\0' x", [&sizes](std::string_view ALine) { sizes.push_back(ALine.size()); },
        error);
    EXPECT_EQ(code, 0) << error;
    // The expected sizes split the output into three pieces of MaxLineBytes and a half piece,
    // which adds up to 3670016 only when MaxLineBytes is 1 MiB.
    EXPECT_EQ(sizes, (std::vector<size_t>{MaxLineBytes, MaxLineBytes, MaxLineBytes, MaxLineBytes / 2}));
}

// These need no server, but share the suite so they skip together with it when sshd is missing.
TEST_F(SshdTest, ConnectRefused)
{
    // A local port where a connect is refused, as the expected message shows.
    TLocalPort closed(false);
    TSSHSession session;
    std::string error;
    EXPECT_FALSE(session.Open("127.0.0.1", closed.Port(), 2000, error));
    EXPECT_EQ(error, "Cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) +
                         ": Connection refused (nothing is listening)");
    EXPECT_EQ(session.LastErrorText(), error);
    EXPECT_FALSE(session.Handshaken());

    EXPECT_FALSE(session.Open("no-such-host.invalid", 22, 2000, error));
    EXPECT_EQ(error, "Cannot resolve host \"no-such-host.invalid\"");
    // A later Authenticate has nothing to work on.
    EXPECT_FALSE(session.Authenticate("u", akPassword, "p", "", "", error));
    EXPECT_EQ(error, "The SSH handshake has not completed");
    EXPECT_EQ(session.LastErrorText(), error);
}

TEST_F(SshdTest, SilentListenerTimesOut)
{
    // Accepts (through the kernel's backlog) and never says a word.
    TLocalPort silent(true);
    TSSHSession session;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    // The listener accepts but never sends the SSH banner, so only the timeout can end the Open.
    // The 5-second check proves the timeout is honoured.
    EXPECT_FALSE(session.Open("127.0.0.1", silent.Port(), 300, error));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, "SSH handshake failed: Operation timed out (Timed out waiting on socket)");
    EXPECT_FALSE(session.Handshaken());
    EXPECT_LT(took, std::chrono::seconds(5));
}

// A connection that ends under a running command is a failure, never an exit code libssh2 never received.
class SessionLoss : public SshdTest, public ::testing::WithParamInterface<TConnectionLossCase>
{
};

TEST_P(SessionLoss, FailsAndClosesTheSession)
{
    const TConnectionLossCase& c = GetParam();
    // A server of its own, so the loss does not affect the shared one.
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, server.Port(), 5000, error)) << error;
    ASSERT_TRUE(session.Authenticate(server.User(), akKey, "", server.Keys().Ed25519, "", error)) << error;

    std::promise<std::string> firstLine;
    std::vector<std::string> lines;
    // Exec blocks, so it runs on another thread while this thread causes the loss.
    auto done = std::async(std::launch::async, [&]() {
        std::string execError;
        int32_t code = session.Exec(
            c.Command,
            [&](std::string_view ALine) {
                // Only the first call finds the list empty, so set_value runs once. A second
                // set_value on a promise would throw.
                if (lines.empty())
                    firstLine.set_value(std::string(ALine));
                // Keeps at most three lines, which bounds memory for commands that print without
                // end.
                if (lines.size() < 3)
                    lines.emplace_back(ALine);
            },
            execError);
        return std::make_pair(code, execError);
    });
    auto first = firstLine.get_future();
    // The command must have printed before the loss is caused.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    CauseConnectionLoss(server, c, first.get());
    // A lost connection must end Exec within 10 seconds rather than leave it blocked.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the command did not end";
    auto [code, execError] = done.get();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(execError, ConnectionLostText);
    EXPECT_EQ(session.LastErrorText(), ConnectionLostText);
    EXPECT_EQ(session.ExitCode(), -1);
    EXPECT_TRUE(session.ConnectionLost());
    // The lost session is closed, so both flags read false.
    EXPECT_FALSE(session.Authenticated()) << "the session is closed, so the next command connects anew";
    EXPECT_FALSE(session.Handshaken());
    EXPECT_FALSE(lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Session, SessionLoss, ::testing::ValuesIn(ConnectionLossCases()),
                         [](const auto& AInfo) { return ConnectionLossName(AInfo.param); });

TEST_F(SshdTest, ACleanEndIsNoConnectionLoss)
{
    TSSHSession session;
    Connect(session);
    std::string error;
    EXPECT_EQ(session.Exec("echo x; exit 3", nullptr, error), 3);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(session.ConnectionLost());
    EXPECT_TRUE(session.Authenticated());
    // A command that closes its output early still reports how it ended.
    EXPECT_EQ(session.Exec("exec >&- 2>&-; sleep 0.3; exit 5", nullptr, error), 5);
    EXPECT_EQ(error, "");
}

// Keepalives while a command prints nothing: a healthy server answers them, a frozen one does not.
TEST_F(SshdTest, SilentCommandOutlivesManyKeepaliveIntervals)
{
    TSSHSession session;
    Connect(session);
    // 100 ms intervals with a limit of 2. The 1.5 s sleep spans 15 intervals, and every keepalive
    // is answered.
    session.SetKeepalive(100, 2);
    std::vector<std::string> lines;
    std::string error;
    EXPECT_EQ(session.Exec(
                  "sleep 1.5; echo done", [&](std::string_view ALine) { lines.emplace_back(ALine); }, error),
              0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"done"}));
    EXPECT_FALSE(session.ConnectionLost());
}

TEST_F(SshdTest, FrozenServerIsLostWithinTheKeepaliveBound)
{
    TSshdServer server;
    std::string startError;
    ASSERT_TRUE(server.Start(startError)) << startError;
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, server.Port(), 5000, error)) << error;
    ASSERT_TRUE(session.Authenticate(server.User(), akKey, "", server.Keys().Ed25519, "", error)) << error;
    // With 200 ms and a count of 2, the loss message reads "2 keepalive requests sent 0.2 s
    // apart".
    session.SetKeepalive(200, 2);
    std::promise<void> started;
    std::chrono::steady_clock::time_point frozenAt;
    auto done = std::async(std::launch::async, [&]() {
        std::string execError;
        bool first = true;
        int32_t code = session.Exec(
            "echo started; sleep 600",
            [&](std::string_view) {
                if (first)
                    started.set_value();
                first = false;
            },
            execError);
        return std::make_pair(code, execError);
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    server.FreezeConnections(true);
    frozenAt = std::chrono::steady_clock::now();
    // 2 unanswered keepalives 0.2 s apart; libssh2 sends at most one every two seconds, which adds up to 3 s.
    const bool ended = done.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - frozenAt;
    server.FreezeConnections(false);
    ASSERT_TRUE(ended) << "a frozen server was not noticed";
    auto [code, execError] = done.get();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(execError, "Connection lost: the server did not answer 2 keepalive requests sent 0.2 s apart");
    EXPECT_TRUE(session.ConnectionLost());
    EXPECT_FALSE(session.Authenticated());
    // 400 ms is two intervals of 200 ms. A quicker end would not have come from unanswered
    // keepalives.
    EXPECT_GE(took, std::chrono::milliseconds(400)) << "lost before the keepalives had a chance";
}

// A private-key file others may read: OpenSSH refuses it with a warning naming the mode; here the warning is
// the same and the login goes on.
struct TKeyModeCase
{
    const char* Name;
    // The mode given to the copied key file.
    mode_t Mode;
};

class KeyFileMode : public SshdTest, public ::testing::WithParamInterface<TKeyModeCase>
{
};

TEST_P(KeyFileMode, WarnsAsOpenSshAndLogsIn)
{
    TTempFolder dir;
    const std::string key = dir.File("id_key");
    std::string bytes, error;
    ASSERT_TRUE(ReadFileBytes(Server().Keys().Ed25519, bytes, error)) << error;
    ASSERT_TRUE(WriteFileAtomic(key, bytes, GetParam().Mode, error)) << error;
    // Sets the mode again, so the file ends with exactly the case's mode.
    ASSERT_EQ(::chmod(key.c_str(), GetParam().Mode), 0);

    // What OpenSSH's client says about the same file: its "Permissions ... are too open." line, if any.
    std::vector<std::string> args = Server().OpenSshArgs();
    *(std::find(args.begin(), args.end(), "-i") + 1) = key;
    std::string command;
    for (const auto& a : args)
        command += "'" + a + "' ";
    const std::string said = RunCapture(command + Server().Destination() + " true 2>&1");
    std::string tooOpen;
    // Takes the text from "Permissions " up to the end of that line.
    if (auto at = said.find("Permissions "); at != std::string::npos)
        tooOpen = said.substr(at, said.find_first_of("\r\n", at) - at);

    TSSHSession session;
    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    EXPECT_TRUE(session.Authenticate(Server().User(), akKey, "", key, "", error)) << error;
    // Owner-only modes draw no line from OpenSSH, and then the session must give no warning
    // either.
    if (tooOpen.empty()) {
        EXPECT_EQ(session.AuthWarning(), "") << said;
        return;
    }
    EXPECT_EQ(session.AuthWarning(), "WARNING: UNPROTECTED PRIVATE KEY FILE! " + tooOpen +
                                         " Private key files should not be accessible by others (chmod 600); the "
                                         "key is used anyway.");
    std::string modeText = "0000";
    // Writes four octal digits into the string's buffer. size() + 1 includes the terminating null
    // the string keeps. For example, 0640 becomes "0640".
    std::snprintf(modeText.data(), modeText.size() + 1, "%04o", static_cast<unsigned>(GetParam().Mode));
    EXPECT_EQ(tooOpen, "Permissions " + modeText + " for '" + key + "' are too open.");
}

INSTANTIATE_TEST_SUITE_P(Session, KeyFileMode,
                         ::testing::ValuesIn(std::vector<TKeyModeCase>{
                             {"OwnerOnly", 0600},
                             {"OwnerReadOnly", 0400},
                             {"GroupReadable", 0640},
                             {"WorldReadable", 0644},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The hint attached when the server refuses an RSA key.
const std::string RsaHint = "The server may refuse SHA-1 RSA signatures (ssh-rsa), the only RSA signatures this "
                            "libssh2 makes; use an ed25519 key, or place a newer libssh2 next to the program.";

TEST_F(SshdTest, RsaKeyRefusedByDefaultGetsTheHint)
{
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    // The default server refuses the RSA key, and the error names the key and user and adds the
    // hint.
    EXPECT_FALSE(session.Authenticate(Server().User(), akKey, "", Server().Keys().Rsa, "", error));
    EXPECT_EQ(error, "SSH authentication failed: the server did not accept the key " + Server().Keys().Rsa +
                         " for user " + Server().User() + ". " + RsaHint);
    // Other keys that fail do not get it.
    EXPECT_FALSE(session.Authenticate(Server().User(), akKey, "", Server().Keys().Dir + "/none", "", error));
    EXPECT_EQ(error.find("SHA-1"), std::string::npos);
}

TEST_F(SshdTest, RsaKeyWorksWhereSha1IsAllowed)
{
    TSshdServer legacy;
    std::string startError;
    // This server accepts ssh-rsa signatures, so the same RSA key logs in.
    ASSERT_TRUE(legacy.Start(startError, {"PubkeyAcceptedAlgorithms +ssh-rsa"})) << startError;
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, legacy.Port(), 5000, error)) << error;
    EXPECT_TRUE(session.Authenticate(legacy.User(), akKey, "", legacy.Keys().Rsa, "", error)) << error;
    EXPECT_EQ(session.Exec("exit 0", nullptr, error), 0);
}

// OpenSSH 8.8 and later sign with an RSA host key only as rsa-sha2-256/512, which libssh2 before 1.11 cannot
// verify: the handshake fails, and the message says why instead of blaming the ciphers. A server with other
// keys as well is not affected.
TEST(Session, ServerWithOnlyAnRsaHostKeyIsNamed)
{
    // Only the shared server's presence is checked, to skip like the other server tests. The test
    // uses a server of its own.
    TSshdServer server;
    std::string error;
    if (!SharedSshd(error))
        GTEST_SKIP() << error;
    // The server gets only an RSA host key.
    server.SetHostKeys({server.Keys().Rsa});
    if (!server.Start(error))
        GTEST_SKIP() << error;
    // The server's own list, as the OpenSSH client reads it from the server's key exchange packet (the second
    // "host key algorithms" line; the first is the client's).
    const std::string debug =
        RunCapture("ssh -F /dev/null -vv -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                   "-p " +
                   std::to_string(server.Port()) + " " + server.Destination() + " true </dev/null 2>&1");
    const std::string mark = "debug2: host key algorithms: ";
    const size_t first = debug.find(mark);
    ASSERT_NE(first, std::string::npos) << debug;
    // Searching from one past the first mark finds the second line, which is the server's list.
    const size_t second = debug.find(mark, first + 1);
    ASSERT_NE(second, std::string::npos) << debug;
    // The length runs from the end of the mark to the next line feed.
    std::string offered = debug.substr(second + mark.size(), debug.find('\n', second) - second - mark.size());
    // Strips carriage returns so the list compares equal to the session's probe.
    while (!offered.empty() && offered.back() == '\r')
        offered.pop_back();
    // The session's own probe must read the same list the OpenSSH client logged.
    EXPECT_EQ(ServerHostKeyAlgorithms(TSshdServer::Host, server.Port(), 5000), offered);
    EXPECT_TRUE(OnlySha2RsaHostKeys(offered)) << offered;

    TSSHSession session;
    // The handshake fails with a message naming the offered list and what to do, rather than a
    // cipher error.
    EXPECT_FALSE(session.Open(TSshdServer::Host, server.Port(), 5000, error));
    EXPECT_EQ(error, "SSH handshake failed: the server offers only ssh-rsa host keys (" + offered +
                         "), which this libssh2 cannot use. Place libssh2 1.11 or newer next to the program, or give "
                         "the server an ed25519 host key (HostKey in sshd_config).");
    EXPECT_EQ(session.LastErrorText(), error);
    EXPECT_FALSE(session.Handshaken());
}

TEST(Session, HostKeyListOfAnOrdinaryServer)
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        GTEST_SKIP() << error;
    const std::string offered = ServerHostKeyAlgorithms(TSshdServer::Host, server->Port(), 5000);
    // An ordinary server offers ed25519, so its list is not RSA-only.
    EXPECT_NE(offered.find("ssh-ed25519"), std::string::npos) << offered;
    EXPECT_FALSE(OnlySha2RsaHostKeys(offered));
    // An empty list, or a list that still contains plain ssh-rsa, is not "only SHA-2 RSA". A list
    // of rsa-sha2 entries, certificate forms included, is.
    EXPECT_FALSE(OnlySha2RsaHostKeys(""));
    EXPECT_FALSE(OnlySha2RsaHostKeys("rsa-sha2-512,ssh-rsa"));
    EXPECT_TRUE(OnlySha2RsaHostKeys("rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256"));
}

// Files that cannot serve as the key, each with its own cause, found before the server is asked.
struct TKeyFileCase
{
    // One kind of file given as the key, with the expected outcome.
    const char* Name;
    // Makes the file (or folder) to give as key in ADir and returns its path.
    std::function<std::string(const TTempFolder& ADir, const TSshdKeys& AKeys)> Make;
    bool Ok;
    // The text is used only when Ok is false.
    const char* Error; // "%s": the path
};

class KeyFileKind : public SshdTest, public ::testing::WithParamInterface<TKeyFileCase>
{
};

TEST_P(KeyFileKind, NamesWhyTheFileIsNoKey)
{
    const auto& c = GetParam();
    TTempFolder dir;
    const std::string key = c.Make(dir, Server().Keys());
    // Make returns an empty path when preparing the file failed.
    ASSERT_FALSE(key.empty());
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, Port(), 5000, error)) << error;
    EXPECT_EQ(session.Authenticate(Server().User(), akKey, "", key, "", error), c.Ok);
    std::string expected = c.Ok ? "" : c.Error;
    if (auto at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, key);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(session.Authenticated(), c.Ok);
    // OpenSSH's own tool agrees whether the file gives a key without a passphrase.
    int status = -1;
    // ssh-keygen -y derives the public key with an empty passphrase. It exits with 0 only when the
    // file is a private key usable without one.
    RunCapture("ssh-keygen -y -P '' -f '" + key + "' </dev/null >/dev/null 2>&1", &status);
    EXPECT_EQ(status == 0, c.Ok);
}

// Copies AFrom into the folder with mode 0600. Returns an empty path if reading or writing fails.
std::string CopyOf(const TTempFolder& ADir, const std::string& AFrom, const char* AName)
{
    std::string bytes, error;
    if (!ReadFileBytes(AFrom, bytes, error) || !WriteFileAtomic(ADir.File(AName), bytes, 0600, error))
        return {};
    return ADir.File(AName);
}

// Writes AText into the folder and restricts the file to its owner.
std::string Written(const TTempFolder& ADir, const char* AName, const std::string& AText)
{
    ADir.Write(AName, AText);
    ::chmod(ADir.File(AName).c_str(), 0600);
    return ADir.File(AName);
}

// A new key protected by a passphrase, in the ssh-keygen format AFormat.
std::string EncryptedKey(const TTempFolder& ADir, const char* AFormat)
{
    // Generates a 256-bit ECDSA key with a passphrase. Returns an empty path if ssh-keygen fails.
    const std::string path = ADir.File("id_enc");
    int status = -1;
    RunCapture("ssh-keygen -q -t ecdsa -b 256 -m " + std::string(AFormat) + " -N secret -f '" + path +
                   "' </dev/null >/dev/null 2>&1",
               &status);
    return status == 0 ? path : std::string();
}

// One readable key succeeds. A folder, a public key, an empty file and a certificate are each
// named as not usable, and three encrypted formats are named as needing a passphrase.
INSTANTIATE_TEST_SUITE_P(
    Session, KeyFileKind,
    ::testing::ValuesIn(std::vector<TKeyFileCase>{
        {"PlainKey", [](const TTempFolder& D, const TSshdKeys& K) { return CopyOf(D, K.Ed25519, "id"); }, true, ""},
        {"Folder",
         [](const TTempFolder& D, const TSshdKeys&) {
             ::mkdir(D.File("keys").c_str(), 0700);
             return D.File("keys");
         },
         false, "SSH authentication failed: %s is a folder"},
        {"PublicKey", [](const TTempFolder& D, const TSshdKeys& K) { return CopyOf(D, K.Ed25519 + ".pub", "id.pub"); },
         false, "SSH authentication failed: %s is not a private key file"},
        {"EmptyFile", [](const TTempFolder& D, const TSshdKeys&) { return Written(D, "empty", ""); }, false,
         "SSH authentication failed: %s is not a private key file"},
        {"Certificate",
         [](const TTempFolder& D, const TSshdKeys&) {
             return Written(D, "cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
         },
         false, "SSH authentication failed: %s is not a private key file"},
        {"EncryptedOpenSsh",
         [](const TTempFolder& D, const TSshdKeys& K) { return CopyOf(D, K.Ed25519Pass, "id_pass"); }, false,
         "SSH authentication failed: %s: the key needs its passphrase"},
        {"EncryptedPem", [](const TTempFolder& D, const TSshdKeys&) { return EncryptedKey(D, "PEM"); }, false,
         "SSH authentication failed: %s: the key needs its passphrase"},
        {"EncryptedPkcs8", [](const TTempFolder& D, const TSshdKeys&) { return EncryptedKey(D, "PKCS8"); }, false,
         "SSH authentication failed: %s: the key needs its passphrase"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- The test server's user

// True when APassword is the one the system holds for AUser.
bool SystemPasswordIs(const std::string& AUser, const std::string& APassword)
{
    // Reading the shadow entry needs root. No entry or no hash counts as no match.
    const spwd* entry = ::getspnam(AUser.c_str());
    if (!entry || !entry->sp_pwdp)
        return false;
    // crypt takes the stored hash as its salt, so the result equals the stored hash only for the
    // right password.
    const char* hashed = ::crypt(APassword.c_str(), entry->sp_pwdp);
    return hashed && std::string(hashed) == entry->sp_pwdp;
}

// A user made for one test and removed at its end.
struct TScratchUser
{
    // Removing first clears a user left over from an earlier run, so each test starts without it.
    explicit TScratchUser(std::string AName) : Name(std::move(AName)) { Remove(); }
    ~TScratchUser() { Remove(); }
    // Also deletes the home folder. Output and failure are ignored, as the user may not exist.
    void Remove() const { RunCapture("userdel -r '" + Name + "' >/dev/null 2>&1"); }
    std::string Name;
};

class FixtureUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Making users and reading shadow entries needs root.
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can make users";
    }
};

TEST_F(FixtureUser, PasswordIsSetAgainOnEveryStart)
{
    // Each run gives the fixture user the fixture's password, even if it was changed in between.
    TScratchUser user("orvanel-fx-probe");
    std::string error;
    ASSERT_TRUE(PrepareFixtureUser(user.Name, "first-pw-1", error)) << error;
    EXPECT_TRUE(SystemPasswordIs(user.Name, "first-pw-1"));
    // Someone changed it since: the next start puts the fixture's password back.
    int status = -1;
    // chpasswd sets a different password, standing for a change made outside the tests.
    RunCapture("echo '" + user.Name + ":changed-pw-2' | chpasswd", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(PrepareFixtureUser(user.Name, "first-pw-1", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(SystemPasswordIs(user.Name, "first-pw-1"));
}

// A user that already exists and was not made by the fixture is refused, and its password is left
// unchanged.
TEST_F(FixtureUser, LeavesAUserItDidNotMakeAlone)
{
    TScratchUser user("orvanel-fx-other");
    int status = -1;
    // -M creates no home folder, and the user gets its own password.
    RunCapture("useradd -M -s /bin/sh orvanel-fx-other && echo 'orvanel-fx-other:theirs-pw-3' | chpasswd", &status);
    ASSERT_EQ(status, 0);
    std::string error;
    EXPECT_FALSE(PrepareFixtureUser(user.Name, "first-pw-1", error));
    EXPECT_EQ(error, "the user orvanel-fx-other exists on this machine but was not made by the test fixture");
    EXPECT_TRUE(SystemPasswordIs(user.Name, "theirs-pw-3"));
}

// The shared server's user must log in with the password the server reports.
TEST_F(FixtureUser, SharedServerLogsInWithItsPassword)
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        GTEST_SKIP() << error;
    EXPECT_EQ(server->User(), "orvanel-fixture");
    EXPECT_TRUE(SystemPasswordIs(server->User(), server->Password()));
}

} // namespace
