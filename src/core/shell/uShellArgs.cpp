#include "core/shell/uShellArgs.h"

#include "core/base/uStrFormat.h"

#include <string_view>

namespace {

// A file name as the value of an ssh option: its "%" doubled (ssh expands %-tokens in file names), and in double
// quotes when ssh would otherwise split it (a space) or read a quote, backslash or "#" in it.
std::string FileOption(const std::string& APath)
{
    const std::string name = SshPercentEscape(APath);
    if (name.find_first_of(" \t\"'\\#") == std::string::npos)
        return name;
    std::string out = "\"";
    for (char c : name)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// The options of one hop: where it goes, who logs in and how, and which host keys it accepts.
std::vector<std::string> HopOptions(const TConnectParams& AHop, const TShellLaunch& ALaunch)
{
    std::vector<std::string> out = {"-F", "none"};
    if (!ALaunch.KnownHostsFile.empty()) {
        out.insert(out.end(), {"-o", "UserKnownHostsFile=" + FileOption(ALaunch.KnownHostsFile), "-o",
                               "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
                               "UpdateHostKeys=no", "-o", "CheckHostIP=no"});
    }
    out.insert(out.end(), {"-p", std::to_string(AHop.Port)});
    if (!AHop.User.empty())
        out.insert(out.end(), {"-l", AHop.User});
    switch (AHop.Auth) {
    case akPassword:
        out.insert(out.end(),
                   {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password,keyboard-interactive"});
        break;
    case akKey:
        // Not -i, which drops a file whose name it cannot find before expanding its "%%".
        if (!AHop.PrivateKey.empty())
            out.insert(out.end(), {"-o", "IdentityFile=" + FileOption(AHop.PrivateKey)});
        out.insert(out.end(),
                   {"-o", "IdentitiesOnly=yes", "-o", "PreferredAuthentications=publickey,keyboard-interactive"});
        break;
    case akAgent:
        out.insert(out.end(), {"-o", "PreferredAuthentications=publickey,keyboard-interactive"});
        break;
    }
    return out;
}

// AText as one word for the shell that runs a ProxyCommand, with a backslash before every character that is not
// plain and no quotes: ssh first splits the whole option with rules of its own (a backslash escapes a quote also
// inside single quotes), and only a line without quotes reads the same to both.
std::string ProxyWord(const std::string& AText)
{
    if (AText.empty())
        return "''";
    std::string out;
    for (char c : AText) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
        if (c == '\n')
            out += "'\n'";
        else
            out += plain ? std::string(1, c) : std::string("\\") + c;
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
    std::string words;
    for (const auto& word : inner)
        words += " " + ProxyWord(word);
    const std::string proxy = ProxyWord(ALaunch.Program) + " -W \\[%h\\]:%p" + SshPercentEscape(words);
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
