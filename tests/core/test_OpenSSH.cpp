// Working the way OpenSSH users work: ssh-agent, keyboard-interactive logins, known_hosts and ~/.ssh/config.
#include "core/base/uBase64.h"
#include "core/config/uAppConfig.h"
#include "core/openssh/uKnownHosts.h"
#include "core/openssh/uSSHAuthMethods.h"
#include "core/openssh/uSSHConfigFile.h"
#include "core/ssh/uSSHManager.h"
#include "core/ssh/uSSHSession.h"

#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Readable failure messages for the ~/.ssh/config tables.
void PrintTo(const TSSHConfigHost& AHost, std::ostream* AOut)
{
    *AOut << "{" << AHost.Alias << ", " << AHost.HostName << ", " << AHost.Port << ", user " << AHost.User << ", key "
          << AHost.IdentityFile << ", others [";
    // Each further identity file is followed by a space, so a non-empty list prints with one
    // trailing space before the closing bracket.
    for (const auto& f : AHost.OtherIdentityFiles)
        *AOut << f << " ";
    *AOut << "], jump " << AHost.ProxyJump << ", command " << AHost.ProxyCommand << "}";
}

namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class TEnvVar
{
public:
    // Saves the current value before changing anything. A null AValue removes the variable instead
    // of setting it to an empty string. FName keeps the caller's pointer, not a copy, so the name
    // must live as long as this object does; the literals passed here do.
    TEnvVar(const char* AName, const char* AValue) : FName(AName)
    {
        // getenv's text is copied into FOld at once, because the setenv or unsetenv below may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(AName))
            FOld = old;
        // A conditional expression used only for its side effect: set and overwrite when a value
        // is given, otherwise remove.
        AValue ? ::setenv(AName, AValue, 1) : ::unsetenv(AName);
    }
    // Runs at scope exit. A variable that had no value before the test is removed again rather
    // than left set to the test's value.
    ~TEnvVar() { FOld ? ::setenv(FName, FOld->c_str(), 1) : ::unsetenv(FName); }

private:
    // Points at the caller's string; used again in the destructor.
    const char* FName;
    // Empty when the variable did not exist, which the destructor reads as "unset it".
    std::optional<std::string> FOld;
};

// Fills the placeholders of a file template: SERVERKEY (the fixture server's host key), OTHERKEY (another
// ed25519 key), RSAKEY (an RSA key) and PORTNAME ("[127.0.0.1]:port" of the fixture server).
std::string FillKnownHosts(std::string AText, const std::map<std::string, std::string>& AValues)
{
    for (const auto& [name, value] : AValues)
        for (size_t at = AText.find(name); at != std::string::npos; at = AText.find(name, at + value.size()))
            AText.replace(at, name.size(), value);
    return AText;
}

// ---- Keyboard-interactive answers

struct TPromptCase
{
    // Test name shown by gtest; one case also uses it to choose an empty saved password.
    const char* Name;
    // The questions of one keyboard-interactive round, in the server's order.
    std::vector<TSSHPrompt> Prompts;
    // Whether the saved password was already sent once in this login. AnswerPrompts takes it by
    // reference and may change it.
    bool PasswordUsedBefore;
    std::optional<std::string> UserAnswer; // what the user types; nullopt: no one to ask, or cancelled
    // The return value AnswerPrompts is expected to give.
    bool Ok;
    // Expected answers, one entry per prompt and in prompt order, including empty entries when the
    // round fails.
    std::vector<std::string> Answers;
    std::vector<std::string> Asked; // the questions that reached the user
    // The text expected in AnswerPrompts' unanswered out-parameter: empty on success, otherwise
    // the question no one answered.
    std::string Unanswered;
};

// Parameterised fixture with no state of its own; each row of the table below runs the test once.
class PromptAnswers : public ::testing::TestWithParam<TPromptCase>
{
};

// The callback records every question that reaches it and answers with UserAnswer, or refuses when
// there is none. The test then compares four things with the case: the return value, the answers,
// the recorded questions and the unanswered text.
TEST_P(PromptAnswers, PasswordFromProfileOthersFromUser)
{
    // A reference into gtest's parameter storage, which lives for the whole test.
    const auto& c = GetParam();
    // Filled only by the callback, so it lists exactly the questions AnswerPrompts passed to the
    // user.
    std::vector<std::string> asked;
    // Captures c and asked by reference. Returning false is how the user cancels or how no one
    // answers.
    TSSHPromptFunc ask = [&](const TSSHPrompt& APrompt, std::string& AAnswer) {
        asked.push_back(APrompt.Text);
        if (!c.UserAnswer)
            return false;
        AAnswer = *c.UserAnswer;
        return true;
    };
    // A copy of the case flag, because AnswerPrompts may update it through the reference.
    bool used = c.PasswordUsedBefore;
    std::vector<std::string> answers;
    // Starts as "stale" so the test proves AnswerPrompts overwrites the out-parameter, clearing it
    // to empty on success.
    std::string unanswered = "stale";
    // Only the NoSavedPasswordAsksUser case runs with an empty saved password. It checks that an
    // empty password is never sent as an answer and the question goes to the user instead.
    const std::string password = std::string(c.Name) == "NoSavedPasswordAsksUser" ? "" : "s3cret";
    // Arguments in order: questions, saved password, used flag, user callback, answers out,
    // unanswered out.
    EXPECT_EQ(AnswerPrompts(c.Prompts, password, used, ask, answers, unanswered), c.Ok);
    EXPECT_EQ(answers, c.Answers);
    EXPECT_EQ(asked, c.Asked);
    EXPECT_EQ(unanswered, c.Unanswered);
}

