// orvanel-run: runs a saved or given command on the profiles whose names match, from a terminal or a
// script, with the settings file of the main program.
#pragma once

#include "core/fleet/uFleetRun.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Exit statuses of orvanel-run.
inline constexpr int RUN_EXIT_ALL_OK = 0;
inline constexpr int RUN_EXIT_SOME_FAILED = 1; // a host failed, was stopped or exited non-zero
inline constexpr int RUN_EXIT_USAGE = 2;       // wrong arguments, no settings, nothing matched
inline constexpr int RUN_EXIT_INTERRUPTED = 130;
// Standard output was closed (orvanel-run ... | head): the run is stopped, as a shell reports a command ended
// by SIGPIPE.
inline constexpr int RUN_EXIT_OUTPUT_CLOSED = 141;

// When the output lines keep their colour codes.
enum TColorMode
{
    cmAuto, // only when standard output is a terminal
    cmAlways,
    cmNever,
};

// How long a host's unfinished line (a prompt, a progress bar) waits for its end before it is printed as it
// stands.
inline constexpr int64_t FleetPartialQuietMs = 500;

struct TFleetCliArgs
{
    std::vector<std::string> Patterns; // empty: every profile
    // --group: the profiles in any of these folders or a folder under one of them ("prod/web", case ignored).
    std::vector<std::string> Groups;
    // --tag: the profiles carrying every one of these tags (their own or a folder's, case ignored).
    std::vector<std::string> Tags;
    std::string CommandName;
    std::string ExecText;
    // --jump: every host is reached through the profile of this name.
    std::string JumpName;
    int32_t Parallel = DefaultFleetParallel;
    int32_t TimeoutMs = 0;
    bool Json = false;
    bool TrustNew = false;
    bool List = false;
    bool FailFast = false;
    bool Help = false;
    bool Version = false;
    // --list --tsv: one tab-separated line per item, for scripts and the shell completion.
    bool Tsv = false;
    // Not kept in the run history.
    bool NoHistory = false;
    TColorMode Color = cmAuto;
    // --history: lists the runs kept, filtered by the options below; --show: prints one run's output.
    bool History = false;
    std::string HistHost;
    std::string HistGrep;
    bool HistFailed = false;
    int32_t HistSinceDays = 0;
    int64_t ShowId = 0;
    // --put LOCAL REMOTE and --get REMOTE LOCALDIR, in the order given; --mode, --skip-same and --overwrite are
    // applied to each.
    std::vector<TFleetTransfer> Transfers;
};

// The command line without the program name. False with the reason for an unknown option, a missing or
// bad value, or both or neither of --command and --exec (unless --list or --help).
[[nodiscard]] bool ParseFleetArgs(const std::vector<std::string>& AArgs, TFleetCliArgs& AOut, std::string& AError);

// The profiles of AStore (indices, in order) that every given kind of AArgs selects: a name pattern, a folder,
// all tags. False with the error naming a pattern, folder or tag that selects no profile at all.
[[nodiscard]] bool SelectFleetProfiles(const TProfileStore& AStore, const TFleetCliArgs& AArgs, std::vector<int>& AOut,
                                       std::string& AError);

// True when AName matches one of the shell-style patterns (*, ?, [...]), letter case ignored.
bool MatchesAnyPattern(const std::string& AName, const std::vector<std::string>& APatterns);

// The whole program: reads the settings file (writing it only to keep a host key trusted with --trust-new),
// runs, prints to AOut (errors and trust notes to AErr) and returns the exit status. AInterrupted, set from
// a signal handler, stops the run. AOutIsTerminal: AOut shows on a terminal (colours pass with --color=auto).
// --ssh and --ssh-command go to ShellCliMain, with AProgram (orvanel-run's own path) as ssh's askpass program.
int FleetCliMain(const std::vector<std::string>& AArgs, std::ostream& AOut, std::ostream& AErr,
                 const std::atomic<bool>& AInterrupted, const std::string& AProgram = {}, bool AOutIsTerminal = false);
