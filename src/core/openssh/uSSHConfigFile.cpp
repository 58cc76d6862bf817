#include "core/openssh/uSSHConfigFile.h"

#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <glob.h>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace {

// ssh's own limit on nested Includes.
constexpr int MaxIncludeDepth = 16;

struct TOption
{
    std::string Key; // lower case
    std::string Value;
};

struct TBlock
{
    bool Global = false; // before the first Host or Match line: applies to every host
    bool Match = false;  // a Match block, whose conditions are not evaluated: it applies to none
    std::vector<std::string> Patterns;
    // The Host patterns of the blocks an Include stood in: ssh reads an included file only for the hosts its
    // block matches, so every block of that file must match them too.
    std::vector<std::vector<std::string>> Outer;
    bool OuterMatch = false; // included from a Match block: applies to none
    std::vector<TOption> Options;
};

struct TParser
{
    std::string Home;
    std::vector<TBlock> Blocks;
    std::vector<std::string>* Warnings = nullptr;

    void ParseText(const std::string& AText, const std::string& AFile, int ADepth, size_t ACurrent);
    void Include(const std::vector<std::string>& AArgs, const std::string& AFile, int ALine, int ADepth,
                 size_t& ACurrent);
};

std::string Lower(std::string AText)
{
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into its keyword and arguments as ssh does: the keyword ends at a blank or "=", arguments are
// separated by blanks, may be quoted with " or ', and a word starting with "#" begins a comment. False for
// unbalanced quotes.
bool SplitLine(const std::string& ALine, std::string& AKey, std::vector<std::string>& AArgs)
{
    AKey.clear();
    AArgs.clear();
    size_t i = 0, n = ALine.size();
    while (i < n && IsBlank(ALine[i]))
        ++i;
    if (i >= n || ALine[i] == '#')
        return true;
    while (i < n && !IsBlank(ALine[i]) && ALine[i] != '=')
        AKey += ALine[i++];
    while (i < n && IsBlank(ALine[i]))
        ++i;
    if (i < n && ALine[i] == '=')
        ++i;
    for (;;) {
        while (i < n && IsBlank(ALine[i]))
            ++i;
        if (i >= n || ALine[i] == '#')
            return true;
        std::string word;
        while (i < n && !IsBlank(ALine[i])) {
            char c = ALine[i];
            if (c == '"' || c == '\'') {
                size_t close = ALine.find(c, i + 1);
                if (close == std::string::npos)
                    return false;
                word.append(ALine, i + 1, close - i - 1);
                i = close + 1;
            } else {
                word += c;
                ++i;
            }
        }
        AArgs.push_back(std::move(word));
    }
}

// A Host line applies when one of its patterns matches and none of its negated ("!") patterns does.
bool PatternsApply(const std::vector<std::string>& APatterns, const std::string& AAlias)
{
    bool positive = false;
    for (const auto& p : APatterns) {
        if (!p.empty() && p[0] == '!') {
            if (SSHWildMatch(AAlias, p.substr(1), true))
                return false;
        } else if (SSHWildMatch(AAlias, p, true))
            positive = true;
    }
    return positive;
}

bool BlockApplies(const TBlock& ABlock, const std::string& AAlias)
{
    if (ABlock.Match || ABlock.OuterMatch)
        return false;
    for (const auto& outer : ABlock.Outer)
        if (!PatternsApply(outer, AAlias))
            return false;
    return ABlock.Global || PatternsApply(ABlock.Patterns, AAlias);
}

bool IsPattern(const std::string& AName)
{
    return AName.empty() || AName[0] == '!' || AName.find_first_of("*?") != std::string::npos;
}

std::string ExpandTilde(const std::string& APath, const std::string& AHome)
{
    if (APath == "~")
        return AHome;
    if (APath.rfind("~/", 0) == 0)
        return PathJoin(AHome, APath.substr(2));
    return APath;
}

// ssh's %-tokens for IdentityFile; an unknown token stays as written.
std::string ExpandTokens(const std::string& AText, const TSSHConfigHost& AHost, const std::string& AHome)
{
    std::string out;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] != '%' || i + 1 >= AText.size()) {
            out += AText[i];
            continue;
        }
        char t = AText[++i];
        switch (t) {
        case '%':
            out += '%';
            break;
        case 'd':
            out += AHome;
            break;
        case 'h':
            out += AHost.HostName;
            break;
        case 'n':
            out += AHost.Alias;
            break;
        case 'p':
            out += std::to_string(AHost.Port);
            break;
        case 'r':
            out += AHost.User.empty() ? LocalUserName() : AHost.User;
            break;
        case 'u':
            out += LocalUserName();
            break;
        case 'i':
            out += std::to_string(::getuid());
            break;
        default:
            out += '%';
            out += t;
        }
    }
    return out;
}

