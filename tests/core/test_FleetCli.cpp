/*
 * Tests the fleet runner's argument parsing and host patterns in process, then the built program
 * itself, started through a shell with XDG_CONFIG_HOME pointing at a temp folder so that it reads
 * the settings saved there. Before each test the CliSshd fixture saves three profiles (web1, web2,
 * db1) for the shared test sshd and one saved command. Tests change FConfig and save again before
 * calling Run, which captures standard output and error into files and returns the exit status.
 * The checks cover the table, the JSON lines, exit statuses (0, 1 for a failed host, 2 for usage
 * errors), the history database, trusted host keys and files sent or fetched.
 */
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uVersion.h"
#include "core/fleet/uFleetCli.h"
#include "core/history/uHistory.h"

#include "ConfigSave.h"
#include "ConnectionLoss.h"
#include "HistoryIntegrity.h"
#include "HistoryRuns.h"
#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// Needed for posix_spawn, which the interrupt test uses to pass this process's environment along
// with the settings folder.
extern char** environ;

namespace {

// The orvanel-run under test: the build's, or the one ORVANEL_RUN_PROGRAM names (the installed package's test runs
// these tests against /usr/bin/orvanel-run).
const std::string& RunProgram()
{
    // Worked out once and cached; an empty ORVANEL_RUN_PROGRAM counts as unset.
    static const std::string program = [] {
        const char* installed = std::getenv("ORVANEL_RUN_PROGRAM");
        return std::string(installed && *installed ? installed : ORVANEL_RUN);
    }();
    return program;
}

// ---- Arguments and patterns

struct TArgsCase
{
    const char* Name;
    std::vector<std::string> Args;
    std::string Error; // empty: accepted
};

// Test names and failure messages show the case name, not the bytes of the case.
void PrintTo(const TArgsCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class CliArgs : public ::testing::TestWithParam<TArgsCase>
{
};

// ParseFleetArgs returns true exactly when the case expects no error, and the error text must
// match in full, being empty when the arguments are accepted.
TEST_P(CliArgs, Parse)
{
    TFleetCliArgs args;
    std::string error;
    EXPECT_EQ(ParseFleetArgs(GetParam().Args, args, error), GetParam().Error.empty());
    EXPECT_EQ(error, GetParam().Error);
}

// --parallel takes a whole number from 1 to 256, and --timeout a number of seconds above 0 and at
// most 86400. A value may follow the option or be joined to it with "=", while --json=yes is
// refused. The --get folder case shows both values joined by a space in the message. Listing,
// history and show need no command, and file options exclude command options.
INSTANTIATE_TEST_SUITE_P(
    Fleet, CliArgs,
    ::testing::ValuesIn(std::vector<TArgsCase>{
        {"ExecOnly", {"--exec", "uptime"}, ""},
        {"AllOptions",
         {"--hosts", "web*,db?", "--command", "Disk", "--parallel", "3", "--timeout", "2.5", "--json", "--trust-new",
          "--fail-fast"},
         ""},
        {"InlineValues", {"--hosts=web*", "--exec=true", "--parallel=256"}, ""},
        {"ListNeedsNoCommand", {"--list"}, ""},
        {"Help", {"--help"}, ""},
        {"NoCommand", {"--hosts", "web*"}, "Give exactly one of --command NAME and --exec TEXT"},
        {"BothCommands", {"--command", "a", "--exec", "b"}, "Give exactly one of --command NAME and --exec TEXT"},
        {"Unknown", {"--exec", "x", "--verbose"}, "Unknown option: --verbose"},
        {"Positional", {"uptime"}, "Unknown option: uptime"},
        {"MissingValue", {"--exec"}, "The option --exec needs a value"},
        {"EmptyExec", {"--exec", ""}, "Invalid value for --exec: \"\""},
        {"EmptyPatterns", {"--hosts", ",", "--exec", "x"}, "Invalid value for --hosts: \",\""},
        {"ParallelZero",
         {"--exec", "x", "--parallel", "0"},
         "Invalid value for --parallel: \"0\" (a whole number from 1 to 256)"},
        {"ParallelWord",
         {"--exec", "x", "--parallel", "many"},
         "Invalid value for --parallel: \"many\" (a whole number from 1 to 256)"},
        {"ParallelTooMany",
         {"--exec", "x", "--parallel", "257"},
         "Invalid value for --parallel: \"257\" (a whole number from 1 to 256)"},
        {"TimeoutNegative",
         {"--exec", "x", "--timeout", "-1"},
         "Invalid value for --timeout: \"-1\" (seconds, more than 0, at most 86400)"},
        {"TimeoutZero",
         {"--exec", "x", "--timeout", "0"},
         "Invalid value for --timeout: \"0\" (seconds, more than 0, at most 86400)"},
        {"FlagWithValue", {"--exec", "x", "--json=yes"}, "The option --json takes no value"},
        {"ColorAlways", {"--exec", "x", "--color=always"}, ""},
        {"ColorWord",
         {"--exec", "x", "--color", "sometimes"},
         "Invalid value for --color: \"sometimes\" (auto, always or never)"},
        {"Jump", {"--exec", "x", "--jump", "bastion"}, ""},
        {"EmptyJump", {"--exec", "x", "--jump="}, "Invalid value for --jump: \"\""},
        {"NoHistoryRun", {"--exec", "x", "--no-history"}, ""},
        {"HistoryNeedsNoCommand", {"--history"}, ""},
        {"HistoryAllFilters",
         {"--history", "--host", "db*", "--grep", "disk full", "--failed", "--since", "7", "--json"},
         ""},
        {"Show", {"--show", "12", "--json"}, ""},
        {"GrepWithoutHistory", {"--exec", "x", "--grep", "disk"}, "The option --grep goes with --history"},
        {"FailedWithoutHistory", {"--failed"}, "The option --failed goes with --history"},
        {"SinceZero", {"--history", "--since", "0"}, "Invalid value for --since: \"0\""},
        {"ShowWord", {"--show", "last"}, "Invalid value for --show: \"last\""},
        {"EmptyGrep", {"--history", "--grep="}, "Invalid value for --grep: \"\""},
        {"HistoryAndShow", {"--history", "--show", "1"}, "Give only one of --history and --show ID"},
        {"PutsAndGet",
         {"--put", "app.conf", "/etc/app/", "--put", "b", "/tmp/{name}", "--get", "/var/log/x", "out", "--mode", "600",
          "--skip-same", "--overwrite"},
         ""},
        {"PutNeedsTwoValues", {"--put", "app.conf"}, "The option --put needs two values"},
        {"GetOfAFolder", {"--get", "/etc/", "out"}, "Invalid value for --get: \"/etc/ out\""},
        {"PutAndCommand",
         {"--put", "a", "b", "--exec", "x"},
         "Give either a command (--command, --exec) or files (--put, --get)"},
        {"ModeWithoutFiles",
         {"--exec", "x", "--mode", "644"},
         "--mode, --skip-same and --overwrite go with --put or --get"},
        {"ModeNotOctal",
         {"--put", "a", "b", "--mode", "9"},
         "Invalid value for --mode: \"9\" (an octal mode such as 644)"},
        {"Version", {"--version"}, ""},
        {"ListForScripts", {"--list", "--tsv", "--hosts", "web*"}, ""},
        {"TsvWithoutList", {"--exec", "x", "--tsv"}, "The option --tsv goes with --list"},
        {"JsonAndTsv", {"--list", "--json", "--tsv"}, "Give only one of --json and --tsv"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Fleet, ParsedValues)
{
    TFleetCliArgs args;
    std::string error;
    ASSERT_TRUE(ParseFleetArgs(
        {"--hosts", "a*,b", "--hosts=c", "--exec", "uptime", "--parallel", "3", "--timeout", "2.5", "--fail-fast"},
        args, error));
    EXPECT_EQ(args.Patterns, (std::vector<std::string>{"a*", "b", "c"}));
    EXPECT_EQ(args.ExecText, "uptime");
    EXPECT_EQ(args.Parallel, 3);
    EXPECT_EQ(args.TimeoutMs, 2500);
    EXPECT_TRUE(args.FailFast);
    EXPECT_FALSE(args.Json);
}

TEST(Fleet, PatternsAreShellWildcardsWithoutCase)
{
    // Matching ignores case and needs the whole name (web does not match web1). ? takes one
    // character (db10 fails db?), brackets take a range, and a space is literal.
    struct
    {
        std::string Name;
        std::vector<std::string> Patterns;
        bool Match;
    } cases[] = {
        {"web1", {"web*"}, true},       {"WEB1", {"web*"}, true},   {"db1", {"web*"}, false},
        {"db1", {"web*", "db?"}, true}, {"db10", {"db?"}, false},   {"db3", {"db[1-3]"}, true},
        {"db4", {"db[1-3]"}, false},    {"web 1", {"web 1"}, true}, {"web1", {"web"}, false},
    };
    // The first pattern of each case is printed, which is enough to identify it.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesAnyPattern(c.Name, c.Patterns), c.Match) << c.Name << " " << c.Patterns[0];
}

// ---- The program itself, against the test sshd, with its own settings folder

class CliSshd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        FServer = SharedSshd(error);
        if (!FServer)
            GTEST_SKIP() << error;
        // ASSERT_EQ on mkdir requires that the folder does not exist yet, which a fresh temp
        // folder gives.
        ASSERT_EQ(::mkdir((FHome.Path() + "/Orvanel").c_str(), 0700), 0);
        FConfig.FileName = Settings();
        for (const char* name : {"web1", "web2", "db1"}) {
            // Three profiles that differ only by name, set up for the shared server.
            TSSHConnection* c = FConfig.AddConnection();
            c->Name = name;
            UseTestServer(*c, *FServer);
        }
        // A saved command using the {name} placeholder, which is expanded for each host.
        TCommandItem* cmd = FConfig.AddCommand();
        cmd->Name = "Who";
        cmd->Command = "echo I am {name}";
        // SaveError returns the error text, which is empty on success.
        ASSERT_EQ(SaveError(FConfig), "");
    }

    // Inside the folder created in SetUp; the program finds it through XDG_CONFIG_HOME set to
    // FHome.
    std::string Settings() const { return FHome.Path() + "/Orvanel/pellmar.json"; }

    // Runs orvanel-run with the settings folder of this test; its standard output and error are kept.
    int Run(const std::string& AArgs)
    {
        int status = -1;
        // AArgs is pasted in as shell text, so callers quote their own values; "exit $?" makes the
        // shell's status the program's, which RunCapture stores in status.
        RunCapture("XDG_CONFIG_HOME='" + FHome.Path() + "' " + RunProgram() + " " + AArgs + " >'" + FHome.File("out") +
                       "' 2>'" + FHome.File("err") + "'; exit $?",
                   &status);
        // Read after the run has finished, so they hold the complete output.
        FOut = FHome.Read("out");
        FErr = FHome.Read("err");
        return status;
    }

    TSshdServer* FServer = nullptr;
    // Holds the settings folder and the out and err files of each run.
    TTempFolder FHome;
    // The settings the program reads; changes take effect only once saved.
    TAppConfig FConfig;
    std::string FOut, FErr;
};

// ---- Jump hosts: 16 targets (profiles of the shared server) behind one bastion that logs what it forwards

struct TCliJumpCase
{
    const char* Name;
    bool JumpOption;  // --jump bastion instead of each profile's own jump host
    bool LoopOnFirst; // t01's jump host is itself: that host fails, the others run
};

void PrintTo(const TCliJumpCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class CliJump : public CliSshd, public ::testing::WithParamInterface<TCliJumpCase>
{
};

TEST_P(CliJump, SixteenTargetsGoThroughTheBastionAndReportPerHost)
{
    std::string error;
    TSshdServer bastion;
    // A fresh bastion for each case, so its log holds only this case's forwards.
    ASSERT_TRUE(bastion.Start(error, JumpHostConfig())) << error;
    TSSHConnection* jump = FConfig.AddConnection();
    jump->Name = "bastion";
    UseTestServer(*jump, bastion);
    // Zero-padded names t01 to t16, so 't*' picks only these; with the option, the profiles keep
    // no jump host of their own.
    for (int i = 1; i <= 16; ++i) {
        TSSHConnection* c = FConfig.AddConnection();
        c->Name = (i < 10 ? "t0" : "t") + std::to_string(i);
        UseTestServer(*c, *FServer);
        c->JumpHostId = GetParam().JumpOption ? "" : jump->Id;
        if (GetParam().LoopOnFirst && i == 1)
            c->JumpHostId = c->Id;
    }
    ASSERT_EQ(SaveError(FConfig), "");
    // --jump replaces each profile's jump host, so the loop only matters without the option.
    const bool loop = GetParam().LoopOnFirst && !GetParam().JumpOption;
    // A failing host makes the exit status 1.
    EXPECT_EQ(Run(std::string("--hosts 't*' --parallel 4 --exec 'echo I am {name}'") +
                  (GetParam().JumpOption ? " --jump bastion" : "")),
              loop ? 1 : 0)
        << FErr;
    // 15 with the loop, giving "16 hosts: 15 ok, 0 non-zero, 1 failed".
    const int through = loop ? 15 : 16;
    EXPECT_NE(FOut.find(StrFormat("\n16 hosts: %d ok, 0 non-zero, %d failed, 0 stopped in ", through, 16 - through)),
              std::string::npos)
        << FOut;
    EXPECT_NE(FOut.find("t16 | I am t16\n"), std::string::npos) << FOut;
    EXPECT_EQ(FOut.find("t01 | I am t01\n") == std::string::npos, loop) << FOut;
    // The loop is reported with the chain t01 -> t01, and only when it applies.
    EXPECT_EQ(FOut.find(StrFormat(SJumpLoop, "t01", "t01 -> t01")) != std::string::npos, loop) << FOut;
    // Each target's session was forwarded by the bastion, one connection per target.
    const std::string log = bastion.LogText();
    size_t forwarded = 0;
    // Counts each occurrence of the forward line for the target server; the total must equal the
    // number of hosts that ran, so the looping host made no forward.
    for (size_t at = log.find(ForwardedTo(*FServer)); at != std::string::npos;
         at = log.find(ForwardedTo(*FServer), at + 1))
        ++forwarded;
    EXPECT_EQ(forwarded, static_cast<size_t>(through)) << log;
}

INSTANTIATE_TEST_SUITE_P(Fleet, CliJump,
                         ::testing::ValuesIn(std::vector<TCliJumpCase>{
                             {"ProfileJumpHosts", false, false},
                             {"JumpOption", true, false},
                             {"JumpOptionOverridesALoop", true, true},
                             {"LoopFailsOnlyItsHost", false, true},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A --jump naming no profile is a usage error: exit 2, the message on standard error, and nothing
// run.
TEST_F(CliSshd, JumpNamingNoProfileIsAUsageError)
{
    EXPECT_EQ(Run("--exec true --jump nowhere"), 2);
    EXPECT_EQ(FErr, StrFormat(SJumpNoSuchProfile, "nowhere") + "\n");
    EXPECT_EQ(FOut, "");
}

TEST_F(CliSshd, RunsOnTheMatchingHostsAndSumsUp)
{
    EXPECT_EQ(Run("--hosts 'WEB*' --command who"), 0) << FErr;
    EXPECT_NE(FOut.find("web1 | I am web1\n"), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("web2 | I am web2\n"), std::string::npos) << FOut;
    EXPECT_EQ(FOut.find("db1"), std::string::npos) << FOut;
    // The summary table's header; the column widths are checked through the exact spacing.
    EXPECT_NE(FOut.find("\nHOST  RESULT       EXIT   TIME       ERROR\n"), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("\nweb1  ok           0      "), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("\n2 hosts: 2 ok, 0 non-zero, 0 failed, 0 stopped in "), std::string::npos) << FOut;
    EXPECT_EQ(FErr, "");
}

TEST_F(CliSshd, HostsWithTheSameOutputAreNamedTogether)
{
    // db1 prints "odd" and the others "same"; each group is listed with its count and its hosts.
    EXPECT_EQ(Run("--exec 'if [ {name} = db1 ]; then echo odd; else echo same; fi'"), 0) << FErr;
    EXPECT_NE(FOut.find("\nIdentical output:\n  2: web1, web2\n  1: db1\n"), std::string::npos) << FOut;
    // No output line ends in a blank.
    EXPECT_EQ(FOut.find(" \n"), std::string::npos) << "no trailing blanks: " << FOut;
    // When every host differs there is nothing to group.
    EXPECT_EQ(Run("--exec 'echo {name}'"), 0) << FErr;
    EXPECT_EQ(FOut.find("Identical output:"), std::string::npos) << FOut;
}

TEST_F(CliSshd, TimeLimitAndFailFastReachTheRunner)
{
    // Long enough for the login on a loaded machine, so the limit ends the command and not the handshake.
    const std::string sleep = "sleep " + std::to_string(UniqueCommandNumber(0));
    // The 1.5-second limit ends the command: exit 1, a failed row with no exit code, and the limit
    // named.
    EXPECT_EQ(Run("--hosts web1 --timeout 1.5 --exec '" + sleep + "'"), 1) << FErr;
    EXPECT_NE(FOut.find("\nweb1  failed       -      "), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("  Time limit of 1.5 s reached\n"), std::string::npos) << FOut;
    // LeftOnServer finds the process by its unique sleep length; an empty result means it is gone.
    EXPECT_EQ(LeftOnServer(FServer->User(), UniqueCommandNumber(0)), "") << "the limit ended it on the server";

    // A profile that runs commands as typed: the limit cannot end them there, and the run says so.
    FConfig.GetConnection(1)->RunAsTyped = true;
    ASSERT_EQ(SaveError(FConfig), "");
    const std::string typed = "sleep " + std::to_string(UniqueCommandNumber(1));
    EXPECT_EQ(Run("--hosts web2 --timeout 1.5 --exec '" + typed + "'"), 1) << FErr;
    EXPECT_NE(FOut.find("  Time limit of 1.5 s reached; the command may still be running on the server\n"),
              std::string::npos)
        << FOut;
    EXPECT_NE(LeftOnServer(FServer->User(), UniqueCommandNumber(1)), "") << "the report is true";
    // "[s]leep" matches "sleep" in the target's command line but not pkill's own, which holds the
    // brackets.
    RunCapture("pkill -u " + ShellQuote(FServer->User()) + " -f '[s]leep " + std::to_string(UniqueCommandNumber(1)) +
               "'");

    // One host at a time with fail-fast: the first host's exit 1 leaves the other two stopped,
    // giving 1 non-zero and 2 stopped.
    EXPECT_EQ(Run("--parallel 1 --fail-fast --exec 'echo {name}; exit 1'"), 1) << FErr;
    EXPECT_NE(FOut.find("\n3 hosts: 0 ok, 1 non-zero, 0 failed, 2 stopped in "), std::string::npos) << FOut;
}

TEST_F(CliSshd, ExitStatusAndJsonLines)
{
    // db1 exits 4, so the run exits 1.
    EXPECT_EQ(Run("--json --parallel 2 --exec 'echo {name}; test {name} != db1 || exit 4'"), 1) << FErr;
    std::vector<nlohmann::json> lines;
    std::istringstream in(FOut);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    // Three output lines, three host objects and one summary.
    ASSERT_EQ(lines.size(), 3u + 3u + 1u) << FOut;
    int outputLines = 0;
    std::map<std::string, nlohmann::json> hosts;
    for (const auto& j : lines) {
        if (j["type"] == "line") {
            ++outputLines;
            // Each host echoes its own name, so a line's text equals its host.
            EXPECT_EQ(j["text"], j["host"]);
        } else if (j["type"] == "host")
            hosts[j["host"]] = j;
    }
    EXPECT_EQ(outputLines, 3);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts["web1"]["result"], "ok");
    EXPECT_EQ(hosts["web1"]["exit"], 0);
    EXPECT_EQ(hosts["web1"]["lines"], 1);
    EXPECT_EQ(hosts["web1"]["address"], FServer->User() + "@127.0.0.1:" + std::to_string(FServer->Port()));
    EXPECT_EQ(hosts["db1"]["result"], "non-zero");
    EXPECT_EQ(hosts["db1"]["exit"], 4);
    const auto& summary = lines.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["hosts"], 3);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["nonzero"], 1);
    EXPECT_EQ(summary["failed"], 0);
}

TEST_F(CliSshd, UnknownKeyFailsUnlessTrustedAndOnlyThenIsSaved)
{
    // Index 1 is web2; with its trusted keys cleared, it presents an unknown key.
    FConfig.GetConnection(1)->Trusts.Clear(); // web2
    ASSERT_EQ(SaveError(FConfig), "");
    std::string before;
    std::string readError;
    // Kept to prove that a run without --trust-new changes no byte of the settings.
    ASSERT_TRUE(ReadFileBytes(Settings(), before, readError));

    // Only web2 fails; web1 still runs, and the run exits 1.
    EXPECT_EQ(Run("--hosts web* --exec true"), 1);
    EXPECT_EQ(FErr, "web2: unknown host key " + FServer->HostFingerprint() + " (run with --trust-new to trust it)\n");
    EXPECT_NE(FOut.find("\nweb2  failed       -      "), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("The host key " + FServer->HostFingerprint() + " was not trusted"), std::string::npos);
    std::string after;
    ASSERT_TRUE(ReadFileBytes(Settings(), after, readError));
    EXPECT_EQ(after, before) << "the settings file is only read";

    // With --trust-new the key is trusted and saved, and the run succeeds.
    EXPECT_EQ(Run("--hosts web* --exec true --trust-new"), 0) << FOut << FErr;
    EXPECT_EQ(FErr, "web2: trusted the new host key " + FServer->HostFingerprint() + "\n");
    TAppConfig reread;
    reread.FileName = Settings();
    reread.Load();
    // The save kept the other profiles and the command.
    ASSERT_EQ(reread.GetConnectionCount(), 3);
    EXPECT_TRUE(reread.GetConnection(1)->Trusts.Contains(FServer->HostFingerprint()));
    EXPECT_EQ(reread.GetCommandCount(), 1);
    // A later run without the option now accepts the key.
    EXPECT_EQ(Run("--hosts web2 --exec true"), 0) << FOut << FErr;
}

// Eight orvanel-run --trust-new at once, each keeping the key of its own profile, while this process adds
// profiles to the same settings file: every key and every profile is there afterwards.
TEST_F(CliSshd, ConcurrentTrustNewRunsAndAnotherWriterLoseNothing)
{
    // Eight profiles, each trusted by its own run, and at least 24 profiles added by the other
    // writer.
    constexpr int Runs = 8, Added = 24;
    for (int i = 0; i < Runs; ++i) {
        TSSHConnection* c = FConfig.AddConnection();
        c->Name = "new" + std::to_string(i);
        // Added with UseTestServer's third argument false; each run's --trust-new must then add
        // the server's key to its own profile.
        UseTestServer(*c, *FServer, false);
    }
    ASSERT_EQ(SaveError(FConfig), "");

    int status = -1;
    std::atomic<bool> runsDone{false};
    std::thread runs([&] {
        std::string script;
        // Each run goes in a background subshell with its stderr appended to one file, and a
        // failure touches a marker; after wait, the script's status is 0 only when the marker is
        // absent.
        for (int i = 0; i < Runs; ++i)
            script += "(XDG_CONFIG_HOME='" + FHome.Path() + "' " + RunProgram() + " --hosts new" + std::to_string(i) +
                      " --exec true --trust-new >/dev/null 2>>'" + FHome.File("err") + "' || touch '" +
                      FHome.File("failed") + "') & ";
        RunCapture(script + "wait; test ! -e '" + FHome.File("failed") + "'", &status);
        // Atomic, since this thread sets it while the main thread polls it.
        runsDone = true;
    });
    TAppConfig other;
    other.FileName = Settings();
    other.Load();
    std::string errors;
    // This writer goes on for as long as the runs last, and at least Added times.
    int added = 0;
    // Keeps saving until the runs end and at least 24 times, so that the saves overlap the runs.
    while (added < Added || !runsDone) {
        other.AddConnection()->Name = "added" + std::to_string(added++);
        // Each save's error is collected rather than asserted, so the loop goes on while the runs
        // last.
        if (std::string error; !other.Save(error))
            errors += error + "\n";
    }
    runs.join();
    EXPECT_EQ(errors, "");
    EXPECT_EQ(status, 0) << FHome.Read("err");

    TAppConfig reread;
    reread.FileName = Settings();
    reread.Load();
    // The 3 fixture profiles, the 8 run profiles, and every profile the writer added.
    ASSERT_EQ(reread.GetConnectionCount(), 3 + Runs + added);
    int trusted = 0, kept = 0;
    for (int i = 0; i < reread.GetConnectionCount(); ++i) {
        const TSSHConnection* c = reread.GetConnection(i);
        // rfind(prefix, 0) == 0 tests whether the name starts with the prefix.
        if (c->Name.rfind("new", 0) == 0)
            trusted += c->Trusts.Contains(FServer->HostFingerprint()) ? 1 : 0;
        else if (c->Name.rfind("added", 0) == 0)
            ++kept;
    }
    EXPECT_EQ(trusted, Runs) << FHome.Read("err");
    EXPECT_EQ(kept, added);
}

// A key other than the trusted one, whatever hash kind the trusted entry has (older versions kept SHA-1).
class CliChangedKey : public CliSshd, public ::testing::WithParamInterface<std::string>
{
};

// db1 (index 2) trusts only the parameter's fingerprint.
TEST_P(CliChangedKey, FailsEvenWithTrustNew)
{
    TSSHConnection* db = FConfig.GetConnection(2);
    db->Trusts.Clear();
    db->AddTrust(GetParam());
    ASSERT_EQ(SaveError(FConfig), "");
    // --trust-new does not accept a changed key: exit 1 and a "key changed" row.
    EXPECT_EQ(Run("--hosts db1 --exec true --trust-new"), 1);
    EXPECT_NE(FOut.find("\ndb1   key changed  -      "), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("Host key changed: the server now presents " + FServer->HostFingerprint()), std::string::npos);
    TAppConfig reread;
    reread.FileName = Settings();
    reread.Load();
    // The settings keep the old entry and do not gain the new key.
    EXPECT_FALSE(reread.GetConnection(2)->Trusts.Contains(FServer->HostFingerprint()));
    EXPECT_TRUE(reread.GetConnection(2)->Trusts.Contains(GetParam()));
}

// Fingerprints the server does not have, of 43 and 27 characters, the unpadded base64 lengths of
// SHA-256 and SHA-1 digests; the name generator calls them Sha256 and Sha1.
INSTANTIATE_TEST_SUITE_P(Cli, CliChangedKey,
                         ::testing::Values("SHA256:" + std::string(43, 'Q'), "SHA1:" + std::string(27, 'z')),
                         [](const auto& AInfo) { return AInfo.param.rfind("SHA1:", 0) == 0 ? "Sha1" : "Sha256"; });

TEST_F(CliSshd, InterruptStopsEveryHostAtOnce)
{
    // Placed ahead of the inherited environment.
    std::string env = "XDG_CONFIG_HOME=" + FHome.Path();
    const int number = UniqueCommandNumber(2);
    // Spawned directly, without a shell, so that pid is the program itself and SIGINT reaches it;
    // the unique sleep length lets LeftOnServer find the remote command.
    std::vector<std::string> args = {RunProgram(), "--parallel", "2", "--exec",
                                     "echo started; sleep " + std::to_string(number)};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp = {env.data()};
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the out file, which is polled below.
    posix_spawn_file_actions_addopen(&actions, 1, FHome.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Two hosts run their command, the third waits for a free place.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string out;
    // Rereads the whole file and counts the occurrences of "started".
    auto startedCount = [&] {
        out = FHome.Read("out");
        size_t n = 0;
        for (size_t at = out.find("started"); at != std::string::npos; at = out.find("started", at + 1))
            ++n;
        return n;
    };
    // With --parallel 2, two of the three hosts start; the loop waits up to 20 seconds for both.
    while (startedCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(startedCount(), 2u) << out;
    auto interruptAt = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Ending well within 10 seconds shows that the run did not wait for the remote sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - interruptAt, std::chrono::seconds(10)) << "not the remote sleep";
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the shell convention for an end by that signal.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    out = FHome.Read("out");
    // The host that was waiting for a place counts as stopped too.
    EXPECT_NE(out.find("\n3 hosts: 0 ok, 0 non-zero, 0 failed, 3 stopped in "), std::string::npos) << out;
    EXPECT_EQ(LeftOnServer(FServer->User(), number), "") << "the commands were ended on the server";
}

// A connection lost under the command: the host fails with the reason, in the table and in JSON, and the
// run exits 1.
class CliLoss : public CliSshd, public ::testing::WithParamInterface<TConnectionLossCase>
{
};

TEST_P(CliLoss, FailsTheHostAndExitsOne)
{
    const TConnectionLossCase& c = GetParam();
    // Both output forms, each against its own server, whose connection gets cut.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "table");
        TSshdServer server;
        std::string startError;
        ASSERT_TRUE(server.Start(startError)) << startError;
        // web1 is moved to the new server, whose connections can be cut without disturbing the
        // shared one.
        FConfig.GetConnection(0)->Port = server.Port();
        ASSERT_EQ(SaveError(FConfig), "");
        const std::string args = std::string(json ? "--json " : "") + "--hosts web1 --exec '" + c.Command + "'";
        // Runs in another thread, since the test must act on the server while the program runs.
        auto done = std::async(std::launch::async, [&]() {
            int status = -1;
            RunCapture("XDG_CONFIG_HOME='" + FHome.Path() + "' " + RunProgram() + " " + args + " >'" +
                           FHome.File("out") + "' 2>'" + FHome.File("err") + "'; exit $?",
                       &status);
            return status;
        });
        // The first output line is the process id of the sshd process serving the command.
        std::string firstLine;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (firstLine.empty() && std::chrono::steady_clock::now() < deadline) {
            std::istringstream in(FHome.Read("out"));
            std::string line;
            // A line counts only when a newline followed it; reaching eof means the line was cut
            // short.
            if (std::getline(in, line) && !in.eof()) {
                if (!json)
                    firstLine = line.substr(line.find(" | ") + 3);
                else if (auto j = nlohmann::json::parse(line, nullptr, false); j.is_object() && j["type"] == "line")
                    firstLine = j["text"];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(firstLine.empty()) << FHome.Read("out");
        // The process id in the first line tells CauseConnectionLoss which sshd process to act on.
        CauseConnectionLoss(server, c, firstLine);
        // Gives the program 20 seconds to notice the loss and end.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(done.get(), 1) << FHome.Read("err");
        const std::string out = FHome.Read("out");
        if (!json) {
            EXPECT_NE(out.find(std::string("\nweb1  failed       -      ")), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("  ") + ConnectionLostText + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\n1 hosts: 0 ok, 0 non-zero, 1 failed, 0 stopped in "), std::string::npos) << out;
            // The table form needs no JSON checks.
            continue;
        }
        std::istringstream in(out);
        nlohmann::json host;
        for (std::string line; std::getline(in, line);)
            if (auto j = nlohmann::json::parse(line); j["type"] == "host")
                host = j;
        ASSERT_TRUE(host.is_object()) << out;
        EXPECT_EQ(host["result"], "failed");
        // exit is null, since a lost connection gives no exit code.
        EXPECT_TRUE(host["exit"].is_null());
        EXPECT_EQ(host["error"], ConnectionLostText);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLoss, ::testing::ValuesIn(ConnectionLossCases()),
                         [](const auto& AInfo) { return ConnectionLossName(AInfo.param); });

// The "text" of each "line" object of --json output.
std::vector<std::string> JsonLineTexts(const std::string& AOut)
{
    // nlohmann's parse throws on any line that is not JSON.
    std::vector<std::string> texts;
    std::istringstream in(AOut);
    for (std::string line; std::getline(in, line);)
        if (auto j = nlohmann::json::parse(line); j["type"] == "line")
            texts.push_back(j["text"]);
    return texts;
}

TEST_F(CliSshd, ProgressLinesAsATerminalShowsThemAndRawInJson)
{
    // After the C++ and local shell quoting, the command is printf 'get\r\n 10%%\r100%%\n', which
    // prints get, CR LF, " 10%", CR, "100%", and LF.
    const std::string args = "--hosts web1 --exec \"printf 'get\\\\r\\\\n 10%%\\\\r100%%\\\\n'\"";
    EXPECT_EQ(Run(args), 0) << FErr;
    // A CR before an LF ends the line like an LF alone, and text after a CR replaces the text
    // before it, so " 10%\r100%" shows as "100%".
    EXPECT_NE(FOut.find("web1 | get\nweb1 | 100%\n"), std::string::npos) << FOut;
    EXPECT_EQ(Run("--json " + args), 0) << FErr;
    // JSON keeps the line as sent, with the inner carriage return and without the CR LF ending.
    EXPECT_EQ(JsonLineTexts(FOut), (std::vector<std::string>{"get", " 10%\r100%"}));
}

// A line whose end does not come for a while is printed as it stands, then its whole line unless that reads
// the same; --json gives only whole lines, as sent.
TEST_F(CliSshd, UnfinishedLinesShowAfterAQuietTime)
{
    // The remote output, with 2-second pauses between the parts: "abc", then "def\n\r10%", then
    // "\r20%\n" and "ask? ", then a newline.
    const std::string args = "--hosts web1 --exec \"printf abc; sleep 2; printf 'def\\\\n\\\\r10%%'; sleep 2; "
                             "printf '\\\\r20%%\\\\n'; printf 'ask? '; sleep 2; echo\"";
    EXPECT_EQ(Run(args), 0) << FErr;
    // Up to the blank line before the table. "abc" is shown after the pause, then "abcdef" once
    // complete. "10%" shows after its pause and "20%" once the line ends. "ask? " shows after its
    // pause and is not repeated, since its whole line reads the same.
    EXPECT_EQ(FOut.substr(0, FOut.find("\n\n") + 1),
              "web1 | abc\nweb1 | abcdef\nweb1 | 10%\nweb1 | 20%\nweb1 | ask? \n");
    EXPECT_EQ(Run("--json " + args), 0) << FErr;
    // JSON gets whole lines only, with their carriage returns kept.
    EXPECT_EQ(JsonLineTexts(FOut), (std::vector<std::string>{"abcdef", "\r10%\r20%", "ask? "}));
}

struct TColorCase
{
    const char* Name;
    std::string Options;
    bool Terminal; // standard output is a terminal
    // The expected start of standard output.
    std::string Line;
};

void PrintTo(const TColorCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class CliColor : public CliSshd, public ::testing::WithParamInterface<TColorCase>
{
};

// Colour codes pass to a terminal (or with --color=always), and never other escape sequences; the next line of
// the same host starts in the colour the last one left on. A pipe gets plain text; --json the bytes as sent.
TEST_P(CliColor, ColoursOnlyWhereTheyShow)
{
    // The command prints red, a reset, bold green, an erase-line sequence and a newline, then
    // "still" and a reset.
    const std::vector<std::string> command = {
        "--hosts", "web1", "--exec", "printf '\\033[31mred\\033[0m \\033[1;32mgreen\\033[2K\\nstill\\033[0m\\n'"};
    std::vector<std::string> args;
    std::istringstream options(GetParam().Options);
    // The options are split on blanks and put before the command's arguments.
    for (std::string option; options >> option;)
        args.push_back(option);
    args.insert(args.end(), command.begin(), command.end());
    // In this process, so the test says whether standard output is a terminal.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", FHome.Path().c_str(), 1), 0);
    // Called after each change of XDG_CONFIG_HOME, both before and after the call.
    ConfigFilePathReset();
    std::ostringstream out, err;
    std::atomic<bool> interrupted{false};
    // The last argument tells FleetCliMain whether standard output counts as a terminal.
    EXPECT_EQ(FleetCliMain(args, out, err, interrupted, {}, GetParam().Terminal), 0) << err.str();
    ::unsetenv("XDG_CONFIG_HOME");
    ConfigFilePathReset();
    const std::string text = out.str();
    // Only the start is compared, since the output lines come before the table.
    EXPECT_EQ(text.substr(0, GetParam().Line.size()), GetParam().Line) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, CliColor,
    ::testing::ValuesIn(std::vector<TColorCase>{
        {"Terminal", "", true,
         "web1 | \x1b[31mred\x1b[0m \x1b[1;32mgreen\x1b[0m\nweb1 | \x1b[1;38;5;2mstill\x1b[0m\x1b[0m\n"},
        {"Pipe", "", false, "web1 | red green\nweb1 | still\n"},
        {"AlwaysToAPipe", "--color=always", false,
         "web1 | \x1b[31mred\x1b[0m \x1b[1;32mgreen\x1b[0m\nweb1 | \x1b[1;38;5;2mstill\x1b[0m\x1b[0m\n"},
        {"NeverToATerminal", "--color=never", true, "web1 | red green\nweb1 | still\n"},
        {"JsonAsSent", "--json", true,
         "{\"type\":\"line\",\"host\":\"web1\",\"text\":\"\\u001b[31mred\\u001b[0m \\u001b[1;32mgreen\\u001b[2K\"}\n"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(CliSshd, KeyFileOthersMayReadIsWarnedAboutAndUsed)
{
    std::string bytes, error;
    ASSERT_TRUE(ReadFileBytes(FServer->Keys().Ed25519, bytes, error)) << error;
    // A copy of the server's key that others may read.
    const std::string key = FHome.File("id_open");
    ASSERT_TRUE(WriteFileAtomic(key, bytes, 0644, error)) << error;
    // The chmod is repeated, so the mode is 0644 whatever WriteFileAtomic applied.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    FConfig.GetConnection(0)->PrivateKey = key;
    ASSERT_EQ(SaveError(FConfig), "");
    EXPECT_EQ(Run("--hosts web1 --exec 'echo in'"), 0) << FErr;
    EXPECT_NE(FOut.find("web1 | in\n"), std::string::npos) << FOut;
    // The full warning goes to standard error, prefixed with the host, and the run still succeeds.
    EXPECT_EQ(FErr, "web1: WARNING: UNPROTECTED PRIVATE KEY FILE! Permissions 0644 for '" + key +
                        "' are too open. Private key files should not be accessible by others (chmod 600); the key "
                        "is used anyway.\n");
    EXPECT_EQ(Run("--json --hosts web1 --exec 'echo in'"), 0) << FErr;
    // With --json, standard error holds a single JSON object of type warning.
    const auto warning = nlohmann::json::parse(FErr);
    EXPECT_EQ(warning["type"], "warning");
    EXPECT_EQ(warning["host"], "web1");
    EXPECT_NE(warning["text"].get<std::string>().find("Permissions 0644 for '" + key + "' are too open."),
              std::string::npos);
}

TEST_F(CliSshd, ClosedOutputStopsTheRun)
{
    // head reads two lines and goes away; the commands would run on for a minute.
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    // The braces record the program's own status in a file, since the pipeline's status is head's;
    // head takes two lines and exits.
    RunCapture("{ XDG_CONFIG_HOME='" + FHome.Path() + "' " + RunProgram() + " --exec 'seq 1 200000; sleep 60' 2>'" +
                   FHome.File("err") + "'; echo $? >'" + FHome.File("status") + "'; } | head -2 >'" +
                   FHome.File("out") + "'",
               &status);
    // Well under the remote 60-second sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40)) << "the run was not stopped";
    // 141 is what the shell reports as 128 plus SIGPIPE's number 13.
    EXPECT_EQ(FHome.Read("status"), "141\n");
    const std::string out = FHome.Read("out");
    // Exactly the two lines that head kept.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

struct TCliErrorCase
{
    const char* Name;
    std::string Args;
    std::string Err;
};

// Test names and failure messages show the case name, not the bytes of the case.
void PrintTo(const TCliErrorCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class CliErrors : public CliSshd, public ::testing::WithParamInterface<TCliErrorCase>
{
};

// These errors exit 2, with the reason as the first line of standard error and nothing on standard
// output.
TEST_P(CliErrors, ExitTwoWithTheReason)
{
    EXPECT_EQ(Run(GetParam().Args), 2);
    EXPECT_EQ(FErr.substr(0, FErr.find('\n')), GetParam().Err);
    EXPECT_EQ(FOut, "");
}

// NoMatch names the pattern that matched nothing, not the one that matched.
INSTANTIATE_TEST_SUITE_P(Fleet, CliErrors,
                         ::testing::ValuesIn(std::vector<TCliErrorCase>{
                             {"NoMatch", "--hosts 'web*,mail*' --exec true",
                              "No connection profile matches \"mail*\" (see --list)"},
                             {"NoCommand", "--command Nope", "No saved command is named \"Nope\" (see --list)"},
                             {"BadPlaceholder", "--exec 'echo {nme}'",
                              "Unknown placeholder {nme} in the command (known: {host}, {port}, {user}, {name})"},
                             {"Usage", "--exec", "The option --exec needs a value"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- The run history

std::vector<nlohmann::json> JsonLines(const std::string& AText)
{
    // One parsed object per line; parse throws on a line that is not JSON.
    std::vector<nlohmann::json> out;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);)
        out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST_F(CliSshd, RunIsKeptInTheHistoryAndFoundAgain)
{
    // One host at a time; db1 exits 4, so the run exits 1, yet no history error appears.
    EXPECT_EQ(Run("--parallel 1 --exec 'echo I am {name}; test {name} != db1 || exit 4'"), 1) << FErr;
    EXPECT_EQ(FErr, "");
    ASSERT_EQ(Run("--history --json"), 0) << FErr;
    const std::vector<nlohmann::json> runs = JsonLines(FOut);
    // One record per host.
    ASSERT_EQ(runs.size(), 3u) << FOut;
    std::map<std::string, nlohmann::json> byName;
    for (const auto& r : runs)
        byName[r["profile"]] = r;
    // The command is recorded with its placeholders expanded for that host.
    EXPECT_EQ(byName["web2"]["command"], "echo I am web2; test web2 != db1 || exit 4");
    EXPECT_EQ(byName["web2"]["exit"], 0);
    EXPECT_EQ(byName["web2"]["host"], "127.0.0.1");
    EXPECT_EQ(byName["web2"]["port"], FServer->Port());
    EXPECT_EQ(byName["web2"]["user"], FServer->User());
    EXPECT_EQ(byName["web2"]["lines"], 1);
    EXPECT_EQ(byName["db1"]["exit"], 4);
    EXPECT_FALSE(byName["db1"]["fleet"].is_null());
    // All the hosts of one invocation share one fleet value.
    EXPECT_EQ(byName["db1"]["fleet"], byName["web1"]["fleet"]) << "one many-servers run";

    // The filters combine: failed runs whose profile matches 'DB*', ignoring case.
    ASSERT_EQ(Run("--history --failed --host 'DB*' --json"), 0) << FErr;
    ASSERT_EQ(JsonLines(FOut).size(), 1u) << FOut;
    EXPECT_EQ(JsonLines(FOut)[0]["profile"], "db1");
    // Grep on the text finds web2's run; its id then leads to --show.
    ASSERT_EQ(Run("--history --grep web2 --since 1 --json"), 0) << FErr;
    ASSERT_EQ(JsonLines(FOut).size(), 1u) << FOut;
    const int64_t id = JsonLines(FOut)[0]["id"];
    ASSERT_EQ(Run("--show " + std::to_string(id)), 0) << FErr;
    // --show prints the output kept for the run.
    EXPECT_EQ(FOut, "I am web2\n");
    // A run that failed says so and why, and --show exits 1 for it.
    EXPECT_EQ(Run("--show " + byName["db1"]["id"].dump()), 1);
    EXPECT_EQ(FOut, "I am db1\n");
    EXPECT_EQ(FErr, "");
    // A run ended by its time limit is recorded with a failure text and no output.
    EXPECT_EQ(Run("--hosts web1 --exec 'sleep 5' --timeout 0.5"), 1);
    ASSERT_EQ(Run("--history --json --host web1 --failed"), 0) << FErr;
    ASSERT_EQ(JsonLines(FOut).size(), 1u) << FOut;
    const std::string failure = JsonLines(FOut)[0]["failure"];
    EXPECT_FALSE(failure.empty());
    // --show of such a run prints nothing on standard output and the failure on standard error.
    EXPECT_EQ(Run("--show " + JsonLines(FOut)[0]["id"].dump()), 1);
    EXPECT_EQ(FOut, "");
    EXPECT_EQ(FErr, "The run failed: " + failure + "\n");
    // An unknown id is a usage error.
    EXPECT_EQ(Run("--show 999"), 2);
    EXPECT_EQ(FErr, "There is no run number 999 in the history\n");

    // The text listing: one row per run, the failed one with its exit code.
    ASSERT_EQ(Run("--history --host web1"), 0) << FErr;
    // web1's row shows exit 0, and the command closes the row.
    EXPECT_NE(FOut.find("  web1          0     "), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("  echo I am web1; test web1 != db1 || exit 4\n"), std::string::npos) << FOut;

    // --no-history leaves it out.
    EXPECT_EQ(Run("--no-history --hosts web1 --exec 'echo unkept'"), 0) << FErr;
    ASSERT_EQ(Run("--history --json"), 0) << FErr;
    // The three runs of the first command plus the timed-out one; the --no-history run is absent.
    EXPECT_EQ(JsonLines(FOut).size(), 4u) << "the three runs of the first command and the one that timed out";
}

TEST_F(CliSshd, SeveralRunsAtOnceLoseNoRecord)
{
    // Six programs at once, each writing three records.
    constexpr int Runs = 6;
    std::string script;
    // Background subshells, a failure marker and wait, as in the trust test, so the status is 0
    // only when every run succeeded.
    for (int i = 0; i < Runs; ++i)
        script += "(XDG_CONFIG_HOME='" + FHome.Path() + "' " + RunProgram() + " --exec 'echo run" + std::to_string(i) +
                  " {name}' >/dev/null 2>>'" + FHome.File("err") + "' || touch '" + FHome.File("failed") + "') & ";
    int status = -1;
    RunCapture(script + "wait; test ! -e '" + FHome.File("failed") + "'", &status);
    EXPECT_EQ(status, 0) << FHome.Read("err");
    EXPECT_EQ(FHome.Read("err"), "");
    ASSERT_EQ(Run("--history --json"), 0) << FErr;
    // 6 × 3 = 18 records.
    EXPECT_EQ(JsonLines(FOut).size(), size_t(Runs * 3));
    for (int i = 0; i < Runs; ++i) {
        // Each grep must find exactly the three hosts of its own run.
        ASSERT_EQ(Run("--history --json --grep run" + std::to_string(i)), 0) << FErr;
        EXPECT_EQ(JsonLines(FOut).size(), 3u) << i;
    }
}

// The window and orvanel-run at once: the window's writer keeps its connection for its whole life, a Run checks
// the file with a second one, the History window holds a third, and orvanel-run writes and ends meanwhile, several
// at once. Every run of every writer is found afterwards and SQLite finds the file whole.
TEST_F(CliSshd, HistoryStaysWholeWhileTheWindowHoldsItOpen)
{
    const std::string path = FHome.Path() + "/Orvanel/" + HISTORY_FILE_NAME;
    // Kept open for the whole test, as the window's writer is.
    THistoryWriter window(path);
    std::string error;
    ASSERT_TRUE(window.Check(error)) << error;
    // Submit queues the run, and Flush writes it before the error is taken.
    window.Submit(MakeRun("window", "h", "echo window-1", "window-1\n", 0, HistoryNowMs()), 0, 0);
    window.Flush();
    ASSERT_EQ(window.TakeError(), "");
    // A second connection, held open while the programs write.
    THistoryDb view(path);
    ASSERT_TRUE(view.Open(error)) << error;
    ASSERT_TRUE(window.Check(error)) << error;

    EXPECT_EQ(Run("--hosts web1 --exec 'echo cli-2'"), 0) << FErr;
    constexpr int AtOnce = 4;
    std::string script;
    // Four programs at once, each on web1 and web2, so 8 records.
    for (int i = 0; i < AtOnce; ++i)
        script += "(XDG_CONFIG_HOME='" + FHome.Path() + "' " + ORVANEL_RUN +
                  " --hosts 'web*' --exec 'echo cli-at-once-" + std::to_string(i) + "' >/dev/null 2>>'" +
                  FHome.File("err") + "' || touch '" + FHome.File("failed") + "') & ";
    int status = -1;
    RunCapture(script + "wait; test ! -e '" + FHome.File("failed") + "'", &status);
    EXPECT_EQ(status, 0) << FHome.Read("err");

    window.Submit(MakeRun("window", "h", "echo window-2", "window-2\n", 0, HistoryNowMs()), 0, 0);
    window.Flush();
    EXPECT_EQ(window.TakeError(), "");
    std::vector<THistoryRun> runs;
    THistoryFilter all;
    all.Limit = 0;
    ASSERT_TRUE(view.Find(all, runs, error)) << error;
    // 2 from the window, 1 from the single run and 4 × 2 from the concurrent ones: 11.
    EXPECT_EQ(runs.size(), size_t(2 + 1 + AtOnce * 2));
    // A link ending in " (deleted)" is how Linux names an open file that was unlinked; none may
    // appear, so the files held open are still the ones on disk.
    for (const std::string& link : OpenFileLinks())
        EXPECT_EQ(link.find(" (deleted)"), std::string::npos) << link;

    ASSERT_EQ(Run("--history --json"), 0) << FErr;
    std::map<std::string, int> commands;
    for (const auto& run : JsonLines(FOut))
        ++commands[run["command"]];
    EXPECT_EQ(commands["echo window-1"], 1);
    EXPECT_EQ(commands["echo window-2"], 1);
    EXPECT_EQ(commands["echo cli-2"], 1);
    for (int i = 0; i < AtOnce; ++i)
        EXPECT_EQ(commands["echo cli-at-once-" + std::to_string(i)], 2) << i;
    // IntegrityCheck must report "ok" for the file.
    EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(CliSshd, CorruptHistoryIsSkippedWithALineAndTheRunGoesOn)
{
    const std::string history = FHome.Path() + "/Orvanel/history.sqlite";
    {
        // 4096 'q' bytes, which make a file that is not an SQLite database.
        std::ofstream out(history, std::ios::binary);
        out << std::string(4096, 'q');
    }
    // The run goes on, with one line on standard error.
    EXPECT_EQ(Run("--hosts web1 --exec 'echo went on'"), 0) << FErr;
    EXPECT_NE(FOut.find("web1 | went on\n"), std::string::npos) << FOut;
    EXPECT_EQ(FErr, "History skipped: Cannot open the history file " + history + ": file is not a database\n");
    // Asking for the history itself fails with exit 2.
    EXPECT_EQ(Run("--history"), 2);
    EXPECT_EQ(FErr, "Cannot open the history file " + history + ": file is not a database\n");
}

TEST_F(CliSshd, ListShowsTheMatchingProfilesAndTheCommands)
{
    EXPECT_EQ(Run("--list --hosts 'db*'"), 0);
    // Only db1 matches 'db*', and the saved command is still listed.
    EXPECT_EQ(FOut, "Connection profiles:\n  db1  " + FServer->User() + "@127.0.0.1:" +
                        std::to_string(FServer->Port()) + "\nSaved commands:\n  Who: echo I am {name}\n");
}

// The form scripts and the shell completion read: kind, name, details; a tab, line break or backslash inside a
// field is escaped so that each item keeps its one line and its columns.
TEST_F(CliSshd, ListForScriptsIsOneTabSeparatedLinePerItem)
{
    TCommandItem* odd = FConfig.AddCommand();
    odd->Name = "Tab\there";
    odd->Command = "a\\b\nc\r";
    ASSERT_EQ(SaveError(FConfig), "");
    // Each profile line holds the kind, the name and the address, then the empty folder and tags
    // columns.
    const std::string address =
        "\t" + FServer->User() + "@127.0.0.1:" + std::to_string(FServer->Port()) + "\t\t\n"; // no folder, no tags
    EXPECT_EQ(Run("--list --tsv"), 0) << FErr;
    // The name "Tab<TAB>here" comes out as Tab\there, and the command a\b<LF>c<CR> as a\\b\nc\r:
    // the backslash itself is doubled, so the escapes read back unambiguously.
    EXPECT_EQ(FOut, "profile\tweb1" + address + "profile\tweb2" + address + "profile\tdb1" + address +
                        "command\tWho\techo I am {name}\n"
                        "command\tTab\\there\ta\\\\b\\nc\\r\n");
    EXPECT_EQ(FErr, "");
}

TEST(Fleet, VersionAndHelp)
{
    int status = -1;
    // The exact version line and the usage text, both with exit 0.
    EXPECT_EQ(RunCapture(RunProgram() + " --version", &status), std::string("orvanel-run ") + APP_VERSION + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RunCapture(RunProgram() + " --help", &status), SRunUsage);
    EXPECT_EQ(status, 0);
}

// User, port and key file come from the folders; the profiles hold only a host.
class CliFolders : public CliSshd
{
protected:
    void SetUp() override
    {
        CliSshd::SetUp();
        // A skip in the base SetUp only returns from it, so this SetUp must stop too.
        if (IsSkipped())
            return;
        // Prod carries the user, the port and the tag live; Web, inside it, carries the key.
        TGroup* prod = FConfig.AddGroup();
        prod->Name = "Prod";
        prod->User = FServer->User();
        prod->Port = FServer->Port();
        prod->Tags = {"live"};
        TGroup* web = FConfig.AddGroup();
        web->Name = "Web";
        web->ParentId = prod->Id;
        web->PrivateKey = FServer->Keys().Ed25519;
        for (const char* name : {"f1", "f2"}) {
            TSSHConnection* c = FConfig.AddConnection();
            UseTestServer(*c, *FServer);
            c->Name = name;
            // Cleared, so that user, port and key can come only from the folders.
            c->User.clear();
            c->Port = 0;
            c->PrivateKey.clear();
            c->GroupId = web->Id;
            c->Tags = {std::string("n-") + name};
        }
        ASSERT_EQ(SaveError(FConfig), "");
    }
};

TEST_F(CliFolders, UserPortAndKeyComeFromTheFolders)
{
    // Folder and tag match ignoring case, and the tag live is inherited from Prod. id -un shows
    // the login user, and {user} and {port} expand to the folder values.
    EXPECT_EQ(Run("--group PROD --tag live --exec 'echo as $(id -un) {user} {port}'"), 0) << FErr;
    const std::string as = "as " + FServer->User() + " " + FServer->User() + " " + std::to_string(FServer->Port());
    EXPECT_NE(FOut.find("f1 | " + as + "\n"), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("f2 | " + as + "\n"), std::string::npos) << FOut;
    // web1 is not in the folder.
    EXPECT_EQ(FOut.find("web1"), std::string::npos) << FOut;
    EXPECT_NE(FOut.find("\n2 hosts: 2 ok, 0 non-zero, 0 failed, 0 stopped in "), std::string::npos) << FOut;
}

// The history keeps each server of a folder by its path, and finds it again by the path or by its name alone.
TEST_F(CliFolders, HistoryNamesTheFolderPath)
{
    EXPECT_EQ(Run("--group prod --exec 'echo kept'"), 0) << FErr;
    // A profile is found by its full path or its name alone, with wildcards and ignoring case; a
    // folder path with no runs gives none.
    struct
    {
        const char* Filter;
        std::vector<std::string> Profiles;
    } cases[] = {
        {"", {"Prod/Web/f1", "Prod/Web/f2"}},
        {" --host f1", {"Prod/Web/f1"}},
        {" --host 'F*'", {"Prod/Web/f1", "Prod/Web/f2"}},
        {" --host 'prod/web/f2'", {"Prod/Web/f2"}},
        {" --host 'Prod/Db/*'", {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run(std::string("--history --json") + c.Filter), 0) << FErr;
        std::vector<std::string> profiles;
        for (const auto& run : JsonLines(FOut))
            profiles.push_back(run["profile"]);
        std::sort(profiles.begin(), profiles.end());
        EXPECT_EQ(profiles, c.Profiles) << c.Filter;
    }
    ASSERT_EQ(Run("--history --host f2"), 0) << FErr;
    // The text listing shows the path too.
    EXPECT_NE(FOut.find("  Prod/Web/f2 "), std::string::npos) << FOut;
}

TEST_F(CliFolders, ListShowsFolderAndTagsAndTakesTheSameOptions)
{
    EXPECT_EQ(Run("--list --group prod/web --tag N-F1"), 0) << FErr;
    // The profile's own tag comes first, then the inherited one.
    EXPECT_EQ(FOut, "Connection profiles:\n  f1  " + FServer->User() + "@127.0.0.1:" + std::to_string(FServer->Port()) +
                        "  folder: Prod/Web  tags: n-f1,live\nSaved commands:\n  Who: echo I am {name}\n");
    // For scripts: the folder and tags as two more columns, then every folder and tag for completion.
    EXPECT_EQ(Run("--list --tsv --group prod/web --tag N-F1"), 0) << FErr;
    // After the profiles and commands, the folder and tag lines list every folder and tag, n-f2
    // included, although f2 was not selected.
    EXPECT_EQ(FOut, "profile\tf1\t" + FServer->User() + "@127.0.0.1:" + std::to_string(FServer->Port()) +
                        "\tProd/Web\tn-f1,live\ncommand\tWho\techo I am {name}\n"
                        "folder\tProd\nfolder\tProd/Web\ntag\tlive\ntag\tn-f1\ntag\tn-f2\n");
}

TEST_F(CliFolders, AFolderOrTagThatSelectsNothingIsAUsageErrorNamingIt)
{
    // A folder or tag that selects nothing is a usage error naming the value given.
    EXPECT_EQ(Run("--group prod/db --exec true"), 2);
    EXPECT_EQ(FErr, "No connection profile is in the folder \"prod/db\" (see --list)\n");
    // live selects profiles, so the error names nope.
    EXPECT_EQ(Run("--tag live --tag nope --exec true"), 2);
    EXPECT_EQ(FErr, "No connection profile has the tag \"nope\" (see --list)\n");
    EXPECT_EQ(FOut, "");
}

TEST(Fleet, CliWithoutSettingsFile)
{
    TTempFolder home;
    int status = -1;
    // 2>&1 before >/dev/null sends standard error to the capture and discards standard output.
    std::string err =
        RunCapture("XDG_CONFIG_HOME='" + home.Path() + "' " + RunProgram() + " --exec true 2>&1 >/dev/null", &status);
    // With no settings file: exit 2 and a message pointing at the expected path.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "No settings file at " + home.Path() +
                       "/Orvanel/pellmar.json: save a connection profile in Orvanel first\n");
}

} // namespace

namespace {

// ---- Files: sent to every host, fetched from every host

class CliFiles : public CliSshd
{
protected:
    void SetUp() override
    {
        CliSshd::SetUp();
        // As in CliFolders: stop after a skip in the base; the remote folder is owned by the
        // login.
        if (IsSkipped())
            return;
        GiveToLogin(FHome.Path(), *FServer);
        FRemote = LoginFolder(FHome.File("remote"), *FServer);
    }
    std::string FRemote;
};

TEST_F(CliFiles, PutToEveryHostThenSkipSameAndKeptInHistory)
{
    FHome.Write("app.conf", "listen = 80\n");
    // {name} in the remote path makes one file per host, and --mode 640 is read as octal.
    ASSERT_EQ(Run("--json --put '" + FHome.File("app.conf") + "' '" + FRemote + "/{name}.conf' --mode 640"), 0) << FErr;
    size_t files = 0;
    for (const auto& j : JsonLines(FOut))
        if (j["type"] == "file") {
            ++files;
            EXPECT_EQ(j["result"], "ok");
            EXPECT_EQ(j["direction"], "put");
            EXPECT_EQ(j["check"], "sha256 ok");
            // "listen = 80\n" is 12 bytes.
            EXPECT_EQ(j["bytes"], 12);
            EXPECT_EQ(j["remote"], FRemote + "/" + j["host"].get<std::string>() + ".conf");
        }
    EXPECT_EQ(files, 3u) << FOut;
    for (const char* name : {"web1", "web2", "db1"}) {
        EXPECT_EQ(ReadAll(FRemote + "/" + name + ".conf"), "listen = 80\n");
        EXPECT_EQ(ModeOf(FRemote + "/" + name + ".conf"), 0640);
    }

    // Changed for one host only: only that one is sent the file again.
    WriteAll(FRemote + "/web2.conf", "listen = 81\n");
    // "listen = 81\n" has the same 12 bytes, so skip-same has to compare hashes to send web2
    // again.
    ASSERT_EQ(Run("--put '" + FHome.File("app.conf") + "' '" + FRemote + "/{name}.conf' --skip-same"), 0) << FErr;
    EXPECT_NE(FOut.find("web1 | Same app.conf at " + FRemote + "/web1.conf, 12 B, not sent"), std::string::npos)
        << FOut;
    EXPECT_NE(FOut.find("web2 | Sent app.conf -> " + FRemote + "/web2.conf, 12 B, sha256 ok"), std::string::npos)
        << FOut;
    EXPECT_EQ(ReadAll(FRemote + "/web2.conf"), "listen = 80\n");

    ASSERT_EQ(Run("--history --json --host web2"), 0) << FErr;
    const auto runs = JsonLines(FOut);
    // Two puts are recorded for web2, both with the same command text.
    ASSERT_EQ(runs.size(), 2u) << FOut;
    EXPECT_EQ(runs[0]["command"], "put " + FHome.File("app.conf") + " -> " + FRemote + "/web2.conf");
    EXPECT_EQ(runs[0]["exit"], 0);
    ASSERT_EQ(Run("--show " + std::to_string(runs[0]["id"].get<int64_t>())), 0) << FErr;
    // --show gives the sent line with the SHA-256 of the content, computed here with sha256sum.
    EXPECT_EQ(FOut, "Sent app.conf -> " + FRemote + "/web2.conf, 12 B, sha256 ok (" +
                        RunCapture("printf 'listen = 80\\n' | sha256sum").substr(0, 64) + ")\n");
}

TEST_F(CliFiles, GetFromEveryHostIntoAFolderEachAndNeverOverAnother)
{
    for (const char* name : {"web1", "web2", "db1"}) {
        WriteAll(FRemote + "/" + name + ".log", std::string("log of ") + name + "\n");
        GiveToLogin(FRemote + "/" + name + ".log", *FServer);
    }
    const std::string out = FHome.File("fetched");
    // Each host's file goes into a folder named after the host, so same-named files cannot
    // collide.
    ASSERT_EQ(Run("--get '" + FRemote + "/{name}.log' '" + out + "'"), 0) << FErr << FOut;
    for (const char* name : {"web1", "web2", "db1"}) {
        const std::string file = out + "/" + name + "/" + name + ".log";
        EXPECT_EQ(ReadAll(file), std::string("log of ") + name + "\n");
        // 0600 when no --mode is given.
        EXPECT_EQ(ModeOf(file), 0600);
    }
    // A second fetch finds the files there: refused per host, unless --overwrite.
    EXPECT_EQ(Run("--get '" + FRemote + "/{name}.log' '" + out + "' --hosts web1"), 1);
    // The refusal fails web1, and the run exits 1.
    EXPECT_NE(FOut.find(out + "/web1/web1.log exists already (allow overwriting to replace it)"), std::string::npos)
        << FOut;
    WriteAll(FRemote + "/web1.log", "newer\n");
    // --overwrite replaces the file with the newer content.
    EXPECT_EQ(Run("--get '" + FRemote + "/{name}.log' '" + out + "' --hosts web1 --overwrite"), 0) << FErr;
    EXPECT_EQ(ReadAll(out + "/web1/web1.log"), "newer\n");
}

TEST_F(CliFiles, FailedFileFailsTheHostAndTheExitStatus)
{
    FHome.Write("app.conf", "x\n");
    // A missing remote folder fails the file, which fails the host and makes the exit status 1.
    EXPECT_EQ(Run("--json --put '" + FHome.File("app.conf") + "' '" + FRemote + "/missing/app.conf' --hosts web1"), 1);
    const auto lines = JsonLines(FOut);
    const auto host = std::find_if(lines.begin(), lines.end(), [](const auto& j) { return j["type"] == "host"; });
    ASSERT_NE(host, lines.end()) << FOut;
    EXPECT_EQ((*host)["result"], "failed");
    EXPECT_EQ((*host)["error"], "No such remote folder: " + FRemote + "/missing");
    // A local file that cannot be read is a usage error: exit 2, with the system's reason.
    EXPECT_EQ(Run("--put '" + FHome.File("nothing") + "' /tmp/x"), 2);
    EXPECT_EQ(FErr, "Cannot read " + FHome.File("nothing") + ": No such file or directory\n");
}

} // namespace