// Columns: Name, Prompts, PasswordUsedBefore, UserAnswer, Ok, Answers, Asked, Unanswered. Trace of
// PasswordThenCode: "Password: " gets the saved "s3cret" without asking, the code question goes to
// the user, who types "654321". The answers are then {"s3cret", "654321"}, and only the code
// question is in Asked. In CancelledLeavesNoAnswers both answers come back empty once the token is
// refused.
INSTANTIATE_TEST_SUITE_P(
    OpenSSH, PromptAnswers,
    ::testing::ValuesIn(std::vector<TPromptCase>{
        {"PamPassword", {{"", "", "Password: ", false}}, false, std::nullopt, true, {"s3cret"}, {}, ""},
        {"UsersPassword", {{"", "", "orvtest's Password:", false}}, false, std::nullopt, true, {"s3cret"}, {}, ""},
        {"OneTimeCode",
         {{"", "", "Verification code: ", false}},
         false,
         "123456",
         true,
         {"123456"},
         {"Verification code: "},
         ""},
        {"PasswordThenCode",
         {{"", "", "Password: ", false}, {"", "", "Verification code: ", true}},
         false,
         "654321",
         true,
         {"s3cret", "654321"},
         {"Verification code: "},
         ""},
        // A second password question means the first answer was wrong: the saved password is not sent again.
        {"PasswordAskedAgainGoesToUser",
         {{"", "", "Password: ", false}},
         true,
         "typed",
         true,
         {"typed"},
         {"Password: "},
         ""},
        // Changing an expired password: never answer a new password with the old one.
        {"NewPasswordGoesToUser",
         {{"", "", "New password: ", false}},
         false,
         "n3w",
         true,
         {"n3w"},
         {"New password: "},
         ""},
        {"EchoedQuestionGoesToUser",
         {{"", "", "Password hint (shown): ", true}},
         false,
         "blue",
         true,
         {"blue"},
         {"Password hint (shown): "},
         ""},
        {"CancelledLeavesNoAnswers",
         {{"", "", "Password: ", false}, {"", "", "Token: ", false}},
         false,
         std::nullopt,
         false,
         {"", ""},
         {"Token: "},
         "Token: "},
        {"NoQuestions", {}, false, std::nullopt, true, {}, {}, ""},
        {"NoSavedPasswordAsksUser",
         {{"", "", "Password: ", false}},
         false,
         "typed",
         true,
         {"typed"},
         {"Password: "},
         ""},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A null callback means no one can be asked. A question the saved password must not answer then
// fails the round, its text lands in unanswered, and answers still holds one empty entry per
// prompt.
TEST(OpenSSH, NoUserToAskFailsOnOtherQuestions)
{
    // Not read afterwards; AnswerPrompts needs a modifiable flag.
    bool used = false;
    std::vector<std::string> answers;
    std::string unanswered;
    EXPECT_FALSE(AnswerPrompts({{"", "", "Token: ", false}}, "pw", used, nullptr, answers, unanswered));
    EXPECT_EQ(unanswered, "Token: ");
    EXPECT_EQ(answers, std::vector<std::string>{""});
}

// Method names are matched whole within the comma-separated list. So "passwords" does not offer
// "password", and an empty list offers nothing.
TEST(OpenSSH, MethodListLookup)
{
    EXPECT_TRUE(OffersMethod("publickey,keyboard-interactive", "keyboard-interactive"));
    EXPECT_TRUE(OffersMethod("password", "password"));
    EXPECT_FALSE(OffersMethod("publickey,keyboard-interactive", "password"));
    EXPECT_FALSE(OffersMethod("passwords", "password"));
    EXPECT_FALSE(OffersMethod("", "password"));
}

// Port 22 gives the bare name, any other port the bracketed "[host]:port" form. The HOME override
// then shows both default paths derived from it. TEnvVar puts HOME back when the test ends.
TEST(OpenSSH, KnownHostsNames)
{
    EXPECT_EQ(KnownHostsName("example.org", 22), "example.org");
    EXPECT_EQ(KnownHostsName("127.0.0.1", 2222), "[127.0.0.1]:2222");
    // The folder serves as a home directory, so the paths can be compared without touching the
    // real one.
    TTempFolder home;
    TEnvVar env("HOME", home.Path().c_str());
    EXPECT_EQ(DefaultKnownHostsFile(), home.Path() + "/.ssh/known_hosts");
    EXPECT_EQ(SSHConfigFileIn(UserHomeDir()), home.Path() + "/.ssh/config");
}

// One line of text for each lookup outcome. No line at all (an empty string) for a host that is
// not listed or a lookup that did not run, so callers can skip printing on empty.
TEST(OpenSSH, KnownHostsOutputLines)
{
    const std::string fp = "SHA256:abc", file = "/home/u/.ssh/known_hosts";
    EXPECT_EQ(KnownHostsOutLine(khMatch, fp, file),
              "# Host key SHA256:abc is listed for this host in /home/u/.ssh/known_hosts: trusted without asking.");
    EXPECT_EQ(KnownHostsOutLine(khMismatch, fp, file),
              "# WARNING: host key SHA256:abc differs from the key /home/u/.ssh/known_hosts lists for this host: the "
              "key has changed, or someone is in the middle.");
    EXPECT_EQ(KnownHostsOutLine(khRevoked, fp, file),
              "# WARNING: host key SHA256:abc is marked as revoked in /home/u/.ssh/known_hosts.");
    EXPECT_EQ(KnownHostsOutLine(khNotFound, fp, file), "");
    EXPECT_EQ(KnownHostsOutLine(khNotChecked, fp, file), "");
}

// ---- ~/.ssh/config

class SSHConfig : public ::testing::Test
{
protected:
    // Runs before every test: gives the temporary home its .ssh folder with owner-only
    // permissions. The result is not checked; a later failure to write would show it.
    void SetUp() override { ::mkdir(FHome.File(".ssh").c_str(), 0700); }
    // Absolute path of a file under the temporary ~/.ssh, the form the parser reports in keys and
    // warnings.
    std::string Ssh(const std::string& AName) const { return FHome.File(".ssh/" + AName); }
    // Writes relative to the temporary home; subfolders must exist first.
    void WriteSsh(const std::string& AName, const std::string& AText) const { FHome.Write(".ssh/" + AName, AText); }

    // Temporary folder used as the home directory and passed to ParseSSHConfigFile as such, so "~"
    // and relative Includes resolve inside it.
    TTempFolder FHome;
};

TEST_F(SSHConfig, HostsWithIncludesWildcardsAndFirstValueWins)
{
    // What `ssh -G` reports for each of these names with the same files is what the import must see.
    ::mkdir(Ssh("config.d").c_str(), 0700);
    WriteSsh("config", "# personal hosts\n"
                       "Include config.d/*.conf\n"
                       "IdentityFile ~/.ssh/id_global\n"
                       "\n"
                       "Host web web.example.org\n"
                       "    HostName 192.0.2.10\n"
                       "    User deploy\n"
                       "    Port 2222\n"
                       "\n"
                       "Host db  # the database\n"
                       "    HostName=%h.internal\n"
                       "    Port = 5022\n"
                       "    Include db.conf\n"
                       "    IdentityFile \"~/.ssh/keys/db key\"\n"
                       "\n"
                       "Host *.corp !secret.corp\n"
                       "    User corpuser\n"
                       "    IdentityFile %d/.ssh/corp_%r\n"
                       "Host * \n"
                       "    User everyone\n"
                       "    Port 2200\n"
                       "Host *\n"
                       "    Port 1\n"
                       "Match host web\n"
                       "    User frommatch\n"
                       "Host late\n"
                       "    Port notaport\n");
    // Included files are read in name order; a Host line there starts a block of its own.
    WriteSsh(
        "config.d/a.conf",
        "Host alpha.corp\n  hostname 10.0.0.1\n  IdentityFile ~/.ssh/alpha\nHOST secret.corp web\n  user shadow\n");
    // Quotes around a Host pattern are removed: the alias is quoted.corp, port 2022, user from
    // Host *.corp.
    WriteSsh("config.d/b.conf", "Host \"quoted.corp\"\n  Port 2022\n");
    // Not matched by *.conf, so "never" must not appear in the result.
    WriteSsh("config.d/ignored.txt", "Host never\n");
    // Included inside "Host db": it applies to db alone, and its own hosts can never be reached.
    WriteSsh("db.conf", "User dbadmin\nHost unreachable\n  Port 3\n");

    // Output parameters; the parser fills them.
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    // The return value covers reading the top file; bad lines only add warnings.
    ASSERT_TRUE(ParseSSHConfigFile(Ssh("config"), FHome.Path(), hosts, warnings, error)) << error;
    EXPECT_EQ(error, "");
    const std::string global = Ssh("id_global");
    // Fields in order: Alias, HostName, Port, User, IdentityFile, OtherIdentityFiles, ProxyJump,
    // ProxyCommand. db shows "HostName=%h.internal" expanding to db.internal, "Port = 5022" with
    // spaces around the equals sign, the User taken from db.conf, and a quoted key path that keeps
    // its space.
    const std::vector<TSSHConfigHost> expected = {
        {"alpha.corp", "10.0.0.1", 2200, "corpuser", Ssh("alpha"), {global, Ssh("corp_corpuser")}, "", ""},
        {"secret.corp", "secret.corp", 2200, "shadow", global, {}, "", ""},
        {"web", "192.0.2.10", 2222, "shadow", global, {}, "", ""},
        {"quoted.corp", "quoted.corp", 2022, "corpuser", global, {Ssh("corp_corpuser")}, "", ""},
        {"web.example.org", "192.0.2.10", 2222, "deploy", global, {}, "", ""},
        {"db", "db.internal", 5022, "dbadmin", global, {Ssh("keys/db key")}, "", ""},
        {"late", "late", 2200, "everyone", global, {}, "", ""},
    };
    // Whole-vector comparison; PrintTo above makes a difference readable.
    EXPECT_EQ(hosts, expected);
    // The bad port line is skipped, not fatal, so late falls back to 2200 from Host *.
    EXPECT_EQ(warnings, std::vector<std::string>{Ssh("config") + " line 27: \"notaport\" is not a port number; the "
                                                                 "line is skipped"});
}

TEST_F(SSHConfig, TokensInIdentityFileAndHostSpecificKeys)
{
    // %h is the HostName (git.example.org), %r the user, %p the port (22 by default), and %% a
    // literal percent sign. The first IdentityFile becomes the key and the second goes to the
    // other files.
    WriteSsh("config", "Host git\n"
                       "  HostName git.example.org\n"
                       "  User git\n"
                       "  IdentityFile ~/.ssh/%h_%r_%p_100%%\n"
                       "  IdentityFile ~/.ssh/second\n"
                       "Host plain\n");
    // Output parameters for the parse.
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ParseSSHConfigFile(Ssh("config"), FHome.Path(), hosts, warnings, error)) << error;
    ASSERT_EQ(hosts.size(), 2u);
    // Trace: ~/.ssh/%h_%r_%p_100%% -> ~/.ssh/git.example.org_git_22_100%, with ~ taken from the
    // temporary home.
    EXPECT_EQ(hosts[0].IdentityFile, Ssh("git.example.org_git_22_100%"));
    // A Host with no options: HostName falls back to the alias, port 22, empty user and no key,
    // since this file sets no global IdentityFile.
    EXPECT_EQ(hosts[1], (TSSHConfigHost{"plain", "plain", 22, "", "", {}, "", ""}));
    // Tokens and a second IdentityFile are not warned about.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SSHConfig, IncludeLoopStopsAndBadLinesAreReported)
{
    WriteSsh("config", "Include config\nHost one\n  HostName 'unbalanced\n");
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    // Warnings do not make the parse fail.
    ASSERT_TRUE(ParseSSHConfigFile(Ssh("config"), FHome.Path(), hosts, warnings, error)) << error;
    // The file includes itself: sixteen levels deep, then ssh's limit stops it.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(), Ssh("config") + " line 1: Include nested too deeply; skipped");
    // The bad HostName line is skipped, so host "one" keeps its alias as HostName.
    EXPECT_EQ(warnings.back(), Ssh("config") + " line 3: unbalanced quotes; the line is skipped");
    // However many times the file is read through the loop, host one appears once.
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0], (TSSHConfigHost{"one", "one", 22, "", "", {}, "", ""}));
}

TEST_F(SSHConfig, MissingFileIsAnError)
{
    // Pre-filled so the test proves the output is cleared on failure, not left with old entries.
    std::vector<TSSHConfigHost> hosts{{"x", "x", 22, "", "", {}, "", ""}};
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_FALSE(ParseSSHConfigFile(Ssh("config"), FHome.Path(), hosts, warnings, error));
    // rfind with position 0 is a prefix check. The error starts with "Cannot read <path>: "
    // followed by a reason.
    EXPECT_EQ(error.rfind("Cannot read " + Ssh("config") + ": ", 0), 0u) << error;
    EXPECT_TRUE(hosts.empty());
}

// ---- ~/.ssh/config read as `ssh -G` reads it

// The profile the OpenSSH client's reading of AFile gives for AAlias: host name, port, user and proxy from
// `ssh -G`; the key files, with their tokens expanded, from `ssh -v` (a ProxyCommand that ends at once keeps it
// off the network).
TSSHConfigHost OpenSshProfile(const std::string& AFile, const std::string& AAlias)
{
    // Fields ssh prints nothing for keep their default values.
    TSSHConfigHost host;
    host.Alias = AAlias;
    // ssh -G prints the resolved configuration as lowercase "key value" lines without connecting;
    // stderr is thrown away.
    std::string out = RunCapture("ssh -G -F " + ShellQuote(AFile) + " " + ShellQuote(AAlias) + " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        // A line with no space gives the whole line as the key and an empty value.
        const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "hostname")
            host.HostName = value;
        else if (key == "port")
            host.Port = std::stoi(value);
        else if (key == "user")
            host.User = value;
        else if (key == "proxyjump")
            host.ProxyJump = value;
        else if (key == "proxycommand")
            host.ProxyCommand = value;
    }
    // Second run, for the key files. ProxyCommand=true replaces any network connection,
    // BatchMode=yes stops any question, and stdin comes from /dev/null. The -v debug lines go to
    // stderr, which is merged into the captured output.
    out = RunCapture("ssh -v -F " + ShellQuote(AFile) + " -o ProxyCommand=true -o BatchMode=yes " + ShellQuote(AAlias) +
                     " true </dev/null 2>&1");
    // "identity file PATH type N", each followed by its "-cert" twin. The mark is looked for anywhere in the
    // line: the proxy command shares the pipe and may write part of a line just before it.
    std::vector<std::string> files;
    // Parallel to files: whether each listed path exists on disk.
    std::vector<bool> exists;
    std::istringstream debug(out);
    // Searched for, not matched at the start of the line, for the reason given above.
    const std::string mark = "debug1: identity file ";
    // Counts only the marked lines, because the || stops before index++ on lines without the mark.
    int index = 0;
    while (std::getline(debug, line)) {
        const size_t at = line.find(mark);
        // Keeps the 1st, 3rd, 5th... marked lines and skips each following "-cert" line.
        if (at == std::string::npos || index++ % 2 != 0)
            continue;
        // The path is the text between the mark and the last " type ", so a path containing spaces
        // stays whole.
        const size_t start = at + mark.size(), type = line.rfind(" type ");
        files.push_back(line.substr(start, type - start));
        // The profile takes the first file that exists (ssh tries each in turn).
        exists.push_back(::access(files.back().c_str(), F_OK) == 0);
    }
    // First existing file; when none exists, index 0, the first listed file, is taken. Example for
    // FirstIdentityFileThatExists, if ssh lists missing, present, third and fallback_git: exists
    // is {no, yes, no, no}, at is 1, IdentityFile is present, and the others are missing, third
    // and fallback_git in that order.
    auto chosen = std::find(exists.begin(), exists.end(), true);
    size_t at = chosen == exists.end() ? 0 : static_cast<size_t>(chosen - exists.begin());
    // With no files listed, both key fields stay empty.
    if (!files.empty()) {
        host.IdentityFile = files[at];
        // Removing the chosen file keeps the rest in ssh's order, the same order the parser uses
        // for OtherIdentityFiles.
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(at));
        host.OtherIdentityFiles = files;
    }
    return host;
}

