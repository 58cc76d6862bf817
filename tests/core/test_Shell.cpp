// Opening a shell: the ssh command line (read back by OpenSSH's own `ssh -G`), the terminal chosen for it, and
// orvanel-run --ssh in a pseudo-terminal this test makes, logging in to real sshd servers with every kind of
// credential, through jump hosts, with the host keys Orvanel trusts and never a secret where others can read it.
#include "core/base/uFileUtil.h"
#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/history/uHistory.h"
#include "core/shell/uShellSession.h"
#include "core/shell/uTerminal.h"
#include "core/ssh/uSSHJump.h"

#include "ConfigSave.h"
#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* OtherKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Typed into every session: the remote shell answers with the product, which the typed text itself never shows.
constexpr const char* EchoLine = "echo shell-$((6*7))-ok\n";
constexpr const char* EchoAnswer = "shell-42-ok";

// ---- The ssh command line, read back by OpenSSH

// `ssh -G`'s answer as keyword -> values (a keyword ssh prints more than once keeps every value).
std::multimap<std::string, std::string> SshConfigOf(const std::string& AOutput)
{
    std::multimap<std::string, std::string> out;
    std::istringstream in(AOutput);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            out.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return out;
}

std::string One(const std::multimap<std::string, std::string>& AConfig, const std::string& AKey)
{
    auto it = AConfig.find(AKey);
    return it == AConfig.end() ? std::string("(none)") : it->second;
}

// What ssh does to a ProxyCommand before the shell runs it: %h, %p and %% filled in.
std::string ExpandProxy(const std::string& ACommand, const std::string& AHost, const std::string& APort)
{
    std::string out;
    for (size_t i = 0; i < ACommand.size(); ++i) {
        if (ACommand[i] != '%' || i + 1 >= ACommand.size()) {
            out += ACommand[i];
            continue;
        }
        const char c = ACommand[++i];
        out += c == 'h' ? AHost : c == 'p' ? APort : std::string(1, c);
    }
    return out;
}

TConnectParams Hop(const std::string& AHost, int32_t APort, const std::string& AUser, TAuthKind AAuth,
                   const std::string& AKey = {})
{
    TConnectParams p;
    p.Name = AHost;
    p.Host = AHost;
    p.Port = APort;
    p.User = AUser;
    p.Auth = AAuth;
    p.PrivateKey = AKey;
    return p;
}

TEST(ShellArgs, EveryHopKeepsItsOwnValuesAsOpenSshReadsThem)
{
    TTempFolder dir;
    // ssh -G in place of ssh, for the hops' own ssh processes too: each prints the configuration it would use.
    dir.Write("ssh-G", "#!/bin/sh\nexec ssh -G \"$@\"\n");
    ASSERT_EQ(::chmod(dir.File("ssh-G").c_str(), 0755), 0);
    const std::string knownHosts = dir.Path() + "/known hosts %d";
    const std::vector<TConnectParams> chain = {
        Hop("bastion.example", 2222, "al ice", akKey, dir.Path() + "/key's %u file"),
        Hop("10.0.0.2", 22, "bob", akPassword), Hop("fe80::5", 2200, "carol", akAgent)};
    TShellLaunch launch;
    launch.Program = dir.File("ssh-G");
    launch.KnownHostsFile = knownHosts;
    const std::vector<std::string> args = SshCommandLine(chain, launch);

    struct TExpect
    {
        const char* User;
        const char* Port;
        const char* Auth;
    };
    const TExpect expect[] = {{"al ice", "2222", "publickey,keyboard-interactive"},
                              {"bob", "22", "password,keyboard-interactive"},
                              {"carol", "2200", "publickey,keyboard-interactive"}};
    // The target first, then each ProxyCommand as the ssh before it would run it.
    std::string command = ShellJoin(args);
    for (int hop = 2; hop >= 0; --hop) {
        SCOPED_TRACE(chain[hop].Host);
        int status = -1;
        const std::string output = RunCapture(command + " 2>&1", &status);
        const auto config = SshConfigOf(output);
        ASSERT_EQ(status, 0) << command << "\n" << output;
        EXPECT_EQ(One(config, "hostname"), chain[hop].Host);
        EXPECT_EQ(One(config, "user"), expect[hop].User);
        EXPECT_EQ(One(config, "port"), expect[hop].Port);
        EXPECT_EQ(One(config, "preferredauthentications"), expect[hop].Auth);
        EXPECT_EQ(One(config, "userknownhostsfile"), knownHosts);
        EXPECT_EQ(One(config, "globalknownhostsfile"), "/dev/null");
        EXPECT_EQ(One(config, "stricthostkeychecking"), "true");
        EXPECT_EQ(One(config, "identitiesonly"), hop == 0 ? "yes" : "no");
        if (hop == 0) {
            // Printed as ssh keeps it, to expand when it reads the key: "%%" becomes "%".
            EXPECT_EQ(One(config, "identityfile"), dir.Path() + "/key's %%u file");
        }
        EXPECT_EQ(One(config, "pubkeyauthentication"), hop == 1 ? "false" : "true");
        if (hop == 0) {
            EXPECT_EQ(config.count("proxycommand"), 0u);
            break;
        }
        command = "exec " + ExpandProxy(One(config, "proxycommand"), chain[hop].Host, expect[hop].Port);
        EXPECT_NE(command.find("-W \\[" + chain[hop].Host + "\\]:" + expect[hop].Port + " "), std::string::npos)
            << command;
    }
}

