/*
 * Runs the --ssh and --ssh-command modes of the command line. IsShellCli decides from the
 * arguments whether this mode applies, ParseShellArgs fills a TShellCliArgs, and ShellCliMain
 * carries it through. ShellCliMain loads the settings and resolves the profile into a chain of
 * hops with ShellChain. It then either prints the joined ssh command line, or checks each hop's
 * host key, runs ssh and records the session. KeepTrust and RecordSession are its helpers for
 * saving a newly trusted key and for writing the run history, and both write their own failure to
 * the error stream.
 */
#include "core/fleet/uShellCli.h"

#include "core/base/uFileUtil.h"
#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/fleet/uFleetCli.h"
#include "core/history/uHistory.h"
#include "core/shell/uShellSession.h"

bool IsShellCli(const std::vector<std::string>& AArgs)
{
    // The scan stops at the first "--": words after it belong to the remote command, so a command
    // such as "-- grep --ssh" never switches into this mode.
    for (const auto& arg : AArgs) {
        if (arg == "--")
            return false;
        if (arg == "--ssh" || arg == "--ssh-command" || arg.rfind("--ssh=", 0) == 0 ||
            arg.rfind("--ssh-command=", 0) == 0)
            return true;
    }
    return false;
}

bool ParseShellArgs(const std::vector<std::string>& AArgs, TShellCliArgs& AOut, std::string& AError)
{
    AOut = TShellCliArgs();
    AError.clear();
    // named turns true at the first --ssh or --ssh-command; a second one is no longer taken as a
    // name and falls through to the unknown-option error, so exactly one profile is accepted.
    bool named = false;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        if (arg == "--") {
            // Everything after "--" is the command, taken verbatim even when it looks like an
            // option; "--" as the last word is an error rather than an empty command.
            AOut.Command.assign(AArgs.begin() + static_cast<std::ptrdiff_t>(i) + 1, AArgs.end());
            if (AOut.Command.empty()) {
                AError = SShellNeedsCommand;
                return false;
            }
            break;
        }
        const bool isSsh = arg == "--ssh" || arg.rfind("--ssh=", 0) == 0;
        const bool isPrint = arg == "--ssh-command" || arg.rfind("--ssh-command=", 0) == 0;
        if ((isSsh || isPrint) && !named) {
            const size_t eq = arg.find('=');
            // The name is either after "=" in the same word or the next word, so "--ssh" as the
            // last word has no value. Example: {"--ssh", "web"} consumes index 1 as the name and
            // skips it; "--ssh=web" has eq 5 and takes "web" from offset 6.
            if (eq == std::string::npos && i + 1 >= AArgs.size()) {
                AError = StrFormat(SRunMissingValue, arg.c_str());
                return false;
            }
            AOut.Name = eq == std::string::npos ? AArgs[++i] : arg.substr(eq + 1);
            AOut.PrintOnly = isPrint;
            named = true;
            // An empty name comes from "--ssh=" with nothing after it or from an empty next word;
            // the message names the option without its "=" part.
            if (AOut.Name.empty()) {
                AError = StrFormat(SRunBadValue, arg.substr(0, eq).c_str(), AOut.Name.c_str());
                return false;
            }
        } else if (arg == "--trust-new")
            AOut.TrustNew = true;
        else if (arg == "--no-history")
            AOut.NoHistory = true;
        else {
            AError = SShellOptions;
            return false;
        }
    }
    // Only --trust-new or --no-history, or no words at all, is an error: a profile name is
    // required.
    if (!named) {
        AError = SShellOptions;
        return false;
    }
    return true;
}