struct TSshGCase
{
    // Test name shown by gtest.
    const char* Name;
    // Keys are paths relative to the temporary folder; at most one folder level is created per
    // file.
    std::map<std::string, std::string> Files; // "config" is read; DIR stands for the folder of the files
    // The hosts compared with ssh; other hosts of the file are not checked.
    std::vector<std::string> Aliases;
    // Created with dummy content, since only their existence changes which key ssh picks.
    std::vector<std::string> Existing; // key files to create in the folder
};

// Parameterised fixture with no state of its own.
class SshGProfiles : public ::testing::TestWithParam<TSshGCase>
{
};

TEST_P(SshGProfiles, SameAsSshG)
{
    // The current row of the SshGProfiles table.
    const auto& c = GetParam();
    TTempFolder dir;
    // DIR is replaced through FillKnownHosts, used here as a general placeholder filler, so
    // absolute Include and key paths point into this folder.
    for (const auto& [name, text] : c.Files) {
        // Files in a subfolder such as conf.d/a.conf need that folder first.
        const auto slash = name.rfind('/');
        if (slash != std::string::npos)
            ::mkdir(dir.File(name.substr(0, slash)).c_str(), 0700);
        dir.Write(name, FillKnownHosts(text, {{"DIR", dir.Path()}}));
    }
    // Only existence matters, so the key files hold dummy text.
    for (const auto& name : c.Existing)
        dir.Write(name, "key\n");
    // ssh finds ~, %d and relative Includes in the home folder of the password database.
    const passwd* pw = ::getpwuid(::getuid());
    // Without an entry there is no home to give the parser.
    ASSERT_NE(pw, nullptr);
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    // ssh is given the same file through -F, so both read identical input.
    ASSERT_TRUE(ParseSSHConfigFile(dir.File("config"), pw->pw_dir, hosts, warnings, error)) << error;
    for (const auto& alias : c.Aliases) {
        // Looks each alias up by name, not by position.
        auto found = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.Alias == alias; });
        ASSERT_NE(found, hosts.end()) << alias << " not listed";
        TSSHConfigHost ours = *found;
        // The parser leaves User empty when the file sets none, while ssh -G prints the local
        // user. It is filled in before comparing.
        if (ours.User.empty())
            ours.User = LocalUserName();
        EXPECT_EQ(ours, OpenSshProfile(dir.File("config"), alias)) << alias;
    }
}

// Appended to every case: each host gets at least one configured key, so the key list ssh prints
// comes from configured files. %n is the alias as typed.
const std::string FallbackKey = "Host *\n  IdentityFile DIR/fallback_%n\n";

// Example MatchHostSetsUserAndPort: Match host tests the HostName after Host mail set it,
// mail.example.test. So User corpuser and Port 2200 apply, and the later "User fallback" loses
// because the first value wins. In MatchExecIsSkipped ssh runs "false", which fails, so both
// readers leave that block out.
INSTANTIATE_TEST_SUITE_P(
    OpenSSH, SshGProfiles,
    ::testing::ValuesIn(std::vector<TSshGCase>{
        {"MatchHostSetsUserAndPort",
         {{"config", "Host mail\n  HostName mail.example.test\n"
                     "Match host mail.example.test\n  User corpuser\n  Port 2200\n"
                     "Host *\n  User fallback\n" +
                         FallbackKey}},
         {"mail"},
         {}},
        {"MatchOriginalHostUserLocalUser",
         {{"config", "Host web1 web2\n  HostName %h.example.test\nHost web1\n  User deploy\n"
                     "Match originalhost web* user deploy\n  Port 1111\n"
                     "Match originalhost WEB2 localuser *\n  Port 2222\n"
                     "Match !user deploy\n  User other\n" +
                         FallbackKey}},
         {"web1", "web2"},
         {}},
        {"HostPatternsCountLetterCase",
         {{"config", "Host build-*\n  User builder\n  Port 2022\nHost Build-Server build-box\n" + FallbackKey}},
         {"Build-Server", "build-box"},
         {}},
        {"FirstIdentityFileThatExists",
         {{"config", "Host git\n  IdentityFile DIR/missing\n  IdentityFile DIR/present\n  IdentityFile DIR/third\n" +
                         FallbackKey}},
         {"git"},
         {"present"}},
        {"NoIdentityFileExists",
         {{"config", "Host git\n  IdentityFile DIR/missing\n  IdentityFile DIR/gone\n" + FallbackKey}},
         {"git"},
         {}},
        {"ProxyJumpAndProxyCommand",
         {{"config", "Host inner\n  HostName 10.1.2.3\n  ProxyJump bastion\nHost legacy\n  ProxyCommand nc -X "
                     "connect %h %p\nHost bastion\n  HostName bastion.example.test\n" +
                         FallbackKey}},
         {"inner", "legacy", "bastion"},
         {}},
        {"IncludeWithGlobs",
         {{"config", "Include DIR/conf.d/*.conf\nHost main\n  Port 2000\n" + FallbackKey},
          {"conf.d/a.conf", "Host alpha main\n  User alphauser\n  HostName alpha.example.test\n"},
          {"conf.d/b.conf", "Host beta\n  Port 2002\nHost *\n  User betadefault\n"},
          {"conf.d/ignored.txt", "Host never\n"}},
         {"alpha", "beta", "main"},
         {}},
        {"IncludeInsideHost",
         {{"config", "Host db\n  Include DIR/db.conf\n  Port 5022\nHost other\n" + FallbackKey},
          {"db.conf", "User dbadmin\nHost inner\n  Port 3\n"}},
         {"db", "other"},
         {}},
        {"KeyValueAndQuotes",
         {{"config", "Host=kv\n  HostName=kv.example.test\n  Port = 2201\n  User \"quoted\"\n"
                     "  IdentityFile \"DIR/with space\"\n" +
                         FallbackKey}},
         {"kv"},
         {}},
        {"Tokens",
         {{"config", "Host tok\n  HostName %h.example.test\n  User tokuser\n  Port 2299\n"
                     "  IdentityFile DIR/%h_%p_%r_%u_%n\n  IdentityFile %d/.ssh/tok_%n_%%\n" +
                         FallbackKey}},
         {"tok"},
         {}},
        {"MatchFinalAndCanonical",
         {{"config", "Host fin\n  HostName Fin.Example.Test\nMatch final host fin.example.test\n  User finaluser\n"
                     "Match canonical\n  Port 2345\nHost fin.example.test\n  IdentityFile DIR/final_%h\n" +
                         FallbackKey}},
         {"fin"},
         {}},
        {"MatchAllAndNegatedHost",
         {{"config", "Host *.corp !secret.corp\n  User corpuser\nHost app.corp secret.corp\nMatch all\n  Port 2400\n" +
                         FallbackKey}},
         {"app.corp", "secret.corp"},
         {}},
        {"MatchExecIsSkipped",
         {{"config", "Host ex\nMatch exec \"false\"\n  User fromexec\nMatch host ex\n  Port 2022\n" + FallbackKey}},
         {"ex"},
         {}},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A block whose Match needs a command (exec, negated or not) or an unknown criterion is skipped
// whole, with a warning naming its line. So neither Port 3 nor Port 4 applies, and only the last
// block sets User fine.
TEST_F(SSHConfig, SkippedMatchBlocksAreReportedWithTheirLine)
{
    // Lines: 1 Host a, 2 Match exec, 4 Match tagged, 6 Match !exec, 8 Match host a.
    WriteSsh("config", "Host a\nMatch exec \"test -e /\"\n  User fromexec\nMatch tagged x\n  Port 3\n"
                       "Match !exec true host a\n  Port 4\nMatch host a\n  User fine\n");
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ParseSSHConfigFile(Ssh("config"), FHome.Path(), hosts, warnings, error)) << error;
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  Ssh("config") + " line 2: Match exec would run a command; the block is skipped",
                  Ssh("config") + " line 4: Match criterion \"tagged\" is not supported; the block is skipped",
                  Ssh("config") + " line 6: Match exec would run a command; the block is skipped",
              }));
    // Port stays 22 because both blocks that set a port were skipped.
    EXPECT_EQ(hosts, (std::vector<TSSHConfigHost>{{"a", "a", 22, "fine", "", {}, "", ""}}));
}

// A hostile config cannot hang or blow up the import: a device that never ends is not read, and a file that
// includes itself twice stops growing at a bound.
TEST_F(SSHConfig, EndlessIncludesAreSkippedWithAWarning)
{
    std::string twice = "Host a\n  User fine\n";
    twice += std::string(200000, '#') + "\nInclude " + Ssh("self") + " " + Ssh("self") + "\n";
    WriteSsh("self", twice);
    WriteSsh("config", "Include /dev/zero\nInclude " + Ssh("self") + "\n");
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ParseSSHConfigFile(Ssh("config"), FHome.Path(), hosts, warnings, error)) << error;
    // Both warnings below are required; other warnings may come in between.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(), Ssh("config") +
                                    " line 1: Include of /dev/zero skipped (not a regular file, or the included files "
                                    "grow too large)");
    EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                           [&](const std::string& W) { return W.rfind(Ssh("self") + " line 4: Include of", 0) == 0; }),
              warnings.end());
    // Host a is still listed exactly once, with its user.
    EXPECT_EQ(hosts, (std::vector<TSSHConfigHost>{{"a", "a", 22, "fine", "", {}, "", ""}}));
}