TEST(ShellArgs, CommandRunsWithATerminalAndNoOptionFromItsWords)
{
    TShellLaunch launch;
    launch.Command = {"ls", "-l", "/tmp"};
    const std::vector<std::string> args = SshCommandLine({Hop("-oProxyCommand=x", 22, "u", akAgent)}, launch);
    const std::vector<std::string> tail(args.end() - 6, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-t", "--", "-oProxyCommand=x", "ls", "-l", "/tmp"}));
    EXPECT_EQ(std::count(args.begin(), args.end(), "UserKnownHostsFile"), 0);
}

// ---- The terminal Open Shell starts

struct TTerminalCase
{
    const char* Name;
    const char* Setting;
    const char* EnvTerminal;
    std::vector<std::string> Installed;
    std::vector<std::string> Expected; // empty: none found
    const char* Error = "";
};

void PrintTo(const TTerminalCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class Terminal : public ::testing::TestWithParam<TTerminalCase>
{
};

TEST_P(Terminal, CommandBuilt)
{
    const TTerminalCase& c = GetParam();
    const std::vector<std::string> installed = c.Installed;
    const TFindProgram find = [&installed](const std::string& AProgram) {
        return std::find(installed.begin(), installed.end(), AProgram) != installed.end() ? "/usr/bin/" + AProgram
                                                                                          : std::string();
    };
    std::vector<std::string> argv;
    std::string error;
    EXPECT_EQ(TerminalCommand(c.Setting, c.EnvTerminal, find, {"/opt/orvanel-run", "--ssh", "web 1"}, argv, error),
              std::string(c.Error).empty());
    EXPECT_EQ(argv, c.Expected);
    EXPECT_EQ(error, c.Error);
}

const std::vector<std::string> Cmd = {"/opt/orvanel-run", "--ssh", "web 1"};

std::vector<std::string> With(std::vector<std::string> AHead)
{
    AHead.insert(AHead.end(), Cmd.begin(), Cmd.end());
    return AHead;
}

INSTANTIATE_TEST_SUITE_P(
    Shell, Terminal,
    ::testing::ValuesIn(std::vector<TTerminalCase>{
        {"SettingWordPlaceholder",
         "my-term --title 'Orvanel shell' -e {cmd}",
         "kitty",
         {"xterm"},
         With({"my-term", "--title", "Orvanel shell", "-e"})},
        {"SettingInsideAWord",
         "tmux new-window \"exec {cmd}\"",
         "",
         {},
         {"tmux", "new-window", "exec /opt/orvanel-run --ssh 'web 1'"}},
        {"SettingWithoutPlaceholder", "urxvt -e", "", {}, With({"urxvt", "-e"})},
        {"SettingUnclosedQuote",
         "xterm -T 'shell -e {cmd}",
         "",
         {"xterm"},
         {},
         "The terminal setting has an unclosed quote: xterm -T 'shell -e {cmd}"},
        {"EnvTerminal", "", "kitty", {"kitty", "xterm", "x-terminal-emulator"}, With({"kitty", "-e"})},
        {"EnvTerminalNotInstalled", "", "nosuchterm", {"x-terminal-emulator"}, With({"x-terminal-emulator", "-e"})},
        {"SystemTerminal", "", "", {"x-terminal-emulator", "xterm"}, With({"x-terminal-emulator", "-e"})},
        {"GnomeTerminal", "", "", {"xterm", "gnome-terminal"}, With({"gnome-terminal", "--"})},
        {"Konsole", "", "", {"konsole", "xterm"}, With({"konsole", "-e"})},
        {"Xfce", "", "", {"xfce4-terminal"}, With({"xfce4-terminal", "-x"})},
        {"Alacritty", "", "", {"alacritty"}, With({"alacritty", "-e"})},
        {"Kitty", "", "", {"kitty"}, With({"kitty"})},
        {"Xterm", "", "", {"xterm", "foot"}, With({"xterm", "-e"})},
        {"Foot", "", "", {"foot"}, With({"foot"})},
        {"WezTerm", "", "", {"wezterm"}, With({"wezterm", "start", "--"})},
        {"NoneFound", "", "", {}, {}},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- orvanel-run --ssh in a pseudo-terminal

// A program running in a pseudo-terminal of its own: the test reads what it shows and types into it.
class TPty
{
public:
    ~TPty()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FMaster >= 0)
            ::close(FMaster);
    }

    void Start(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv)
    {
        std::vector<std::string> args = AArgs, env = AEnv;
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        winsize size{24, 120, 0, 0};
        FPid = ::forkpty(&FMaster, nullptr, nullptr, &size);
        if (FPid == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ASSERT_GT(FPid, 0);
    }

    // Reads until AText shows after what earlier waits found; false after 30 s without it.
    bool WaitFor(const std::string& AText)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const size_t at = FOut.find(AText, FMark);
            if (at != std::string::npos) {
                FMark = at + AText.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || ReadSome(200) < 0)
                return false;
        }
    }

    void Type(const std::string& AText)
    {
        ASSERT_EQ(::write(FMaster, AText.data(), AText.size()), ssize_t(AText.size()));
    }

    // The program's exit status once it ended (reading what it still shows); -1 when it did not within 30 s.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                while (ReadSome(50) > 0) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ReadSome(50);
        }
        return -1;
    }

    pid_t Pid() const { return FPid; }
    const std::string& Output() const { return FOut; }

private:
    // 1 when output came, 0 when none came within AMs, -1 when none can come any more (the terminal closed).
    int ReadSome(int AMs)
    {
        pollfd p{FMaster, POLLIN, 0};
        const int ready = ::poll(&p, 1, AMs);
        if (ready == 0)
            return 0;
        char buf[4096];
        const ssize_t n = ready < 0 ? -1 : ::read(FMaster, buf, sizeof buf);
        if (n <= 0)
            return -1;
        FOut.append(buf, static_cast<size_t>(n));
        return 1;
    }

    pid_t FPid = -1;
    int FMaster = -1;
    std::string FOut;
    size_t FMark = 0;
};