namespace {

// --trust-new keeps the key in the profile, in a fresh copy of the settings whose save merges with what other
// programs wrote meanwhile.
bool KeepTrust(const std::string& AId, const std::string& AName, const std::string& AFingerprint, std::ostream& AErr)
{
    std::string error;
    try {
        TAppConfig fresh;
        fresh.Load();
        if (TSSHConnection* target = fresh.FindConnection(AId)) {
            target->AddTrust(AFingerprint);
            if (fresh.Save(error)) {
                AErr << StrFormat(SRunTrusted, AName.c_str(), AFingerprint.c_str()) << "\n";
                return true;
            }
        } else
            error = SRunProfileGone;
    } catch (const std::exception& e) {
        error = e.what();
    }
    AErr << StrFormat(SRunTrustNotSaved, AName.c_str(), error.c_str()) << "\n";
    return false;
}

// The session as one run of the history: who, where, when, and ssh's exit status; never what was typed.
void RecordSession(const TAppConfig& AConfig, const TShellCliArgs& AArgs, const TConnectParams& ATarget,
                   int64_t AStartMs, int AStatus, std::ostream& AErr)
{
    THistoryRun run;
    run.StartMs = AStartMs;
    run.EndMs = HistoryNowMs();
    run.Profile = AArgs.Name;
    run.Host = ATarget.Host;
    run.Port = ATarget.Port;
    run.User = ATarget.User;
    // Only a command given after "--" is kept, joined as shell words; a login shell is recorded
    // with the fixed SShellHistoryCommand text.
    run.Command = AArgs.Command.empty() ? std::string(SShellHistoryCommand)
                                        : StrFormat(SShellHistoryCommandWith, ShellJoin(AArgs.Command).c_str());
    // A negative status means ssh never produced an exit status, so the row stores a NULL exit
    // code.
    run.HasExit = AStatus >= 0;
    run.ExitCode = AStatus;
    THistoryDb db(HistoryFilePath(AConfig.FileName));
    std::string error;
    // Pruning runs only after a successful add, with limits from the settings: days, and megabytes
    // turned into bytes (HistoryMB 100 gives 104857600).
    if (db.Add(run, error) &&
        db.Prune(AConfig.HistoryDays, int64_t(AConfig.HistoryMB) * 1024 * 1024, HistoryNowMs(), error))
        return;
    AErr << StrFormat(SRunHistorySkipped, error.c_str()) << "\n";
}

} // namespace

int ShellCliMain(const std::vector<std::string>& AArgs, const std::string& AProgram, std::ostream& AOut,
                 std::ostream& AErr, const std::atomic<bool>& AInterrupted)
{
    TShellCliArgs args;
    std::string error;
    if (!ParseShellArgs(AArgs, args, error)) {
        AErr << error << "\n" << SRunUsage;
        return RUN_EXIT_USAGE;
    }
    // A missing settings file stops the run before Load and before any profile lookup.
    const std::string settings = ConfigFilePath();
    if (settings.empty() || !FileExists(settings)) {
        AErr << StrFormat(SRunNoSettings, settings.empty() ? "?" : settings.c_str()) << "\n";
        return RUN_EXIT_USAGE;
    }
    TAppConfig config;
    config.Load();
    std::vector<TConnectParams> chain;
    std::vector<std::string> ids;
    // The trust callback indexes chain and ids with the same hop number, and chain.back() is what
    // RecordSession stores as the session's host.
    if (!ShellChain(config, args.Name, chain, ids, error)) {
        AErr << error << "\n";
        return RUN_EXIT_USAGE;
    }
    // --ssh-command stops here: no host key is checked and no history is written.
    if (args.PrintOnly) {
        TShellLaunch launch;
        launch.Command = args.Command;
        AOut << ShellJoin(SshCommandLine(chain, launch)) << "\n";
        return RUN_EXIT_ALL_OK;
    }

    std::string knownHosts;
    TShellKeyProblem problem;
    // Given a hop index and a fingerprint, answers whether to accept it: always false without
    // --trust-new, and with it true only when KeepTrust saved the key into the settings file.
    const auto trust = [&](size_t AHop, const std::string& AFingerprint) {
        return args.TrustNew && KeepTrust(ids[AHop], chain[AHop].Name, AFingerprint, AErr);
    };
    if (!CheckShellHostKeys(chain, DefaultConnectTimeoutMs, trust, knownHosts, problem, error)) {
        AErr << error << "\n";
        return RUN_EXIT_SOME_FAILED;
    }
    TShellRequest request;
    request.Chain = chain;
    request.Command = args.Command;
    request.AskpassProgram = AProgram;
    // The start time is taken just before ssh runs, and the output is flushed so nothing buffered
    // appears inside or after the interactive session.
    const int64_t startMs = HistoryNowMs();
    AOut.flush();
    const int status = RunShell(request, knownHosts, AInterrupted, error);
    if (status < 0)
        AErr << error << "\n";
    // History is written after the session ends, also when ssh could not run (status below zero).
    if (!args.NoHistory && config.HistoryOn())
        RecordSession(config, args, chain.back(), startMs, status, AErr);
    // ssh's own status passes through unchanged; only a run with no status maps to
    // RUN_EXIT_SOME_FAILED.
    return status < 0 ? RUN_EXIT_SOME_FAILED : status;
}
