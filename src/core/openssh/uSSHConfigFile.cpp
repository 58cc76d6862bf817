#include "core/openssh/uSSHConfigFile.h"

#include "core/base/uAsciiText.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/profile/uProfile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <glob.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// ssh's own limit on nested Includes.
constexpr int MaxIncludeDepth = 16;
// What all the included files of one reading may hold together: a file that includes itself more than once
// would otherwise grow the reading without bound.
constexpr size_t MaxIncludedBytes = 4 * 1024 * 1024;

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

// The values of one host as far as the file has set them: the first value of a keyword wins, IdentityFile
// collects every line.
struct TValues
{
    std::optional<std::string> HostName, User, ProxyJump, ProxyCommand;
    std::optional<int32_t> Port;
    std::vector<std::string> IdentityFiles;
};

// Host line patterns: case-sensitive as ssh has them; a negated one that matches turns the whole line off.
bool HostLineApplies(const std::vector<std::string>& APatterns, const std::string& AHost)
{
    bool positive = false;
    for (const auto& p : APatterns) {
        if (!p.empty() && p[0] == '!') {
            if (SSHWildMatch(AHost, p.substr(1), false))
                return false;
        } else if (SSHWildMatch(AHost, p, false))
            positive = true;
    }
    return positive;
}

// "%h" in HostName stands for the name typed, "%%" for a percent sign.
std::string ExpandHostName(const std::string& AValue, const std::string& AHost)
{
    std::string out;
    for (size_t i = 0; i < AValue.size(); ++i) {
        if (AValue[i] == '%' && i + 1 < AValue.size() && (AValue[i + 1] == 'h' || AValue[i + 1] == '%')) {
            out += AValue[i + 1] == 'h' ? AHost : std::string("%");
            ++i;
        } else
            out += AValue[i];
    }
    return out;
}

std::string LocalHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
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
        case 'k':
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
        case 'l':
            out += LocalHostName();
            break;
        case 'L': {
            std::string name = LocalHostName();
            out += name.substr(0, name.find('.'));
            break;
        }
        default:
            out += '%';
            out += t;
        }
    }
    return out;
}

enum TMatchVerdict
{
    mvNo,
    mvYes,
    mvSkipped, // a criterion that needs a command run, or one not known: the block is left out
};

// One reading of the files. Scanning (AScan) visits every line and every included file once per Include,
// collects the host names and reports the problems; evaluating reads them as ssh does for one name.
class TReader
{
public:
    std::string Home;
    bool Scan = false;
    std::vector<std::string>* Warnings = nullptr;
    std::vector<std::string> Names;
    // Evaluating: the name typed, the name Host lines and "Match host" compare (the alias in the first pass, the
    // host name in the final one), and whether this is the final pass.
    std::string Original, Host;
    bool Final = false;
    bool WantFinal = false; // a Match canonical/final was read: ssh reads the files once more
    bool Reached = false;   // a Host line naming the alias itself applied
    size_t IncludedBytes = 0;
    TValues Values;

    void ReadFile(const std::string& APath, int ADepth, bool& AActive, bool ANeverMatch);

private:
    void Warn(std::string AText)
    {
        if (Scan && Warnings)
            Warnings->push_back(std::move(AText));
    }
    TMatchVerdict MatchLine(const std::vector<std::string>& AArgs, const std::string& AFile, int ALine);
    void Include(const std::vector<std::string>& AArgs, const std::string& AFile, int ALine, int ADepth, bool& AActive,
                 bool ANeverMatch);
    void Apply(const std::string& AKey, const std::vector<std::string>& AArgs, const std::string& AFile, int ALine);
};

