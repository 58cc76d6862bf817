// Opening a shell: an interactive OpenSSH session to a profile, in the terminal this process runs in. Orvanel checks
// every hop's host key itself first, hands OpenSSH exactly those keys, and gives saved secrets through its askpass.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/shell/uShellArgs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Asked about a hop's host key that its profile does not trust yet (AHop indexes the chain); true trusts it, and
// the callee keeps it in the profile.
using TShellTrustFunc = std::function<bool(size_t AHop, const std::string& AFingerprint)>;

// The profile named AName (exactly) and the jump hosts it is reached through, as ssh needs them: outermost first,
// the profile last; AIds holds their profile ids in the same order. False with the cause for an unknown name, a
// profile without a host, or a jump host missing or in a loop.
[[nodiscard]] bool ShellChain(const TAppConfig& AConfig, const std::string& AName, std::vector<TConnectParams>& AChain,
                              std::vector<std::string>& AIds, std::string& AError);

// Which hop's host key stopped the check, and how.
struct TShellKeyProblem
{
    int Hop = -1; // -1: none, or the check failed for another reason
    std::string Fingerprint;
    bool Changed = false; // the profile trusts another key; else the key is new
};

// The known_hosts line for the server AHost:APort with the host key AKeyBlob (as the server sends it, its type inside):
// "[host]:port type base64", the bare host for port 22. Empty when the blob names no type.
std::string KnownHostsLineFor(const std::string& AHost, int32_t APort, const std::string& AKeyBlob);

// Connects to each hop of AChain (outermost first) with Orvanel's own SSH engine, the way a Run does: a key the
// hop's profile trusts passes, a new one is put to ATrust (none: refused), a changed one is refused. Every hop before
// the last logs in with its saved credentials to reach the next. True with the verified keys as known_hosts text in
// AKnownHosts; false with the cause in AError (and in AProblem, when a host key was the cause).
[[nodiscard]] bool CheckShellHostKeys(const std::vector<TConnectParams>& AChain, int32_t ATimeoutMs,
                                      const TShellTrustFunc& ATrust, std::string& AKnownHosts,
                                      TShellKeyProblem& AProblem, std::string& AError);

struct TShellRequest
{
    // The target last, the jump hosts it is reached through before it, the outermost first.
    std::vector<TConnectParams> Chain;
    // Run with a terminal instead of a login shell (ssh -t).
    std::vector<std::string> Command;
    std::string SshProgram = "ssh";
    // The program ssh runs as SSH_ASKPASS: orvanel-run, which turns into the askpass program when it finds
    // AskpassSocketEnv in its environment.
    std::string AskpassProgram;
    // Where the private folder for the known-hosts file and the askpass socket is made.
    std::string TempParent;
};

// Runs ssh for ARequest in this process's terminal until it ends and returns its exit status (128 + the signal
// that ended it). The verified keys AKnownHosts go into a private temporary known-hosts file that ssh alone
// trusts, strictly; saved passwords and passphrases are answered through the askpass socket beside it, once per
// prompt; the folder is removed when ssh ends. AInterrupted asks ssh to end (SIGTERM). AStarted, when given, is
// called with ssh's process id once it runs. -1 with the cause in AError when ssh cannot start.
int RunShell(const TShellRequest& ARequest, const std::string& AKnownHosts, const std::atomic<bool>& AInterrupted,
             std::string& AError, const std::function<void(int APid)>& AStarted = nullptr);
