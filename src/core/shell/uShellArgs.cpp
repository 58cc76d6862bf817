#include "core/shell/uShellArgs.h"

#include "core/base/uShellWord.h"
#include "core/base/uStrFormat.h"

namespace {

// The options of one hop: where it goes, who logs in and how, and which host keys it accepts.
std::vector<std::string> HopOptions(const TConnectParams& AHop, const TShellLaunch& ALaunch)
{
    std::vector<std::string> out = {"-F", "none"};
    if (!ALaunch.KnownHostsFile.empty()) {
        std::string file = SshPercentEscape(ALaunch.KnownHostsFile);
        // The option takes a list of files separated by spaces; quoting keeps a folder name with spaces whole.
        if (file.find_first_of(" \t\"") != std::string::npos)
            file = "\"" + file + "\"";
        out.insert(out.end(), {"-o", "UserKnownHostsFile=" + file, "-o", "GlobalKnownHostsFile=/dev/null", "-o",
                               "StrictHostKeyChecking=yes", "-o", "UpdateHostKeys=no", "-o", "CheckHostIP=no"});
    }
    out.insert(out.end(), {"-p", std::to_string(AHop.Port)});
    if (!AHop.User.empty())
        out.insert(out.end(), {"-l", AHop.User});
    switch (AHop.Auth) {
    case akPassword:
        out.insert(out.end(), {"-o", "PubkeyAuthentication=no", "-o",
                               "PreferredAuthentications=password,keyboard-interactive"});
        break;
    case akKey:
        if (!AHop.PrivateKey.empty())
            out.insert(out.end(), {"-i", SshPercentEscape(AHop.PrivateKey)});
        out.insert(out.end(),
                   {"-o", "IdentitiesOnly=yes", "-o", "PreferredAuthentications=publickey,keyboard-interactive"});
        break;
    case akAgent:
        out.insert(out.end(), {"-o", "PreferredAuthentications=publickey,keyboard-interactive"});
        break;
    }
    return out;
}

// The ssh command line for AChain[AIndex], without its destination, and with the ProxyCommand that reaches it
// through the hops before it.
std::vector<std::string> HopArgs(const std::vector<TConnectParams>& AChain, size_t AIndex, const TShellLaunch& ALaunch)
{
    std::vector<std::string> out = HopOptions(AChain[AIndex], ALaunch);
    if (AIndex == 0)
        return out;
    // The previous hop's ssh forwards its standard input and output to this hop's host and port (%h and %p, filled
    // in by the ssh that runs the ProxyCommand). Everything else in the line is taken as written: its "%" are
    // doubled for that expansion, once per level of nesting.
    std::vector<std::string> inner = HopArgs(AChain, AIndex - 1, ALaunch);
    inner.insert(inner.end(), {"--", AChain[AIndex - 1].Host});
    const std::string proxy = ShellWord(ALaunch.Program) + " -W '[%h]:%p' " + SshPercentEscape(ShellJoin(inner));
    out.insert(out.end(), {"-o", "ProxyCommand=" + proxy});
    return out;
}

} // namespace

std::string SshPercentEscape(const std::string& AText)
{
    std::string out;
    for (char c : AText)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

std::vector<std::string> SshCommandLine(const std::vector<TConnectParams>& AChain, const TShellLaunch& ALaunch)
{
    if (AChain.empty())
        return {};
    std::vector<std::string> out = {ALaunch.Program};
    const std::vector<std::string> options = HopArgs(AChain, AChain.size() - 1, ALaunch);
    out.insert(out.end(), options.begin(), options.end());
    if (!ALaunch.Command.empty())
        out.push_back("-t");
    // "--": a host or command word that starts with "-" is never read as an option.
    out.insert(out.end(), {"--", AChain.back().Host});
    out.insert(out.end(), ALaunch.Command.begin(), ALaunch.Command.end());
    return out;
}

std::string SshPasswordPrompt(const TConnectParams& AHop)
{
    return StrFormat("%s@%s's password: ", AHop.User.c_str(), AHop.Host.c_str());
}

std::string SshPassphrasePrompt(const TConnectParams& AHop)
{
    // ssh names the key file as given, cut after 100 bytes.
    return StrFormat("Enter passphrase for key '%.100s': ", AHop.PrivateKey.c_str());
}