std::string ReadProcFile(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A second user for the hops that log in as someone else; needs root, as the password logins do.
constexpr const char* HopUser = "orvanel-hop";
constexpr const char* HopPassword = "Orv-hop-pw-3";

class ShellSshd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        FServer = SharedSshd(error);
        if (!FServer)
            GTEST_SKIP() << error;
        ASSERT_EQ(::mkdir((FHome.Path() + "/Orvanel").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(FHome.File("tmp").c_str(), 0700), 0);
        FConfig.FileName = FHome.Path() + "/Orvanel/pellmar.json";
        FTarget = AddProfile("target", *FServer);
    }

    TSSHConnection* AddProfile(const std::string& AName, const TSshdServer& AServer)
    {
        TSSHConnection* c = FConfig.AddConnection();
        c->Name = AName;
        UseTestServer(*c, AServer);
        return c;
    }

    void UsePassword(TSSHConnection& AConn, const std::string& AUser, const std::string& APassword, bool ASave)
    {
        AConn.User = AUser;
        AConn.Auth = akPassword;
        AConn.Password = ASave ? APassword : "";
        AConn.SavePassword = ASave;
    }

    void UseKeyWithPassphrase(TSSHConnection& AConn, bool ASave)
    {
        AConn.PrivateKey = FServer->Keys().Ed25519Pass;
        AConn.Passphrase = ASave ? FServer->Keys().Passphrase : "";
        AConn.SavePassphrase = ASave;
    }

    // orvanel-run with this test's settings and temporary folders, in a pseudo-terminal.
    void Start(TPty& APty, const std::vector<std::string>& AArgs)
    {
        ASSERT_EQ(SaveError(FConfig), "");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0 &&
                entry.rfind("SSH_AUTH_SOCK=", 0) != 0 && entry.rfind("TERM=", 0) != 0)
                env.push_back(entry);
        }
        env.insert(env.end(), {"XDG_CONFIG_HOME=" + FHome.Path(), "TMPDIR=" + FHome.File("tmp"), "TERM=dumb"});
        if (!FAgentSocket.empty())
            env.push_back("SSH_AUTH_SOCK=" + FAgentSocket);
        std::vector<std::string> args = {ORVANEL_RUN};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        APty.Start(args, env);
    }

    // The session of every login test: the remote shell computes a line, then ends with exit.
    void EchoAndExit(TPty& APty)
    {
        APty.Type(EchoLine);
        EXPECT_TRUE(APty.WaitFor(EchoAnswer)) << APty.Output();
        APty.Type("exit\n");
        EXPECT_EQ(APty.Wait(), 0) << APty.Output();
        EXPECT_EQ(PrivateFolders(), "") << "the private folder outlived ssh";
    }

    // The private folders of sessions in the temporary folder, one a line (the settings' own per-user folder aside).
    std::string PrivateFolders() const
    {
        std::string out;
        for (const auto& entry : std::filesystem::directory_iterator(FHome.File("tmp")))
            if (entry.path().filename().string().rfind("orvanel-ssh-", 0) == 0)
                out += entry.path().string() + "\n";
        return out;
    }

    // The runs the history kept, newest first.
    std::vector<THistoryRun> History()
    {
        THistoryDb db(HistoryFilePath(FConfig.FileName));
        std::vector<THistoryRun> runs;
        std::string error;
        EXPECT_TRUE(db.Find({}, runs, error)) << error;
        return runs;
    }

    TSshdServer* FServer = nullptr;
    TTempFolder FHome;
    TAppConfig FConfig;
    TSSHConnection* FTarget = nullptr;
    std::string FAgentSocket;
};