TEST(SSHConfigImport, AddsProfilesAndSkipsTakenNames)
{
    // Holds one existing profile named db, so import has a name collision.
    TAppConfig config;
    // Only the name is set; the import compares names alone.
    config.AddConnection()->Name = "db";
    // Imported in order: web is new, db is already taken, jump is new, and the second web repeats
    // a name just imported.
    std::vector<TSSHConfigHost> hosts = {
        {"web", "192.0.2.10", 2222, "deploy", "/home/u/.ssh/id_web", {}, "", ""},
        {"db", "db.internal", 5022, "", "", {}, "", ""},
        {"jump", "jump.example.org", 22, "", "", {}, "", ""},
        {"web", "other", 22, "", "", {}, "", ""},
    };
    std::vector<std::string> skipped;
    // The return is the number of profiles added, here web and jump. Skipped names follow the
    // input order: db first, then the second web.
    EXPECT_EQ(ImportSSHConfigHosts(config, hosts, "localme", skipped), 2);
    EXPECT_EQ(skipped, (std::vector<std::string>{"db", "web"}));
    // The existing db is index 0, then the two imports in input order.
    ASSERT_EQ(config.GetConnectionCount(), 3);
    const auto* web = config.GetConnection(1);
    EXPECT_EQ(web->Name, "web");
    EXPECT_EQ(web->Host, "192.0.2.10");
    EXPECT_EQ(web->Port, 2222);
    EXPECT_EQ(web->User, "deploy");
    // A host with a key file becomes a key profile; one without (jump) becomes an agent profile
    // with no key.
    EXPECT_EQ(web->Auth, akKey);
    EXPECT_EQ(web->PrivateKey, "/home/u/.ssh/id_web");
    const auto* jump = config.GetConnection(2);
    // No user in the host entry, so the user name passed to ImportSSHConfigHosts is used.
    EXPECT_EQ(jump->User, "localme");
    EXPECT_EQ(jump->Auth, akAgent);
    EXPECT_EQ(jump->PrivateKey, "");
    // Each imported profile gets a 36-character id.
    EXPECT_EQ(jump->Id.size(), 36u);
}

// ---- ProxyJump imported as jump hosts, checked against what `ssh -G` makes of the same file

struct TJumpImportCase
{
    // Test name shown by gtest.
    const char* Name;
    // The whole config file text; only "inner" is imported, and its jump hosts come with it.
    std::string Config; // the host imported is "inner"
};

// Parameterised fixture with no state of its own.
class SshGJumpImport : public ::testing::TestWithParam<TJumpImportCase>
{
};

// getline splits on commas: empty text gives no parts, a trailing comma adds no empty part, and
// "a,,b" gives an empty middle part.
std::vector<std::string> SplitCommas(const std::string& AText)
{
    // Parts in the order they appear.
    std::vector<std::string> parts;
    std::istringstream in(AText);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

// Builds the hop list ssh itself reports, then checks that importing inner creates the same chain
// with the same endpoints.
TEST_P(SshGJumpImport, JumpHostsAreTheOnesSshGNames)
{
    TTempFolder dir;
    // No DIR placeholder here; the config is written as it stands.
    dir.Write("config", GetParam().Config);
    // The home from the password database, as in SshGProfiles.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ParseSSHConfigFile(dir.File("config"), pw->pw_dir, hosts, warnings, error)) << error;
    auto inFile = [&](const std::string& AAlias) {
        return std::find_if(hosts.begin(), hosts.end(), [&](const auto& H) { return H.Alias == AAlias; });
    };
    ASSERT_NE(inFile("inner"), hosts.end());

    // The chain ssh would take: inner's ProxyJump list, and while it is one host of the file, that host's own.
    std::vector<std::string> expected{"inner"};
    // ssh -G prints no proxyjump line when there is none, which leaves this empty.
    std::string jump = OpenSshProfile(dir.File("config"), "inner").ProxyJump;
    // "none" means no jump at all, so the None case expects only inner.
    while (!jump.empty() && jump != "none") {
        const std::vector<std::string> hops = SplitCommas(jump);
        // Hops are put in front, so the list runs from the first hop to inner. Trace of
        // JumpHostWithItsOwn: mid gives {mid, inner}; mid is a single hop and a host of the file,
        // so its own ProxyJump outer gives {outer, mid, inner}. outer has none, so the loop stops.
        expected.insert(expected.begin(), hops.begin(), hops.end());
        jump = hops.size() == 1 && inFile(hops[0]) != hosts.end()
                   ? OpenSshProfile(dir.File("config"), hops[0]).ProxyJump
                   : std::string();
    }

    TAppConfig config;
    std::vector<std::string> skipped;
    // One profile for inner plus one for each hop, so the count equals the chain length. The
    // parsed hosts are passed too, so hops that are Hosts of the file are resolved from it.
    EXPECT_EQ(ImportSSHConfigHosts(config, {*inFile("inner")}, LocalUserName(), skipped, hosts),
              static_cast<int>(expected.size()));
    std::vector<const TSSHConnection*> chain;
    // The chain runs from the first hop to the target itself, in the same order as expected.
    ASSERT_TRUE(config.JumpChain(*config.GetConnection(0), chain, error)) << error;
    std::vector<std::string> names;
    for (const TSSHConnection* hop : chain)
        names.push_back(hop->Name);
    EXPECT_EQ(names, expected);
    // Each jump host reaches the address, port and user ssh -G gives for it ("user@host:port" as ssh:// form).
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const std::string name = chain[i]->Name;
        const TSSHConfigHost want =
            OpenSshProfile(dir.File("config"), inFile(name) != hosts.end() ? name : "ssh://" + name);
        EXPECT_EQ(chain[i]->Host, want.HostName) << name;
        EXPECT_EQ(chain[i]->Port, want.Port) << name;
        // ssh -G prints the local user when none is given, the same name passed to the import.
        EXPECT_EQ(chain[i]->User, want.User) << name;
    }
}

