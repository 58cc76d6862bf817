// The OpenSSH client's command line for a profile and the jump hosts it is reached through. Each hop logs in with
// its own profile's values, given on the command line with "-F none", so no ssh_config file changes them.
#pragma once

#include "core/ssh/uSSHManager.h"

#include <string>
#include <vector>

struct TShellLaunch
{
    // The ssh program, also for the hops' own ssh processes.
    std::string Program = "ssh";
    // The known-hosts file every hop checks its server against, strictly, and the only one it reads; empty leaves
    // ssh's own known_hosts and questions (a command line the user keeps for later).
    std::string KnownHostsFile;
    // A command run with a terminal (ssh -t); empty: a login shell.
    std::vector<std::string> Command;
};

// The ssh command line, program first, that logs in to the last entry of AChain through the ones before it
// (outermost first): every hop but the first is reached through a ProxyCommand running ssh for the hop before it
// with that hop's own host, port, user, key or agent. The one place a profile's values become ssh options.
std::vector<std::string> SshCommandLine(const std::vector<TConnectParams>& AChain, const TShellLaunch& ALaunch);

// What ssh asks (through SSH_ASKPASS) for AHop's password, and for its key's passphrase.
std::string SshPasswordPrompt(const TConnectParams& AHop);
std::string SshPassphrasePrompt(const TConnectParams& AHop);

// AText with every "%" doubled, so an ssh option that expands %-tokens keeps it as written.
std::string SshPercentEscape(const std::string& AText);