// ---- Logging in with each kind of credential

enum TCredential
{
    crPasswordSaved,
    crKeyPassphraseSaved,
    crAgent,
    crKeyPassphraseTyped,
};

struct TLoginCase
{
    const char* Name;
    TCredential Credential;
};

void PrintTo(const TLoginCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class ShellLogin : public ShellSshd, public ::testing::WithParamInterface<TLoginCase>
{
};

TEST_P(ShellLogin, LogsInRunsEchoAndExits)
{
    TSshAgent agent;
    switch (GetParam().Credential) {
    case crPasswordSaved:
        if (FServer->Password().empty())
            GTEST_SKIP() << "password logins need the test user, which only root can make";
        UsePassword(*FTarget, FServer->User(), FServer->Password(), true);
        break;
    case crKeyPassphraseSaved:
        UseKeyWithPassphrase(*FTarget, true);
        break;
    case crAgent: {
        std::string error;
        if (!agent.Start(error))
            GTEST_SKIP() << error;
        ASSERT_TRUE(agent.Add(FServer->Keys().Ed25519));
        FAgentSocket = agent.Socket();
        FTarget->Auth = akAgent;
        FTarget->PrivateKey.clear();
        break;
    }
    case crKeyPassphraseTyped:
        UseKeyWithPassphrase(*FTarget, false);
        break;
    }
    TPty pty;
    Start(pty, {"--ssh", "target"});
    if (GetParam().Credential == crKeyPassphraseTyped) {
        // No askpass without a saved secret: ssh asks in the terminal itself.
        ASSERT_TRUE(pty.WaitFor("Enter passphrase for key '" + FServer->Keys().Ed25519Pass + "': ")) << pty.Output();
        pty.Type(FServer->Keys().Passphrase + "\n");
        // ssh drops what was typed ahead while it asked, as it always does: the user waits for the shell too.
        ASSERT_TRUE(pty.WaitFor("$ ")) << pty.Output();
    }
    EchoAndExit(pty);
    EXPECT_EQ(pty.Output().find("password:"), std::string::npos) << pty.Output();

    const auto runs = History();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Profile, "target");
    EXPECT_EQ(runs[0].Host, TSshdServer::Host);
    EXPECT_EQ(runs[0].Port, FServer->Port());
    EXPECT_EQ(runs[0].Command, SShellHistoryCommand);
    EXPECT_TRUE(runs[0].HasExit);
    EXPECT_EQ(runs[0].ExitCode, 0);
    EXPECT_LE(runs[0].StartMs, runs[0].EndMs);
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellLogin,
                         ::testing::ValuesIn(std::vector<TLoginCase>{
                             {"PasswordSaved", crPasswordSaved},
                             {"KeyPassphraseSaved", crKeyPassphraseSaved},
                             {"Agent", crAgent},
                             {"KeyPassphraseTyped", crKeyPassphraseTyped},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ShellSshd, CommandRunsWithATerminalAndItsStatusComesBack)
{
    TPty pty;
    Start(pty, {"--ssh", "target", "--", "test -t 0 && echo tty-$((2*21)) && exit 3"});
    EXPECT_EQ(pty.Wait(), 3) << pty.Output();
    EXPECT_NE(pty.Output().find("tty-42"), std::string::npos) << pty.Output();
    const auto runs = History();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Command, "(shell) 'test -t 0 && echo tty-$((2*21)) && exit 3'");
    EXPECT_EQ(runs[0].ExitCode, 3);
}

// A profile named by its folder path; user and port come from the folder. A name two folders share is refused.
TEST_F(ShellSshd, FolderPathNamesTheProfileWhoseFolderGivesUserAndPort)
{
    TGroup* prod = FConfig.AddGroup();
    prod->Name = "Prod";
    prod->User = FTarget->User;
    prod->Port = FTarget->Port;
    TGroup* lab = FConfig.AddGroup();
    lab->Name = "Lab";
    for (TGroup* folder : {prod, lab})
        AddProfile("web1", *FServer)->GroupId = folder->Id;
    TSSHConnection* inProd = FConfig.GetConnection(FConfig.GetConnectionCount() - 2);
    inProd->User.clear();
    inProd->Port = 0;
    TPty pty;
    Start(pty, {"--ssh", "PROD/web1", "--", "echo in-$((6*7))"});
    EXPECT_EQ(pty.Wait(), 0) << pty.Output();
    EXPECT_NE(pty.Output().find("in-42"), std::string::npos) << pty.Output();
    TPty shared;
    Start(shared, {"--ssh", "web1"});
    EXPECT_EQ(shared.Wait(), 2) << shared.Output();
    EXPECT_NE(shared.Output().find("\"web1\" names several profiles: Prod/web1, Lab/web1; give the folder path"),
              std::string::npos)
        << shared.Output();
}

// ---- Through jump hosts, each hop logging in as another user with its own credentials

class ShellJump : public ShellSshd
{
protected:
    void SetUp() override
    {
        ShellSshd::SetUp();
        if (IsSkipped())
            return;
        std::string error;
        if (FServer->Password().empty())
            GTEST_SKIP() << "hops as other users need the test users, which only root can make";
        if (!PrepareFixtureUser(HopUser, HopPassword, error))
            GTEST_SKIP() << error;
        if (!FBastion1.Start(error, JumpHostConfig()) || !FBastion2.Start(error, JumpHostConfig()))
            GTEST_SKIP() << error;
        FHop1 = AddProfile("bastion1", FBastion1);
        FHop2 = AddProfile("bastion2", FBastion2);
        FHop2->JumpHostId = FHop1->Id;
        FTarget->JumpHostId = FHop2->Id;
    }

    TSshdServer FBastion1, FBastion2;
    TSSHConnection* FHop1 = nullptr;
    TSSHConnection* FHop2 = nullptr;
};

TEST_F(ShellJump, TwoHopsEachWithItsOwnUserAndCredentials)
{
    UsePassword(*FHop1, HopUser, HopPassword, true);
    UseKeyWithPassphrase(*FHop2, true);
    FTarget->User = "root";
    TPty pty;
    Start(pty, {"--ssh", "target"});
    pty.Type("echo me-$(id -un)\n");
    EXPECT_TRUE(pty.WaitFor("me-root")) << pty.Output();
    EchoAndExit(pty);
    EXPECT_NE(FBastion1.LogText().find(StrFormat("target %s port %d", TSshdServer::Host, FBastion2.Port())),
              std::string::npos);
    EXPECT_NE(FBastion2.LogText().find(ForwardedTo(*FServer)), std::string::npos);
    EXPECT_NE(FBastion1.LogText().find(std::string("Accepted password for ") + HopUser), std::string::npos)
        << FBastion1.LogText();
}

// While a hop's saved secret has been handed to ssh and the last hop's question waits in the terminal (the askpass
// program is alive then), neither ssh, nor the askpass program, nor orvanel-run, nor the private folder shows it.
struct TSecretCase
{
    const char* Name;
    bool HopPassword; // the bastion's password is saved, the target's key passphrase is asked for; else the reverse
};

void PrintTo(const TSecretCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class ShellSecrets : public ShellJump, public ::testing::WithParamInterface<TSecretCase>
{
};

TEST_P(ShellSecrets, NeverInACommandLineEnvironmentOrFile)
{
    FTarget->JumpHostId = FHop1->Id;
    std::string secret, prompt, answer;
    if (GetParam().HopPassword) {
        UsePassword(*FHop1, HopUser, HopPassword, true);
        UseKeyWithPassphrase(*FTarget, false);
        secret = HopPassword;
        prompt = "Enter passphrase for key '" + FServer->Keys().Ed25519Pass + "': ";
        answer = FServer->Keys().Passphrase;
    } else {
        UseKeyWithPassphrase(*FHop1, true);
        UsePassword(*FTarget, FServer->User(), FServer->Password(), false);
        secret = FServer->Keys().Passphrase;
        prompt = FServer->User() + "@" + TSshdServer::Host + "'s password: ";
        answer = FServer->Password();
    }
    TPty pty;
    Start(pty, {"--ssh", "target"});
    ASSERT_TRUE(pty.WaitFor(prompt)) << pty.Output();

    // Every process started for this session carries the askpass socket's name in its environment.
    const std::string marker = std::string("ORVANEL_ASKPASS_SOCKET=") + FHome.File("tmp");
    int processes = 0;
    std::vector<std::string> sources = {"/proc/" + std::to_string(pty.Pid()) + "/cmdline",
                                        "/proc/" + std::to_string(pty.Pid()) + "/environ"};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string environ = ReadProcFile(entry.path().string() + "/environ");
        if (environ.find(marker) == std::string::npos)
            continue;
        ++processes;
        sources.push_back(entry.path().string() + "/cmdline");
        sources.push_back(entry.path().string() + "/environ");
    }
    for (const auto& file : std::filesystem::recursive_directory_iterator(FHome.File("tmp")))
        if (file.is_regular_file())
            sources.push_back(file.path().string());
    // ssh for the target, ssh for the bastion (its ProxyCommand) and the askpass program asking in the terminal.
    EXPECT_GE(processes, 3);
    for (const auto& source : sources)
        EXPECT_EQ(ReadProcFile(source).find(secret), std::string::npos) << source;

    pty.Type(answer + "\n");
    ASSERT_TRUE(pty.WaitFor("$ ")) << pty.Output();
    EchoAndExit(pty);
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellSecrets,
                         ::testing::ValuesIn(std::vector<TSecretCase>{
                             {"HopPassword", true},
                             {"HopPassphrase", false},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- Which host keys ssh is allowed to meet

struct TTrustCase
{
    const char* Name;
    int Trusted; // 0: no key, 1: the server's key, 2: another key (the server's has changed)
    bool TrustNew;
    int Exit;
    const char* Message; // with the fingerprint for %s; empty: none
    bool KeptAfter;      // the profile trusts the server's key afterwards
};

void PrintTo(const TTrustCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class ShellTrust : public ShellSshd, public ::testing::WithParamInterface<TTrustCase>
{
};

TEST_P(ShellTrust, KeyCheckedBeforeSshStarts)
{
    const TTrustCase& c = GetParam();
    FTarget->Trusts.Clear();
    if (c.Trusted == 1)
        FTarget->AddTrust(FServer->HostFingerprint());
    if (c.Trusted == 2)
        FTarget->AddTrust(OtherKey);
    std::vector<std::string> args = {"--ssh", "target"};
    if (c.TrustNew)
        args.push_back("--trust-new");
    args.insert(args.end(), {"--", "echo in-$((40+2))"});
    TPty pty;
    Start(pty, args);
    EXPECT_EQ(pty.Wait(), c.Exit) << pty.Output();
    EXPECT_EQ(pty.Output().find("in-42") != std::string::npos, c.Exit == 0) << pty.Output();
    const std::string fingerprint = FServer->HostFingerprint();
    if (*c.Message) {
        // The message's two %s: the profile and the fingerprint.
        std::string expected = c.Message;
        expected.replace(expected.find("%s"), 2, "target");
        expected.replace(expected.find("%s"), 2, fingerprint);
        EXPECT_NE(pty.Output().find(expected), std::string::npos) << pty.Output();
    }
    TAppConfig after;
    after.FileName = FConfig.FileName;
    ASSERT_TRUE(after.LoadFromText(FHome.Read("Orvanel/pellmar.json")));
    ASSERT_EQ(after.GetConnectionCount(), 1);
    EXPECT_EQ(after.GetConnection(0)->Trusts.Contains(fingerprint), c.KeptAfter);
    // A session refused before ssh starts is no session: the history has none.
    EXPECT_EQ(History().size(), c.Exit == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellTrust,
                         ::testing::ValuesIn(std::vector<TTrustCase>{
                             {"KnownKey", 1, false, 0, "", true},
                             {"NewKeyRefused", 0, false, 1, SShellUnknownKey, false},
                             {"NewKeyTrustNew", 0, true, 0, SRunTrusted, true},
                             {"ChangedKeyRefused", 2, true, 1, SShellKeyChanged, false},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The server at the address Orvanel checked presents another key by the time ssh connects: OpenSSH, holding only
// the checked key, refuses.
TEST_F(ShellSshd, KeyChangedAfterTheCheckIsRefusedByOpenSsh)
{
    TSshdServer other;
    std::string error;
    RunCapture("ssh-keygen -q -t ed25519 -N '' -f " + ShellQuote(FHome.File("otherkey")) + " </dev/null");
    other.SetHostKeys({FHome.File("otherkey")});
    if (!other.Start(error))
        GTEST_SKIP() << error;
    std::vector<TConnectParams> chain = {ConnectParamsOf(*FTarget, &FConfig)};
    std::string knownHosts;
    TShellKeyProblem problem;
    ASSERT_TRUE(CheckShellHostKeys(chain, 10000, nullptr, knownHosts, problem, error)) << error;
    EXPECT_EQ(knownHosts, KnownHostsEntry(*FServer) + "\n");
    // The same address now answers with the other server's key.
    const std::string checkedName = "[127.0.0.1]:" + std::to_string(FServer->Port());
    const std::string otherName = "[127.0.0.1]:" + std::to_string(other.Port());
    knownHosts.replace(knownHosts.find(checkedName), checkedName.size(), otherName);
    chain[0].Port = other.Port();

    TShellRequest request;
    request.Chain = chain;
    request.Command = {"echo", "should-not-run"};
    request.TempParent = FHome.File("tmp");
    const int savedErr = ::dup(2);
    const int errFile = ::open(FHome.File("ssh-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(errFile, 2);
    std::atomic<bool> interrupted{false};
    const int status = RunShell(request, knownHosts, interrupted, error);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(errFile);
    EXPECT_EQ(status, 255) << error;
    EXPECT_NE(FHome.Read("ssh-err").find("Host key verification failed."), std::string::npos) << FHome.Read("ssh-err");
    EXPECT_EQ(PrivateFolders(), "");
}

// ---- What --ssh-command prints

TEST_F(ShellSshd, PrintedCommandIsTheOneThatLogsIn)
{
    FTarget->Passphrase = "not-printed";
    TPty pty;
    Start(pty, {"--ssh-command", "target", "--", "echo", "printed-$((6*7))"});
    EXPECT_EQ(pty.Wait(), 0) << pty.Output();
    std::string line = pty.Output();
    line = line.substr(0, line.find_first_of("\r\n"));
    EXPECT_EQ(line.find("not-printed"), std::string::npos);
    EXPECT_EQ(line.find("UserKnownHostsFile"), std::string::npos) << line;
    // Run as printed, with the checks a user's own known_hosts would give: here, the server's key.
    FHome.Write("known", KnownHostsEntry(*FServer) + "\n");
    int status = -1;
    ASSERT_EQ(line.rfind("ssh ", 0), 0u) << line;
    const std::string out =
        RunCapture("ssh -o UserKnownHostsFile=" + ShellQuote(FHome.File("known")) +
                       " -o StrictHostKeyChecking=yes -o BatchMode=yes " + line.substr(4) + " </dev/null 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << line << "\n" << out;
    EXPECT_NE(out.find("printed-42"), std::string::npos) << out;
}

} // namespace
