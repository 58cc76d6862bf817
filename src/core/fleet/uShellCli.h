// orvanel-run --ssh and --ssh-command: an interactive OpenSSH session to one profile in this terminal, or the ssh
// command line that opens it.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

struct TShellCliArgs
{
    std::string Name;
    // --ssh-command: print the command line, run nothing.
    bool PrintOnly = false;
    // The words after "--": run with a terminal instead of a login shell.
    std::vector<std::string> Command;
    bool TrustNew = false;
    bool NoHistory = false;
};

// True when AArgs ask for a shell: --ssh or --ssh-command before any "--".
bool IsShellCli(const std::vector<std::string>& AArgs);

// The command line without the program name. False with the reason for anything but one profile name after --ssh
// or --ssh-command, --trust-new and --no-history, and "--" followed by a command.
[[nodiscard]] bool ParseShellArgs(const std::vector<std::string>& AArgs, TShellCliArgs& AOut, std::string& AError);

// The whole --ssh / --ssh-command program: reads the settings file (writing it only to keep a host key trusted with
// --trust-new), checks every hop's host key, runs ssh in this terminal and returns its exit status; 1 when a host
// key or a hop stopped it, 2 for a usage or settings error. AProgram is orvanel-run's own path (ssh runs it as its
// askpass program). The session's start and end go into the run history unless --no-history.
int ShellCliMain(const std::vector<std::string>& AArgs, const std::string& AProgram, std::ostream& AOut,
                 std::ostream& AErr, const std::atomic<bool>& AInterrupted);