TMatchVerdict TReader::MatchLine(const std::vector<std::string>& AArgs, const std::string& AFile, int ALine)
{
    const std::string host = Final ? Host : Values.HostName ? ExpandHostName(*Values.HostName, Original) : Original;
    const std::string user = Values.User.value_or(LocalUserName());
    bool result = true;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        std::string criterion = AsciiLower(AArgs[i]);
        const bool negated = !criterion.empty() && criterion[0] == '!';
        if (negated)
            criterion.erase(0, 1);
        if (criterion == "all") {
            continue;
        }
        if (criterion == "canonical" || criterion == "final") {
            WantFinal = true;
            if (Final == negated)
                result = false;
            continue;
        }
        if (criterion == "exec") {
            Warn(StrFormat(SSshConfigMatchExec, AFile.c_str(), ALine));
            return mvSkipped;
        }
        const bool known =
            criterion == "host" || criterion == "originalhost" || criterion == "user" || criterion == "localuser";
        if (!known || i + 1 >= AArgs.size()) {
            Warn(StrFormat(SSshConfigMatchUnknown, AFile.c_str(), ALine, AArgs[i].c_str()));
            return mvSkipped;
        }
        const std::string& list = AArgs[++i];
        bool hit;
        if (criterion == "host")
            hit = SSHPatternListMatches(host, list, true);
        else if (criterion == "originalhost")
            hit = SSHPatternListMatches(Original, list, true);
        else if (criterion == "user")
            hit = SSHPatternListMatches(user, list, false);
        else
            hit = SSHPatternListMatches(LocalUserName(), list, false);
        if (hit == negated)
            result = false;
    }
    return result ? mvYes : mvNo;
}

void TReader::Apply(const std::string& AKey, const std::vector<std::string>& AArgs, const std::string& AFile, int ALine)
{
    if (AArgs.empty())
        return;
    const std::string& value = AArgs[0];
    if (AKey == "port") {
        int32_t port = 0;
        if (!ParsePort(value, port))
            Warn(StrFormat(SSshConfigBadPort, AFile.c_str(), ALine, value.c_str()));
        else if (!Scan && !Values.Port)
            Values.Port = port;
        return;
    }
    if (Scan)
        return;
    if (AKey == "hostname" && !Values.HostName)
        Values.HostName = value;
    else if (AKey == "user" && !Values.User)
        Values.User = value;
    else if (AKey == "identityfile") {
        if (std::find(Values.IdentityFiles.begin(), Values.IdentityFiles.end(), value) == Values.IdentityFiles.end())
            Values.IdentityFiles.push_back(value);
    } else if (AKey == "proxyjump" && !Values.ProxyJump && !Values.ProxyCommand)
        Values.ProxyJump = value;
    else if (AKey == "proxycommand" && !Values.ProxyCommand && !Values.ProxyJump) {
        // The command is the rest of the line, its words as written.
        std::string command;
        for (const auto& a : AArgs)
            command += (command.empty() ? "" : " ") + a;
        Values.ProxyCommand = command;
    }
}

void TReader::Include(const std::vector<std::string>& AArgs, const std::string& AFile, int ALine, int ADepth,
                      bool& AActive, bool ANeverMatch)
{
    if (ADepth >= MaxIncludeDepth) {
        Warn(StrFormat(SSshConfigTooDeep, AFile.c_str(), ALine));
        return;
    }
    for (const auto& arg : AArgs) {
        std::string pattern = ExpandTilde(arg, Home);
        if (pattern.empty() || pattern[0] != '/')
            pattern = PathJoin(PathJoin(Home, ".ssh"), pattern);
        glob_t found{};
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                // Only regular files: a device such as /dev/zero never ends, and a pipe may never answer.
                struct stat st
                {
                };
                if (::stat(found.gl_pathv[i], &st) != 0 || !S_ISREG(st.st_mode) ||
                    (IncludedBytes += static_cast<size_t>(st.st_size)) > MaxIncludedBytes) {
                    Warn(StrFormat(SSshConfigIncludeSkipped, AFile.c_str(), ALine, found.gl_pathv[i]));
                    continue;
                }
                // The included lines continue the block the Include stands in; a file included from a block
                // that does not apply applies nowhere, and the block is in force again after it.
                const bool active = AActive;
                ReadFile(found.gl_pathv[i], ADepth + 1, AActive, ANeverMatch || !active);
                AActive = active;
            }
        }
        ::globfree(&found);
    }
}