bool ParsePort(const std::string& AText, int32_t& APort)
{
    if (AText.empty() || AText.size() > 5 ||
        !std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int v = std::stoi(AText);
    if (v < 1 || v > 65535)
        return false;
    APort = v;
    return true;
}

void TParser::Include(const std::vector<std::string>& AArgs, const std::string& AFile, int ALine, int ADepth,
                      size_t& ACurrent)
{
    if (ADepth >= MaxIncludeDepth) {
        Warnings->push_back(StrFormat(SSshConfigTooDeep, AFile.c_str(), ALine));
        return;
    }
    size_t before = Blocks.size();
    for (const auto& arg : AArgs) {
        std::string pattern = ExpandTilde(arg, Home);
        if (pattern.empty() || pattern[0] != '/')
            pattern = PathJoin(PathJoin(Home, ".ssh"), pattern);
        glob_t found{};
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                std::string path = found.gl_pathv[i];
                std::string text, error;
                if (!ReadFileBytes(path, text, error)) {
                    Warnings->push_back(StrFormat(SSshConfigCannotRead, path.c_str(), error.c_str()));
                    continue;
                }
                // The included lines continue the block the Include stands in, until a Host line of their own.
                ParseText(text, path, ADepth + 1, ACurrent);
            }
        }
        ::globfree(&found);
    }
    // Host blocks opened by the included files end with them: what follows the Include belongs to the block
    // it stood in again, after the included ones, so the first-value rule still sees the file's order.
    if (Blocks.size() != before) {
        TBlock resumed = Blocks[ACurrent];
        resumed.Options.clear();
        Blocks.push_back(std::move(resumed));
        ACurrent = Blocks.size() - 1;
    }
}

void TParser::ParseText(const std::string& AText, const std::string& AFile, int ADepth, size_t ACurrent)
{
    // The conditions every block of this file carries: those of the block the Include stood in.
    const TBlock& including = Blocks[ACurrent];
    std::vector<std::vector<std::string>> fileOuter = including.Outer;
    if (!including.Global && !including.Match)
        fileOuter.push_back(including.Patterns);
    const bool fileOuterMatch = including.OuterMatch || including.Match;
    std::istringstream in(AText);
    std::string line, key;
    std::vector<std::string> args;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!SplitLine(line, key, args)) {
            Warnings->push_back(StrFormat(SSshConfigBadQuotes, AFile.c_str(), lineNo));
            continue;
        }
        if (key.empty())
            continue;
        std::string lower = Lower(key);
        if (lower == "host" || lower == "match") {
            TBlock block;
            block.Match = lower == "match";
            block.Patterns = args;
            block.Outer = fileOuter;
            block.OuterMatch = fileOuterMatch;
            Blocks.push_back(std::move(block));
            ACurrent = Blocks.size() - 1;
        } else if (lower == "include") {
            Include(args, AFile, lineNo, ADepth, ACurrent);
        } else if (lower == "hostname" || lower == "user" || lower == "identityfile" || lower == "port") {
            if (args.empty())
                continue;
            int32_t port = 0;
            if (lower == "port" && !ParsePort(args[0], port)) {
                Warnings->push_back(StrFormat(SSshConfigBadPort, AFile.c_str(), lineNo, args[0].c_str()));
                continue;
            }
            Blocks[ACurrent].Options.push_back({lower, args[0]});
        }
    }
}

} // namespace