// Each row covers one form of ProxyJump: a Host of the file, user@host:port, a bare host, a list
// of two, a jump host with its own jump, and none.
INSTANTIATE_TEST_SUITE_P(
    OpenSSH, SshGJumpImport,
    ::testing::ValuesIn(std::vector<TJumpImportCase>{
        {"HostOfTheFile", "Host inner\n  HostName 10.1.2.3\n  ProxyJump bastion\n"
                          "Host bastion\n  HostName bastion.example.org\n  Port 2201\n  User ops\n"},
        {"UserHostPort", "Host inner\n  HostName 10.1.2.3\n  ProxyJump admin@gw.example.org:2222\n"},
        {"HostOnly", "Host inner\n  ProxyJump gw.example.org\n"},
        {"ListOfTwo",
         "Host inner\n  ProxyJump a,deploy@b.example.org:2022\nHost a\n  HostName a.example.org\n  User first\n"},
        {"JumpHostWithItsOwn", "Host inner\n  ProxyJump mid\nHost mid\n  HostName mid.example.org\n  ProxyJump outer\n"
                               "Host outer\n  HostName outer.example.org\n  Port 2200\n"},
        {"None", "Host inner\n  HostName 10.1.2.3\n  ProxyJump none\n"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The jump host name matches an existing profile, so that profile is linked rather than
// duplicated. The same hosts serve both as the import list and as the file's host list.
TEST(SSHConfigImport, JumpHostThatIsAlreadyAProfileIsReused)
{
    TAppConfig config;
    // Added before the import, so its Id already exists to be linked.
    TSSHConnection* bastion = config.AddConnection();
    bastion->Name = "bastion";
    std::vector<std::string> skipped;
    // Fields in order: Alias, HostName, Port, User, IdentityFile, OtherIdentityFiles, ProxyJump,
    // ProxyCommand.
    const std::vector<TSSHConfigHost> hosts = {{"inner", "10.1.2.3", 22, "", "", {}, "bastion", ""},
                                               {"legacy", "10.1.2.4", 22, "", "", {}, "", "nc %h %p"}};
    // Two profiles added: inner and legacy. No new bastion is made.
    EXPECT_EQ(ImportSSHConfigHosts(config, hosts, "me", skipped, hosts), 2);
    // bastion is index 0, then inner and legacy in input order.
    ASSERT_EQ(config.GetConnectionCount(), 3);
    EXPECT_EQ(config.GetConnection(1)->JumpHostId, bastion->Id);
    // A ProxyCommand is not imported: that profile connects directly.
    EXPECT_EQ(config.GetConnection(2)->JumpHostId, "");
}

// ---- Against a real OpenSSH server

class OpenSSHServer : public ::testing::Test
{
protected:
    // Every test of these fixtures first fetches the OpenSSH server and is skipped, with the
    // reason, when none can be had.
    void SetUp() override
    {
        std::string error;
        // On failure error explains why, and the skip message shows it.
        GServer = SharedSshd(error);
        if (!GServer)
            GTEST_SKIP() << error;
    }
    // Valid only once SetUp has run without skipping.
    static TSshdServer& Server() { return *GServer; }
    // Static: one pointer for all tests of this fixture and the ones derived from it; it is set
    // again in each SetUp.
    static TSshdServer* GServer;
};

// Definition of the static member; null until the first SetUp.
TSshdServer* OpenSSHServer::GServer = nullptr;

// Polls as the window's timer does until the job completes (or 20 s pass). A keyboard-interactive question
// is answered by AAnswer (nullopt: cancelled) and its text kept in AAsked.
TSSHJobResult WaitDone(TSSHManager& AManager, const std::optional<std::string>& AAnswer = std::nullopt,
                       std::vector<std::string>* AAsked = nullptr)
{
    // The 20 s bound keeps a hung job from stopping the run. The last result is returned even when
    // not Completed, so callers check that field.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // Each call reports the job's current state: done, waiting for an answer, or still
        // running.
        TSSHJobResult r = AManager.Poll(nullptr);
        // The deadline is checked after the poll, so a result that completes just in time is not
        // lost.
        if (r.Completed || std::chrono::steady_clock::now() > deadline)
            return r;
        if (r.PromptPending) {
            if (AAsked)
                AAsked->push_back(r.Prompt.Text);
            // has_value() tells accept from cancel; a cancel sends an empty answer.
            AManager.AnswerPrompt(AAnswer.has_value(), AAnswer.value_or(""));
            // At once, before the worker can take the answer: an answered question must not be reported again.
            continue;
        }
        // Short pause between polls while the job runs.
        std::this_thread::sleep_for(2ms);
    }
}

// How the agent is prepared before the login.
enum TAgentSetup
{
    // The agent holds a freshly made key the server does not know, then the server's accepted
    // ed25519 key.
    asAcceptedKey,
    // Only the RSA key the server knows.
    asRsaKey,
    // Only a freshly made key the server does not know.
    asUnknownKey,
    // The agent runs but holds no keys.
    asEmpty,
    // SSH_AUTH_SOCK is removed from the environment.
    asNoSocketVariable,
    // SSH_AUTH_SOCK names a path in the temporary folder where no socket was ever made.
    asDeadSocket,
};

struct TAgentCase
{
    // Test name shown by gtest.
    const char* Name;
    // How the agent is prepared.
    TAgentSetup Setup;
    // Whether authentication is expected to succeed.
    bool Ok;
    // The exact error text expected; empty on success.
    std::string Error; // "<socket>" stands for the agent's socket path
};

// Uses the shared server and takes one TAgentCase per run.
class AgentAuth : public OpenSSHServer, public ::testing::WithParamInterface<TAgentCase>
{
};

TEST_P(AgentAuth, TriesTheAgentsKeys)
{
    // The current row of the AgentAuth table.
    const auto& c = GetParam();
    TSshAgent agent;
    std::string error;
    // A fresh agent per test, so keys from other tests do not count.
    ASSERT_TRUE(agent.Start(error)) << error;
    TTempFolder dir;
    // Keys are added in this order, so the agent offers the unknown key first.
    if (c.Setup == asAcceptedKey) {
        // A key the server does not know first: the agent's keys are tried until one is accepted.
        std::string other = dir.File("id_other");
        // Quiet key generation with an empty passphrase and no input, so it never waits on a
        // terminal.
        RunCapture("ssh-keygen -q -t ed25519 -N '' -f '" + other + "' </dev/null >/dev/null 2>&1");
        ASSERT_TRUE(agent.Add(other));
        ASSERT_TRUE(agent.Add(Server().Keys().Ed25519));
    } else if (c.Setup == asRsaKey) {
        ASSERT_TRUE(agent.Add(Server().Keys().Rsa));
    } else if (c.Setup == asUnknownKey) {
        std::string other = dir.File("id_other");
        RunCapture("ssh-keygen -q -t ed25519 -N '' -f '" + other + "' </dev/null >/dev/null 2>&1");
        ASSERT_TRUE(agent.Add(other));
    }
    // The dead-socket case points at a file that is never created; the other cases use the live
    // agent.
    std::string socket = c.Setup == asDeadSocket ? dir.File("gone.sock") : agent.Socket();
    // nullptr makes TEnvVar unset the variable. It is restored when the test ends.
    TEnvVar env("SSH_AUTH_SOCK", c.Setup == asNoSocketVariable ? nullptr : socket.c_str());

    // A fresh session for this test.
    TSSHSession session;
    // Connect first; authentication below is a separate step.
    ASSERT_TRUE(session.Open(TSshdServer::Host, Server().Port(), 5000, error)) << error;
    // An agent login takes no password and no key file, only the agent from SSH_AUTH_SOCK.
    bool ok = session.Authenticate(Server().User(), akAgent, "", "", "", error);
    std::string expected = c.Error;
    // "<socket>" is 8 characters; it is replaced by the path actually used, so DeadSocket names
    // the missing file.
    if (auto at = expected.find("<socket>"); at != std::string::npos)
        expected.replace(at, 8, socket);
    EXPECT_EQ(ok, c.Ok);
    // The error is reported both through the out-parameter and by LastErrorText.
    EXPECT_EQ(error, expected);
    EXPECT_EQ(session.LastErrorText(), expected);
    EXPECT_EQ(session.Authenticated(), c.Ok);
    // A working login must also be able to run a command.
    if (c.Ok) {
        std::vector<std::string> lines;
        EXPECT_EQ(session.Exec(
                      "echo via-agent", [&lines](std::string_view ALine) { lines.emplace_back(ALine); }, error),
                  0);
        // Exec hands over each output line, here exactly one.
        EXPECT_EQ(lines, std::vector<std::string>{"via-agent"});
    }
}

// The key counts in the messages are what the agent held. AcceptedKey needs no count because the
// second key is accepted.
INSTANTIATE_TEST_SUITE_P(
    OpenSSH, AgentAuth,
    ::testing::ValuesIn(std::vector<TAgentCase>{
        {"AcceptedKey", asAcceptedKey, true, ""},
        {"UnknownKey", asUnknownKey, false,
         "SSH authentication failed: the server accepted none of the 1 keys held by the SSH agent"},
        // The server knows the key, but refuses the SHA-1 signature libssh2 1.10 asks the agent for.
        {"RsaKeyGetsTheSha1Hint", asRsaKey, false,
         "SSH authentication failed: the server accepted none of the 1 keys held by the SSH agent. The server may "
         "refuse SHA-1 RSA signatures (ssh-rsa), the only RSA signatures this libssh2 makes; use an ed25519 key, or "
         "place a newer libssh2 next to the program."},
        {"EmptyAgent", asEmpty, false, "The SSH agent holds no keys (add one with ssh-add)"},
        {"NoAgentRunning", asNoSocketVariable, false, "No SSH agent is running (SSH_AUTH_SOCK is not set)"},
        {"DeadSocket", asDeadSocket, false, "Cannot reach the SSH agent at <socket>"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The server that offers keyboard-interactive alone, through PAM.
class KbdIntServer : public OpenSSHServer
{
protected:
    // GTEST_SKIP in the base SetUp only returns from that function, so IsSkipped must be checked
    // before going on.
    void SetUp() override
    {
        OpenSSHServer::SetUp();
        if (IsSkipped())
            return;
        std::string error;
        // A second, separate server that offers only keyboard-interactive.
        FServer = SharedKbdIntSshd(error);
        // Skipped with the reason when that server cannot be had.
        if (!FServer)
            GTEST_SKIP() << error;
    }

    // Set by SetUp; tests use it only when not skipped.
    TSshdServer* FServer = nullptr;
};

// Job worker threads of this process (the manager names them "ssh-job").
int LiveJobThreads()
{
    // Each thread of the process has a folder under /proc/self/task whose comm file holds the
    // thread's name. Only names equal to "ssh-job" are counted.
    int n = 0;
    // Linux-only: /proc lists the process's threads.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // bool converts to 0 or 1, so n counts matching threads.
        n += name == "ssh-job";
    }
    return n;
}

// Logs in with a password; the questions that reached the user (who cancels) go to AAsked.
bool KbdIntLogin(TSSHSession& ASession, int APort, const std::string& AUser, const std::string& APassword,
                 std::vector<std::string>& AAsked, std::string& AError)
{
    // The callback records each question and refuses it. Any question that reaches the user
    // therefore fails the login, and a password login succeeds only if the password itself answers
    // the server's question.
    ASession.SetPromptFunc([&AAsked](const TSSHPrompt& APrompt, std::string&) {
        AAsked.push_back(APrompt.Text);
        return false;
    });
    // Connect with the same timeout value as the other tests.
    if (!ASession.Open(TSshdServer::Host, APort, 5000, AError))
        return false;
    // Asked for password authentication, although the server only offers keyboard-interactive.
    return ASession.Authenticate(AUser, akPassword, APassword, "", "", AError);
}

// An empty asked list proves the PAM password question was answered from the profile's password.
TEST_F(KbdIntServer, PasswordAnswersThePamQuestion)
{
    TSSHSession session;
    std::vector<std::string> asked;
    std::string error;
    // KbdIntLogin both connects and logs in.
    ASSERT_TRUE(KbdIntLogin(session, FServer->Port(), FServer->User(), FServer->Password(), asked, error)) << error;
    EXPECT_EQ(asked, std::vector<std::string>{}) << "the password question went to the user";
    // The command proves the login is usable.
    std::vector<std::string> lines;
    EXPECT_EQ(session.Exec(
                  "echo pam-login", [&lines](std::string_view ALine) { lines.emplace_back(ALine); }, error),
              0);
    EXPECT_EQ(lines, std::vector<std::string>{"pam-login"});
}

// The test expects the wrong password to be sent once, no question to reach the user, and a fixed
// error text.
TEST_F(KbdIntServer, WrongPasswordIsNotRepeatedAndFails)
{
    TSSHSession session;
    std::vector<std::string> asked;
    std::string error;
    // Refused because the server rejects this password.
    EXPECT_FALSE(KbdIntLogin(session, FServer->Port(), FServer->User(), "wrong password", asked, error));
    EXPECT_FALSE(session.Authenticated());
    // The fixed error text expected for a wrong user name or password.
    EXPECT_EQ(error, "SSH authentication failed: wrong user name or password");
    EXPECT_EQ(asked, std::vector<std::string>{});
    // The same text is kept on the session.
    EXPECT_EQ(session.LastErrorText(), error);
}

struct TPromptJobCase
{
    // Test name shown by gtest.
    const char* Name;
    // nullopt makes WaitDone cancel the question.
    std::optional<std::string> Answer; // "<right>": the test user's password
    // Whether the login is expected to succeed.
    bool Ok;
    // The exact error text expected; empty on success.
    std::string Error;
};

// Uses the keyboard-interactive server and takes one TPromptJobCase per run.
class KbdIntJob : public KbdIntServer, public ::testing::WithParamInterface<TPromptJobCase>
{
};

// A profile without a password: the server's password question reaches the window through the job manager.
TEST_P(KbdIntJob, QuestionGoesThroughTheWindow)
{
    // The current row of the KbdIntJob table.
    const auto& c = GetParam();
    // No password is stored, so the server's question has no saved answer.
    TSSHConnection conn;
    conn.Host = TSshdServer::Host;
    conn.Port = FServer->Port();
    conn.User = FServer->User();
    conn.Auth = akPassword;
    TSSHManager manager;
    // An empty file name turns the known_hosts lookup off, so the open job stops at TrustNeeded
    // with the server's fingerprint.
    manager.KnownHostsFile.clear();
    // Connecting and authenticating are separate jobs.
    ASSERT_TRUE(manager.StartOpen(&conn));
    // Waits for the open job before authentication starts.
    TSSHJobResult r = WaitDone(manager);
    ASSERT_EQ(r.TrustNeeded, FServer->HostFingerprint());
    // Authentication is started after the open job has reported.
    ASSERT_TRUE(manager.StartAuth(&conn));
    std::vector<std::string> asked;
    std::optional<std::string> answer = c.Answer;
    // Placeholder replaced by the fixture's password, which is known only at run time.
    if (answer == "<right>")
        answer = FServer->Password();
    // WaitDone answers each question and records its text.
    r = WaitDone(manager, answer, &asked);
    EXPECT_TRUE(r.Completed);
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(r.Error, c.Error);
    // Exactly one question, whatever the answer: a right answer ends the login, and a cancel ends
    // it too.
    EXPECT_EQ(asked, std::vector<std::string>{"Password: "});
    // No question is left pending once the job completes.
    EXPECT_FALSE(r.PromptPending);
    EXPECT_EQ(manager.Authenticated(), c.Ok);
}

// Answered gets the fixture's password; Cancelled has no answer and expects the not-answered
// error.
INSTANTIATE_TEST_SUITE_P(OpenSSH, KbdIntJob,
                         ::testing::ValuesIn(std::vector<TPromptJobCase>{
                             {"Answered", "<right>", true, ""},
                             {"Cancelled", std::nullopt, false,
                              "SSH authentication failed: the server's question \"Password: \" was not answered"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The manager is destroyed while its worker waits for an answer to the password question.
// Destruction must return quickly, and the worker thread must then end by itself.
TEST_F(KbdIntServer, ManagerGoneWhileAQuestionWaits)
{
    TSSHConnection conn;
    conn.Host = TSshdServer::Host;
    conn.Port = FServer->Port();
    conn.User = FServer->User();
    // Held by unique_ptr so it can be destroyed at a chosen moment in the test.
    auto manager = std::make_unique<TSSHManager>();
    // The known_hosts lookup is off, as in KbdIntJob.
    manager->KnownHostsFile.clear();
    ASSERT_TRUE(manager->StartOpen(&conn));
    // Only waits; the open result is not checked here.
    WaitDone(*manager);
    // This job will wait on the server's password question.
    ASSERT_TRUE(manager->StartAuth(&conn));
    // One deadline covers both waits below.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls until the question is pending and deliberately never answers it.
    while (!manager->Poll(nullptr).PromptPending && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // The abandoned worker gets a cancel instead of waiting for ever; the window is not held up.
    auto start = std::chrono::steady_clock::now();
    // Destroying the manager abandons the pending question; the elapsed time is checked next.
    manager.reset();
    // Destruction must not wait for the worker.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // ... and the worker ends on its own (it must not outlive the test: the process end would pull libssh2's
    // crypto library from under it).
    while (LiveJobThreads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // No worker thread named ssh-job may still be running.
    EXPECT_EQ(LiveJobThreads(), 0);
}

// Refused because the server offers only keyboard-interactive.
TEST_F(KbdIntServer, KeyLoginsStillRefused)
{
    // Only keyboard-interactive is offered, so the fallback must not turn other methods into it.
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, FServer->Port(), 5000, error)) << error;
    // A key login must fail on a server that offers only keyboard-interactive.
    EXPECT_FALSE(session.Authenticate(FServer->User(), akKey, "", FServer->Keys().Ed25519, "", error));
}

// ---- known_hosts

enum TKnownSetup
{
    ksPlain,
    // The same entries with names hashed by ssh-keygen -H.
    ksHashed,
    // A fresh key that is not the server's, listed under the server's name.
    ksOtherKey,
    ksBareHostOtherPort,
    ksOtherHost,
    // The right entry, plus an @revoked line for the same key under "*".
    ksRevoked,
    // No known_hosts file is written.
    ksMissingFile,
    // A @cert-authority line, an unknown key type and a garbage line before the right entry.
    ksUnreadableLinesFirst,
};

// One row of the KnownHosts table.
struct TKnownCase
{
    // Test name shown by gtest.
    const char* Name;
    // Which known_hosts file is written.
    TKnownSetup Setup;
    // The outcome CheckKnownHosts must report.
    TKnownHostsMatch Match;
};

// Uses the shared server and takes one TKnownCase per run.
class KnownHosts : public OpenSSHServer, public ::testing::WithParamInterface<TKnownCase>
{
};

// Writes a known_hosts file for the case, connects, then checks the lookup against the server's
// real host key. The file must come out unchanged.
TEST_P(KnownHosts, LooksTheHostKeyUp)
{
    // The current row of the KnownHosts table.
    const auto& c = GetParam();
    TTempFolder dir;
    const std::string file = dir.File("known_hosts");
    // The bracketed "[host]:port" form, as the server does not listen on 22.
    const std::string name = "[127.0.0.1]:" + std::to_string(Server().Port());
    // The server's public key as the text written in a known_hosts line.
    const std::string serverKey = PublicKeyFields(Server().Keys().HostKey + ".pub");
    std::string otherKey;
    // Only these two setups need a second key.
    if (c.Setup == ksOtherKey || c.Setup == ksBareHostOtherPort) {
        RunCapture("ssh-keygen -q -t ed25519 -N '' -f '" + dir.File("other") + "' </dev/null >/dev/null 2>&1");
        otherKey = PublicKeyFields(dir.File("other.pub"));
    }
    switch (c.Setup) {
    case ksPlain:
        dir.Write("known_hosts", "# comment\n\nexample.org " + serverKey + "\n" + name + " " + serverKey + "\n");
        break;
    case ksHashed: {
        dir.Write("known_hosts", "example.org " + serverKey + "\n" + name + " " + serverKey + "\n");
        int status = -1;
        // The exit status is captured so the test can stop if hashing failed.
        RunCapture("ssh-keygen -H -f '" + file + "' >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        // After hashing, the address must not appear in clear text, and the file must start with a
        // hashed entry "|1|".
        ASSERT_EQ(dir.Read("known_hosts").find("127.0.0.1"), std::string::npos) << "names not hashed";
        ASSERT_EQ(dir.Read("known_hosts").rfind("|1|", 0), 0u);
        break;
    }
    case ksOtherKey:
        dir.Write("known_hosts", name + " " + otherKey + "\n");
        break;
    case ksBareHostOtherPort:
        // ssh accepts a key listed under the bare host name for a server on another port ("found matching key
        // w/out port"); a different key there does not make it a changed key.
        dir.Write("known_hosts", "127.0.0.1 " + serverKey + "\n127.0.0.1 " + otherKey + "\n");
        break;
    case ksOtherHost:
        dir.Write("known_hosts", "[127.0.0.2]:" + std::to_string(Server().Port()) + " " + serverKey + "\n");
        break;
    case ksRevoked:
        dir.Write("known_hosts", name + " " + serverKey + "\n@revoked * " + serverKey + "\n");
        break;
    // Nothing is written; the lookup must report the host as not listed.
    case ksMissingFile:
        break;
    case ksUnreadableLinesFirst:
        dir.Write("known_hosts", "@cert-authority *.example.org " + serverKey + "\n" +
                                     "broken.example.org ssh-unknown-type AAAA\n" + "garbage\n" + name + " " +
                                     serverKey + "\n");
        break;
    }
    // A snapshot, compared at the end to prove the lookup only reads.
    const std::string before = dir.Read("known_hosts");

    // A fresh session; no connection yet.
    TSSHSession session;
    std::string error;
    // With no connection there is no host key, so the lookup does not run.
    EXPECT_EQ(session.CheckKnownHosts(file).Match, khNotChecked) << "no session yet";
    ASSERT_TRUE(session.Open(TSshdServer::Host, Server().Port(), 5000, error)) << error;
    // The lookup after connecting.
    TKnownHostsResult result = session.CheckKnownHosts(file);
    // The lookup must give the outcome of the case.
    EXPECT_EQ(result.Match, c.Match);
    // No read error is expected for any setup, including the missing file.
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(dir.Read("known_hosts"), before) << "known_hosts must never be written";
    // An empty file name turns the lookup off.
    EXPECT_EQ(session.CheckKnownHosts("").Match, khNotChecked);
}

INSTANTIATE_TEST_SUITE_P(OpenSSH, KnownHosts,
                         ::testing::ValuesIn(std::vector<TKnownCase>{
                             {"PlainMatch", ksPlain, khMatch},
                             {"HashedMatch", ksHashed, khMatch},
                             {"ChangedKey", ksOtherKey, khMismatch},
                             {"BareHostForOtherPort", ksBareHostOtherPort, khMatch},
                             {"OtherHost", ksOtherHost, khNotFound},
                             {"Revoked", ksRevoked, khRevoked},
                             {"MissingFile", ksMissingFile, khNotFound},
                             {"UnreadableLinesSkipped", ksUnreadableLinesFirst, khMatch},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A listed, matching key lets a profile with no trusted keys open without asking. A profile that
// already trusts another key is asked as before, a changed key is asked about and marked
// khMismatch, and with no file the lookup is off.
TEST_F(OpenSSHServer, ManagerTrustsKnownHostsOnlyForProfilesWithoutTrust)
{
    TTempFolder dir;
    // The server's current key listed under its name.
    dir.Write("known_hosts", KnownHostsEntry(Server()) + "\n");
    TSSHConnection conn;
    UseTestServer(conn, Server(), false);

    // Set to a real file, which enables the lookup.
    TSSHManager manager;
    manager.KnownHostsFile = dir.File("known_hosts");
    ASSERT_TRUE(manager.StartOpen(&conn));
    TSSHJobResult r = WaitDone(manager);
    // A known_hosts match needs no question.
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.TrustNeeded, "");
    EXPECT_EQ(r.KnownHosts, khMatch);
    ASSERT_TRUE(manager.StartAuth(&conn));
    // Authentication goes on as usual.
    EXPECT_TRUE(WaitDone(manager).Ok);

    // A profile that already trusts some other key asks the user as before.
    conn.AddTrust("SHA256:someotherkey");
    // Trusts take priority: known_hosts is not consulted, so KnownHosts is khNotChecked.
    ASSERT_TRUE(manager.StartOpen(&conn));
    r = WaitDone(manager);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.TrustNeeded, Server().HostFingerprint());
    EXPECT_EQ(r.KnownHosts, khNotChecked);

    // A changed key is asked about, and reported as changed.
    conn.Trusts.Clear();
    // A fresh key used as the listed key, so the listing no longer matches the server.
    RunCapture("ssh-keygen -q -t ed25519 -N '' -f '" + dir.File("other") + "' </dev/null >/dev/null 2>&1");
    // The same entry, but with the fresh key in place of the server's.
    dir.Write("known_hosts", KnownHostsEntry(Server(), dir.File("other.pub")) + "\n");
    ASSERT_TRUE(manager.StartOpen(&conn));
    r = WaitDone(manager);
    EXPECT_FALSE(r.Ok);
    // The user is asked about the key the server really presents.
    EXPECT_EQ(r.TrustNeeded, Server().HostFingerprint());
    EXPECT_EQ(r.KnownHosts, khMismatch);

    // Without a file the lookup is off.
    manager.KnownHostsFile.clear();
    // Open again, now without a file.
    ASSERT_TRUE(manager.StartOpen(&conn));
    r = WaitDone(manager);
    EXPECT_EQ(r.TrustNeeded, Server().HostFingerprint());
    // No file, so no lookup.
    EXPECT_EQ(r.KnownHosts, khNotChecked);
}

// ---- known_hosts read with OpenSSH's rules, OpenSSH itself the judge

// The keys the tables use, made once per process.
struct TTableKeys
{
    // Owns the key files; it lives as long as the TTableKeys object.
    TTempFolder Dir;
    // Each holds "type base64" text, ready to paste into a known_hosts line.
    std::string Other, Rsa;
    // Makes an ed25519 key and a 2048-bit RSA key, quietly, with empty passphrases and no input.
    TTableKeys()
    {
        RunCapture("ssh-keygen -q -t ed25519 -N '' -f " + ShellQuote(Dir.File("other")) +
                   " </dev/null >/dev/null 2>&1");
        RunCapture("ssh-keygen -q -t rsa -b 2048 -N '' -f " + ShellQuote(Dir.File("rsa")) +
                   " </dev/null >/dev/null 2>&1");
        // The constructor reads both public keys in the same form PublicKeyFields gives for the
        // server key.
        Other = PublicKeyFields(Dir.File("other.pub"));
        Rsa = PublicKeyFields(Dir.File("rsa.pub"));
    }
};

// A function-local static: the keys are made on first use and kept until the process ends, so
// every table row shares them.
const TTableKeys& TableKeys()
{
    // Created on the first call only.
    static TTableKeys keys;
    return keys;
}

// The key blob of "type base64" fields.
std::string KeyBlobOf(const std::string& AFields)
{
    // Decodes the text after the first space. With no space, find gives npos, npos + 1 wraps to 0,
    // and the whole text is decoded.
    return Base64DecodeLenient(AFields.substr(AFields.find(' ') + 1));
}

// What a lookup found, written as `ssh-keygen -F` writes it: "line 3", "line 4 REVOKED", "line 5 CA".
std::vector<std::string> FoundLines(const std::vector<TKnownHostsEntry>& AEntries)
{
    std::vector<std::string> out;
    // Entries keep the order the lookup found them in.
    for (const auto& e : AEntries)
        out.push_back("line " + std::to_string(e.Line) +
                      (e.Marker == kmRevoked         ? " REVOKED"
                       : e.Marker == kmCertAuthority ? " CA"
                                                     : ""));
    // Same order as the lookup result.
    return out;
}

// The lines `ssh-keygen -F AName -f AFile` reports.
std::vector<std::string> SshKeygenFound(const std::string& AName, const std::string& AFile)
{
    // ssh-keygen -F prints a "# Host NAME found: ..." header before each matching line; stderr is
    // discarded.
    std::string out = RunCapture("ssh-keygen -F " + ShellQuote(AName) + " -f " + ShellQuote(AFile) + " 2>/dev/null");
    // In the order ssh-keygen prints them.
    std::vector<std::string> lines;
    const std::string mark = "# Host " + AName + " found: ";
    // Where the next search starts; advanced past each header found.
    size_t pos = 0;
    // Each header found adds one entry; the key lines between headers are skipped.
    while ((pos = out.find(mark, pos)) != std::string::npos) {
        pos += mark.size();
        // The text after the header up to the end of its line; at the end of the output, npos -
        // pos keeps the rest.
        std::string rest = out.substr(pos, out.find('\n', pos) - pos);
        // Trailing spaces are trimmed so the text compares with FoundLines.
        while (!rest.empty() && rest.back() == ' ')
            rest.pop_back();
        lines.push_back(rest);
    }
    // Empty when ssh-keygen finds nothing.
    return lines;
}

struct TLookupCase
{
    // Test name shown by gtest.
    const char* Name;
    // A known_hosts text with placeholders, filled before the lookup.
    std::string Text; // with the placeholders of FillKnownHosts
    // The name looked up, in known_hosts form; a port other than 22 is bracketed.
    std::string Lookup;
    // Hashing is done by ssh-keygen after the placeholders are filled.
    bool Hash = false; // hash the names with `ssh-keygen -H` first
};

// Parameterised fixture with no state of its own.
class KnownHostsLookupRules : public ::testing::TestWithParam<TLookupCase>
{
};

// ssh-keygen is the judge: the lines it reports for the name must be the lines KnownHostsFind
// returns, with the same markers.
TEST_P(KnownHostsLookupRules, FindsTheLinesSshKeygenFinds)
{
    // The current row of the KnownHostsLookupRules table.
    const auto& c = GetParam();
    const auto& keys = TableKeys();
    TTempFolder dir;
    // Here SERVERKEY is the table's ed25519 key and OTHERKEY its RSA key; the lookup compares only
    // names and markers, so any two keys serve.
    dir.Write("known_hosts", FillKnownHosts(c.Text, {{"SERVERKEY", keys.Other}, {"OTHERKEY", keys.Rsa}}));
    if (c.Hash) {
        int status = -1;
        // Hashing happens before anything is read.
        RunCapture("ssh-keygen -H -f " + ShellQuote(dir.File("known_hosts")) + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        // The looked-up name must no longer appear in clear text.
        ASSERT_EQ(dir.Read("known_hosts").find(c.Lookup), std::string::npos) << "names not hashed";
    }
    // What ssh-keygen finds is the expected result.
    const std::vector<std::string> expected = SshKeygenFound(c.Lookup, dir.File("known_hosts"));
    // Our lookup reads the same file text.
    EXPECT_EQ(FoundLines(KnownHostsFind(dir.Read("known_hosts"), c.Lookup)), expected);
}

const std::string RichKnownHosts = "# servers\n"
                                   "\n"
                                   "   \t\n"
                                   "web1.example.test,!*.example.test SERVERKEY\n"
                                   "gw.example.test,!gw.example.test SERVERKEY\n"
                                   "*.example.test OTHERKEY comment here\n"
                                   "WEB2.Example.TEST SERVERKEY\n"
                                   "@revoked *.old.test OTHERKEY\n"
                                   "@cert-authority *.example.test SERVERKEY\n"
                                   "broken.example.test ssh-unknown-type AAAA\n"
                                   "broken.example.test ssh-ed25519 AAAA\n"
                                   "10.0.0.? SERVERKEY\n"
                                   "[db.example.test]:2222,db.example.test SERVERKEY\n"
                                   "  indented.test   SERVERKEY\n"
                                   "@unknown-marker indented.test SERVERKEY\n";

// The expected lines always come from ssh-keygen, so each row gives only the text and the name to
// look up.
INSTANTIATE_TEST_SUITE_P(
    OpenSSH, KnownHostsLookupRules,
    ::testing::ValuesIn(std::vector<TLookupCase>{
        {"NegatedWildcardRulesTheLineOut", RichKnownHosts, "web1.example.test"},
        {"NegatedSameName", RichKnownHosts, "gw.example.test"},
        {"LetterCase", RichKnownHosts, "web2.example.test"},
        {"QuestionMarkOneCharacter", RichKnownHosts, "10.0.0.7"},
        {"QuestionMarkNotTwo", RichKnownHosts, "10.0.0.17"},
        {"PortInBrackets", RichKnownHosts, "[db.example.test]:2222"},
        {"BareNameIsPort22", RichKnownHosts, "db.example.test"},
        {"OtherPortNotBare", RichKnownHosts, "[db.example.test]:2200"},
        {"MarkersAndBrokenKeys", RichKnownHosts, "broken.example.test"},
        {"RevokedPattern", RichKnownHosts, "x.old.test"},
        {"IndentedAndUnknownMarker", RichKnownHosts, "indented.test"},
        {"NoEntry", RichKnownHosts, "nowhere.test"},
        {"CrlfLineEnds", "a.test SERVERKEY\r\nb.test OTHERKEY\r\n# note\r\n\r\nb.test SERVERKEY\r\n", "b.test"},
        {"HashedNames", "web.test SERVERKEY\nother.test OTHERKEY\n[web.test]:2222 OTHERKEY\n", "web.test", true},
        {"HashedWithPort", "web.test SERVERKEY\n[web.test]:2222 OTHERKEY\n", "[web.test]:2222", true},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// What the OpenSSH client decides about the fixture server's key with AFile as its only known_hosts, looking it
// up under AAlias (HostKeyAlias) or, when empty, under "[127.0.0.1]:port".
TKnownHostsMatch OpenSshVerdict(const TSshdServer& AServer, const std::string& AFile, const std::string& AAlias,
                                std::string& AOutput)
{
    // The fixture's own ssh command line; its first element is the program.
    std::vector<std::string> args = AServer.OpenSshArgs();
    // ssh keeps the first value of an option: these come before the fixture's own.
    std::vector<std::string> first = {"-o", "StrictHostKeyChecking=yes",
                                      "-o", "UserKnownHostsFile=" + AFile,
                                      "-o", "GlobalKnownHostsFile=/dev/null",
                                      "-o", "BatchMode=yes",
                                      "-o", "LogLevel=ERROR"};
    // Without an alias ssh looks the server up under its bracketed address and port.
    if (!AAlias.empty())
        first.insert(first.end(), {"-o", "HostKeyAlias=" + AAlias});
    // Inserted right after the program, ahead of the fixture's options.
    args.insert(args.begin() + 1, first.begin(), first.end());
    // The destination and the remote command come after all options.
    args.push_back(AServer.Destination());
    args.push_back("echo logged-in");
    std::string command;
    // Each argument is quoted for the shell.
    for (const auto& a : args)
        command += ShellQuote(a) + " ";
    int status = -1;
    // stdin from /dev/null and stderr merged, so ssh's messages are searched along with the
    // command's output.
    AOutput = RunCapture(command + "</dev/null 2>&1", &status);
    // A login that ran the command means ssh accepted the key.
    if (status == 0 && AOutput.find("logged-in") != std::string::npos)
        return khMatch;
    // The messages are tried in this order; a revoked key is checked before a changed one.
    if (AOutput.find("REVOKED HOST KEY") != std::string::npos)
        return khRevoked;
    if (AOutput.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos)
        return khMismatch;
    if (AOutput.find("host key is known for") != std::string::npos)
        return khNotFound;
    // No known outcome: the caller treats this as a failure to run ssh.
    return khNotChecked;
}

struct TVerdictCase
{
    // Test name shown by gtest.
    const char* Name;
    // A known_hosts text with placeholders, filled before use.
    std::string Text;  // with the placeholders of FillKnownHosts
    // Looked up with port 22, so the name stays bare.
    std::string Alias; // the name to look up; empty: "[127.0.0.1]:port"
    // Hash the names with ssh-keygen -H before the lookup.
    bool Hash = false;
};

// Uses the shared server and takes one TVerdictCase per run.
class KnownHostsVerdict : public OpenSSHServer, public ::testing::WithParamInterface<TVerdictCase>
{
};

// The ssh client's decision, with this file as its only known_hosts, is the expected outcome for
// the program's lookup. It is compared directly, and, when no alias is used, also through a real
// session.
TEST_P(KnownHostsVerdict, SameAsTheOpenSshClient)
{
    // The current row of the KnownHostsVerdict table.
    const auto& c = GetParam();
    const auto& keys = TableKeys();
    // The fixture server's real host key.
    const std::string serverKey = PublicKeyFields(Server().Keys().HostKey + ".pub");
    // The name ssh uses for the server when no alias is given.
    const std::string portName = "[127.0.0.1]:" + std::to_string(Server().Port());
    TTempFolder dir;
    const std::string file = dir.File("known_hosts");
    // All four placeholders are filled; a row uses only those it names.
    dir.Write("known_hosts",
              FillKnownHosts(
                  c.Text,
                  {{"SERVERKEY", serverKey}, {"OTHERKEY", keys.Other}, {"RSAKEY", keys.Rsa}, {"PORTNAME", portName}}));
    if (c.Hash) {
        int status = -1;
        // Hashing happens before ssh or the program read the file.
        RunCapture("ssh-keygen -H -f " + ShellQuote(file) + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
    }
    // Both readers and the final check use this text.
    const std::string before = dir.Read("known_hosts");
    std::string sshOutput;
    // ssh's verdict is the expected result.
    const TKnownHostsMatch expected = OpenSshVerdict(Server(), file, c.Alias, sshOutput);
    // An unrecognised outcome means ssh did not run as intended; the test stops and shows its
    // output.
    ASSERT_NE(expected, khNotChecked) << "ssh said: " << sshOutput;

    // ssh looks an alias up as it stands, without a port.
    const TKnownHostsMatch got =
        c.Alias.empty() ? KnownHostsCheck(before, TSshdServer::Host, Server().Port(), KeyBlobOf(serverKey)).Match
                        : KnownHostsCheck(before, c.Alias, 22, KeyBlobOf(serverKey)).Match;
    // Our verdict on the same text must equal ssh's.
    EXPECT_EQ(got, expected) << "ssh said: " << sshOutput;
    // Only without an alias, since a session is looked up by its real address and port.
    if (c.Alias.empty()) {
        // The same through a real session, which takes the key from the server.
        TSSHSession session;
        std::string error;
        ASSERT_TRUE(session.Open(TSshdServer::Host, Server().Port(), 5000, error)) << error;
        // The session looks up the key the server actually sent.
        TKnownHostsResult result = session.CheckKnownHosts(file);
        EXPECT_EQ(result.Match, expected) << "ssh said: " << sshOutput;
        EXPECT_EQ(result.Error, "");
    }
    // Neither reader may change the file.
    EXPECT_EQ(dir.Read("known_hosts"), before) << "known_hosts must never be written";
}

// The verdict in every row is the one ssh gives. The rows cover patterns, letter case, line ends,
// key types, hashing, markers, bare names and malformed keys.
INSTANTIATE_TEST_SUITE_P(OpenSSH, KnownHostsVerdict,
                         ::testing::ValuesIn(std::vector<TVerdictCase>{
                             {"Plain", "PORTNAME SERVERKEY\n", ""},
                             {"NegatedWildcard", "web1.example.test,!*.example.test SERVERKEY\n", "web1.example.test"},
                             {"NegatedSameName", "gw.example.test,!gw.example.test SERVERKEY\n", "gw.example.test"},
                             {"Wildcard", "*.example.test SERVERKEY\n", "web1.example.test"},
                             {"WildcardWithOtherKey", "*.example.test OTHERKEY\n", "web1.example.test"},
                             {"QuestionMark", "10.0.0.? SERVERKEY\n", "10.0.0.7"},
                             {"QuestionMarkNotTwo", "10.0.0.? SERVERKEY\n", "10.0.0.17"},
                             {"LetterCase", "WEB1.Example.TEST SERVERKEY\n", "web1.example.test"},
                             {"CrlfLineEnds", "# keys\r\n\r\nother.test OTHERKEY\r\nPORTNAME SERVERKEY\r\n", ""},
                             {"OnlyAnotherKeyType", "PORTNAME RSAKEY\n", ""},
                             {"AnotherTypeAndTheKey", "PORTNAME RSAKEY\nPORTNAME SERVERKEY\n", ""},
                             {"ChangedSameType", "PORTNAME OTHERKEY\n", ""},
                             {"Hashed", "example.test OTHERKEY\nPORTNAME SERVERKEY\n", "", true},
                             {"HashedChanged", "PORTNAME OTHERKEY\n", "", true},
                             {"RevokedForTheHost", "PORTNAME SERVERKEY\n@revoked PORTNAME SERVERKEY\n", ""},
                             {"CertAuthorityOnly", "@cert-authority PORTNAME SERVERKEY\n", ""},
                             {"CertAuthorityOtherKey", "@cert-authority * OTHERKEY\nPORTNAME SERVERKEY\n", ""},
                             {"BareNameWithTheKey", "127.0.0.1 SERVERKEY\n", ""},
                             {"BareNameWithOtherKey", "127.0.0.1 OTHERKEY\n", ""},
                             {"BareNameAndPortNameDiffer", "127.0.0.1 SERVERKEY\nPORTNAME OTHERKEY\n", ""},
                             {"WildcardPort", "[127.0.0.1]:* SERVERKEY\n", ""},
                             {"BrokenKeyIgnored", "PORTNAME ssh-ed25519 AAAA\nPORTNAME ssh-unknown AAAA\n", ""},
                             {"NoEntry", "other.test SERVERKEY\n", ""},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// OpenSSH refuses a revoked key only for the hosts its line names; the program refuses it for every host, the
// stricter reading, since a key its owner revoked is not to be trusted anywhere.
TEST_F(OpenSSHServer, RevokedKeyIsRefusedForEveryHost)
{
    // The server's real host key, as known_hosts text.
    const std::string serverKey = PublicKeyFields(Server().Keys().HostKey + ".pub");
    // The name ssh uses for the server.
    const std::string portName = "[127.0.0.1]:" + std::to_string(Server().Port());
    TTempFolder dir;
    dir.Write("known_hosts", portName + " " + serverKey + "\n@revoked other.test " + serverKey + "\n");
    std::string sshOutput;
    // ssh itself accepts this file, which the test first confirms.
    ASSERT_EQ(OpenSshVerdict(Server(), dir.File("known_hosts"), "", sshOutput), khMatch) << sshOutput;
    TSSHSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TSshdServer::Host, Server().Port(), 5000, error)) << error;
    TKnownHostsResult result = session.CheckKnownHosts(dir.File("known_hosts"));
    // The session reports the key as revoked although the revoking line names another host.
    EXPECT_EQ(result.Match, khRevoked);
    // Line names the deciding line, here the @revoked one.
    EXPECT_EQ(result.Line, 2);
    // Given a line number, the text names "file:line" rather than the file alone.
    EXPECT_EQ(KnownHostsOutLine(result.Match, "SHA256:x", dir.File("known_hosts"), result.Line),
              "# WARNING: host key SHA256:x is marked as revoked in " + dir.File("known_hosts") + ":2.");
}

TEST(OpenSSH, KnownHostsNamesTheDecidingLine)
{
    // Shares the process-wide keys.
    const auto& keys = TableKeys();
    // The key looked up is the ed25519 one.
    const std::string blob = KeyBlobOf(keys.Other);
    const std::string text = "# c\nweb.test " + keys.Rsa + "\nweb.test " + keys.Other + "\n";
    // Looks the name up as given, with no port.
    TKnownHostsResult match = KnownHostsCheckName(text, "web.test", blob);
    EXPECT_EQ(match.Match, khMatch);
    EXPECT_EQ(match.Line, 3);
    TKnownHostsResult changed = KnownHostsCheckName("# c\n\nweb.test " + keys.Rsa + "\n", "web.test", blob);
    EXPECT_EQ(changed.Match, khMismatch);
    EXPECT_EQ(changed.Line, 3);
    // Mismatch text with "/k:3" in place of the file name alone.
    EXPECT_EQ(KnownHostsOutLine(changed.Match, "SHA256:x", "/k", changed.Line),
              "# WARNING: host key SHA256:x differs from the key /k:3 lists for this host: the key has changed, or "
              "someone is in the middle.");
}

} // namespace