void TReader::ReadFile(const std::string& APath, int ADepth, bool& AActive, bool ANeverMatch)
{
    std::string text, error;
    if (!ReadFileBytes(APath, text, error)) {
        Warn(StrFormat(SSshConfigCannotRead, APath.c_str(), error.c_str()));
        return;
    }
    std::istringstream in(text);
    std::string line, key;
    std::vector<std::string> args;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!SplitLine(line, key, args)) {
            Warn(StrFormat(SSshConfigBadQuotes, APath.c_str(), lineNo));
            continue;
        }
        if (key.empty())
            continue;
        const std::string lower = AsciiLower(key);
        if (lower == "host") {
            if (Scan) {
                for (const auto& name : args)
                    if (!IsPattern(name) && std::find(Names.begin(), Names.end(), name) == Names.end())
                        Names.push_back(name);
                continue;
            }
            AActive = !ANeverMatch && HostLineApplies(args, Host);
            if (AActive && !Final && std::find(args.begin(), args.end(), Original) != args.end())
                Reached = true;
        } else if (lower == "match") {
            const TMatchVerdict verdict = MatchLine(args, APath, lineNo);
            AActive = !ANeverMatch && verdict == mvYes;
        } else if (lower == "include") {
            Include(args, APath, lineNo, ADepth, AActive, ANeverMatch);
        } else if (Scan || AActive) {
            Apply(lower, args, APath, lineNo);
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

bool SSHPatternListMatches(const std::string& AText, const std::string& AList, bool AIgnoreCase)
{
    bool positive = false;
    size_t start = 0;
    while (start <= AList.size()) {
        size_t end = AList.find(',', start);
        if (end == std::string::npos)
            end = AList.size();
        std::string pattern = AList.substr(start, end - start);
        start = end + 1;
        const bool negated = !pattern.empty() && pattern[0] == '!';
        if (negated)
            pattern.erase(0, 1);
        if (!SSHWildMatch(AText, pattern, AIgnoreCase))
            continue;
        if (negated)
            return false;
        positive = true;
    }
    return positive;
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
    TReader scan;
    scan.Home = AHome;
    scan.Scan = true;
    scan.Warnings = &AWarnings;
    bool active = true;
    scan.ReadFile(APath, 0, active, false);

    for (const auto& alias : scan.Names) {
        // As ssh reads the files for this name: once, and once more with the host name when a Match canonical or
        // final asks for it.
        TReader reader;
        reader.Home = AHome;
        reader.Original = alias;
        reader.Host = alias;
        active = true;
        reader.ReadFile(APath, 0, active, false);
        // A name counts when ssh could reach its own Host line with it: not one from an Include in another
        // host's block.
        if (!reader.Reached)
            continue;
        std::string hostName =
            AsciiLower(reader.Values.HostName ? ExpandHostName(*reader.Values.HostName, alias) : alias);
        if (reader.WantFinal) {
            reader.Final = true;
            reader.Host = hostName;
            reader.Values.HostName = hostName;
            active = true;
            reader.ReadFile(APath, 0, active, false);
        }
        TSSHConfigHost host;
        host.Alias = alias;
        host.HostName = hostName;
        host.Port = reader.Values.Port.value_or(DefaultSSHPort);
        host.User = reader.Values.User.value_or("");
        if (reader.Values.ProxyJump && AsciiLower(*reader.Values.ProxyJump) != "none")
            host.ProxyJump = *reader.Values.ProxyJump;
        if (reader.Values.ProxyCommand && AsciiLower(*reader.Values.ProxyCommand) != "none")
            host.ProxyCommand = *reader.Values.ProxyCommand;
        // The first key file that exists is the profile's; the others are listed for the user to see.
        std::vector<std::string> files;
        for (const auto& file : reader.Values.IdentityFiles)
            files.push_back(ExpandTokens(ExpandTilde(file, AHome), host, AHome));
        auto chosen = std::find_if(files.begin(), files.end(), [](const std::string& f) { return FileExists(f); });
        if (chosen == files.end())
            chosen = files.begin();
        if (chosen != files.end()) {
            host.IdentityFile = *chosen;
            files.erase(chosen);
        }
        host.OtherIdentityFiles = std::move(files);
        AHosts.push_back(std::move(host));
    }
    return true;
}

namespace {

// A ProxyJump hop written as "[user@]host[:port]" (an IPv6 address in brackets); false when it is not one.
bool ParseJumpHop(const std::string& AText, std::string& AUser, std::string& AHost, int32_t& APort)
{
    std::string rest = AText;
    AUser.clear();
    APort = DefaultSSHPort;
    if (const size_t at = rest.rfind('@'); at != std::string::npos) {
        AUser = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        AHost = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return false;
            port = rest.substr(close + 2);
        }
    } else if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        AHost = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else
        AHost = rest;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        APort = std::stoi(port);
        if (APort < 1 || APort > 65535)
            return false;
    }
    return !AHost.empty() && AHost.find_first_of(" \t/") == std::string::npos;
}