bool SSHWildMatch(const std::string& AText, const std::string& APattern, bool AIgnoreCase)
{
    auto same = [AIgnoreCase](char a, char b) {
        return AIgnoreCase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                           : a == b;
    };
    // Iterative with one backtrack point: the last "*" seen takes one more character on each mismatch.
    size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
    while (t < AText.size()) {
        if (p < APattern.size() && APattern[p] == '*') {
            starP = ++p;
            starT = t;
        } else if (p < APattern.size() && (APattern[p] == '?' || same(APattern[p], AText[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP;
            t = ++starT;
        } else
            return false;
    }
    while (p < APattern.size() && APattern[p] == '*')
        ++p;
    return p == APattern.size();
}

std::string UserHomeDir()
{
    if (const char* env = std::getenv("HOME"); env && *env)
        return env;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::string LocalUserName()
{
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    return {};
}

std::string SSHConfigFileIn(const std::string& AHome)
{
    return PathJoin(PathJoin(AHome, ".ssh"), "config");
}

bool ParseSSHConfigFile(const std::string& APath, const std::string& AHome, std::vector<TSSHConfigHost>& AHosts,
                        std::vector<std::string>& AWarnings, std::string& AError)
{
    AHosts.clear();
    AWarnings.clear();
    AError.clear();
    std::string text, readError;
    if (!ReadFileBytes(APath, text, readError)) {
        AError = StrFormat(SSshConfigCannotRead, APath.c_str(), readError.c_str());
        return false;
    }
    TParser parser;
    parser.Home = AHome;
    parser.Warnings = &AWarnings;
    TBlock global;
    global.Global = true;
    parser.Blocks.push_back(std::move(global));
    parser.ParseText(text, APath, 0, 0);

    // A name counts when ssh could reach its block with it: not one from an Include in another host's block.
    std::vector<std::string> aliases;
    for (const auto& block : parser.Blocks) {
        if (block.Global || block.Match)
            continue;
        for (const auto& name : block.Patterns)
            if (!IsPattern(name) && BlockApplies(block, name) &&
                std::find(aliases.begin(), aliases.end(), name) == aliases.end())
                aliases.push_back(name);
    }
    for (const auto& alias : aliases) {
        TSSHConfigHost host;
        host.Alias = alias;
        bool haveName = false, havePort = false, haveUser = false;
        std::string identity;
        for (const auto& block : parser.Blocks) {
            if (!BlockApplies(block, alias))
                continue;
            for (const auto& opt : block.Options) {
                if (opt.Key == "hostname" && !haveName) {
                    haveName = true;
                    host.HostName = opt.Value;
                } else if (opt.Key == "port" && !havePort) {
                    havePort = ParsePort(opt.Value, host.Port);
                } else if (opt.Key == "user" && !haveUser) {
                    haveUser = true;
                    host.User = opt.Value;
                } else if (opt.Key == "identityfile" && identity.empty()) {
                    identity = opt.Value;
                }
            }
        }
        if (haveName) {
            // %h in HostName stands for the name typed, and %% for a percent sign.
            std::string expanded;
            for (size_t i = 0; i < host.HostName.size(); ++i) {
                if (host.HostName[i] == '%' && i + 1 < host.HostName.size() &&
                    (host.HostName[i + 1] == 'h' || host.HostName[i + 1] == '%')) {
                    expanded += host.HostName[i + 1] == 'h' ? alias : std::string("%");
                    ++i;
                } else
                    expanded += host.HostName[i];
            }
            host.HostName = expanded;
        } else
            host.HostName = alias;
        if (!identity.empty())
            host.IdentityFile = ExpandTokens(ExpandTilde(identity, AHome), host, AHome);
        AHosts.push_back(std::move(host));
    }
    return true;
}

int ImportSSHConfigHosts(TAppConfig& AConfig, const std::vector<TSSHConfigHost>& AHosts,
                         const std::string& ADefaultUser, std::vector<std::string>& ASkipped)
{
    ASkipped.clear();
    int added = 0;
    for (const auto& host : AHosts) {
        bool taken = false;
        for (int i = 0; i < AConfig.GetConnectionCount() && !taken; ++i)
            taken = AConfig.GetConnection(i)->Name == host.Alias;
        if (taken) {
            ASkipped.push_back(host.Alias);
            continue;
        }
        TSSHConnection* conn = AConfig.AddConnection();
        conn->Name = host.Alias;
        conn->Host = host.HostName;
        conn->Port = host.Port;
        conn->User = host.User.empty() ? ADefaultUser : host.User;
        conn->Auth = host.IdentityFile.empty() ? akAgent : akKey;
        conn->PrivateKey = host.IdentityFile;
        ++added;
    }
    return added;
}