TSSHConnection* AddImported(TProfileStore& AConfig, const TSSHConfigHost& AHost, const std::string& ADefaultUser)
{
    TSSHConnection* conn = AConfig.AddConnection();
    conn->Name = AHost.Alias;
    conn->Host = AHost.HostName;
    conn->Port = AHost.Port;
    conn->User = AHost.User.empty() ? ADefaultUser : AHost.User;
    conn->Auth = AHost.IdentityFile.empty() ? akAgent : akKey;
    conn->PrivateKey = AHost.IdentityFile;
    return conn;
}

TSSHConnection* ProfileNamed(const TProfileStore& AConfig, const std::string& AName)
{
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i)
        if (AConfig.GetConnection(i)->Name == AName)
            return AConfig.GetConnection(i);
    return nullptr;
}

} // namespace

int ImportSSHConfigHosts(TProfileStore& AConfig, const std::vector<TSSHConfigHost>& AHosts,
                         const std::string& ADefaultUser, std::vector<std::string>& ASkipped,
                         const std::vector<TSSHConfigHost>& AFileHosts)
{
    ASkipped.clear();
    int added = 0;
    // Profiles added here whose ProxyJump is still to be turned into jump hosts, by id.
    std::vector<std::pair<std::string, std::string>> pending;
    for (const auto& host : AHosts) {
        if (ProfileNamed(AConfig, host.Alias)) {
            ASkipped.push_back(host.Alias);
            continue;
        }
        TSSHConnection* conn = AddImported(AConfig, host, ADefaultUser);
        pending.emplace_back(conn->Id, host.ProxyJump);
        ++added;
    }
    // "a,b": b is reached through a. A hop is a profile of that name, else a host of the file (imported now, with
    // its own ProxyJump), else a "user@host:port" that becomes a profile of that name.
    for (size_t i = 0; i < pending.size(); ++i) {
        const auto [id, proxyJump] = pending[i];
        if (proxyJump.empty() || proxyJump == "none")
            continue;
        std::string via;
        size_t start = 0;
        while (start <= proxyJump.size()) {
            size_t comma = proxyJump.find(',', start);
            if (comma == std::string::npos)
                comma = proxyJump.size();
            const std::string hop = proxyJump.substr(start, comma - start);
            start = comma + 1;
            TSSHConnection* jump = ProfileNamed(AConfig, hop);
            const bool made = !jump;
            if (!jump) {
                const auto inFile = std::find_if(AFileHosts.begin(), AFileHosts.end(),
                                                 [&](const TSSHConfigHost& AHost) { return AHost.Alias == hop; });
                TSSHConfigHost hopHost;
                if (inFile != AFileHosts.end())
                    hopHost = *inFile;
                else if (!ParseJumpHop(hop, hopHost.User, hopHost.HostName, hopHost.Port))
                    break;
                hopHost.Alias = hop;
                jump = AddImported(AConfig, hopHost, ADefaultUser);
                ++added;
                if (inFile != AFileHosts.end() && via.empty())
                    pending.emplace_back(jump->Id, hopHost.ProxyJump);
            }
            if (made && !via.empty())
                jump->JumpHostId = via;
            via = jump->Id;
        }
        if (TSSHConnection* conn = AConfig.FindConnection(id); conn && !via.empty())
            conn->JumpHostId = via;
    }
    return added;
}
