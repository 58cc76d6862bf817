// The hosts of an OpenSSH client configuration (~/.ssh/config), read to import them as connection profiles the
// way `ssh -G` reads it: Host and Match blocks, Include, HostName, Port, User, IdentityFile, ProxyJump and
// ProxyCommand. Every other keyword is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TProfileStore;

// One host name of the file with the values ssh would use for it.
struct TSSHConfigHost
{
    std::string Alias;        // the name in the Host line
    std::string HostName;     // HostName (with %h expanded), else the alias
    int32_t Port = 22;        // Port, else 22
    std::string User;         // User; empty when the file sets none
    std::string IdentityFile; // the first IdentityFile that exists (else the first), ~ and %-tokens expanded
    std::vector<std::string> OtherIdentityFiles; // the other IdentityFile lines, expanded, in order
    std::string ProxyJump;                       // ProxyJump; empty when none: the host is reached through another
    std::string ProxyCommand;                    // ProxyCommand as written; empty when none
    bool operator==(const TSSHConfigHost&) const = default;
};

// OpenSSH's wildcards: "*" any run of characters, "?" any one; AIgnoreCase for host names in known_hosts.
bool SSHWildMatch(const std::string& AText, const std::string& APattern, bool AIgnoreCase);
// A comma-separated pattern list ("*.corp,!db.corp"): true when a pattern matches AText and no negated one does.
bool SSHPatternListMatches(const std::string& AText, const std::string& AList, bool AIgnoreCase);
// The user's home folder: $HOME, else the password database's; empty when neither is known.
std::string UserHomeDir();
// The login name of the user running the program, which ssh uses when the file names no User.
std::string LocalUserName();
// AHome/.ssh/config.
std::string SSHConfigFileIn(const std::string& AHome);

// Reads APath and the files it includes (relative Include paths are in AHome/.ssh, as ssh has it) and lists
// every host name of its Host lines that is not a pattern, in file order, each with the values ssh would use
// for it: the first value wins; Host patterns match with letter case counting; Match blocks apply by host,
// originalhost, user, localuser, all, canonical and final (with the second reading ssh makes for the last two).
// False with the reason when APath cannot be read; problems further in (a bad port, an Include that cannot be
// read, a Match block with exec or a criterion not known, which is skipped) are listed in AWarnings with their
// line.
[[nodiscard]] bool ParseSSHConfigFile(const std::string& APath, const std::string& AHome,
                                      std::vector<TSSHConfigHost>& AHosts, std::vector<std::string>& AWarnings,
                                      std::string& AError);

// Adds the hosts as profiles named after their alias: key authentication with the IdentityFile when there is
// one, the agent otherwise; ADefaultUser when the host names no user. A host whose name a profile already has
// (or that came earlier in AHosts) is not added: its name goes to ASkipped. A ProxyJump becomes the profile's
// jump host: the profile of that name, else that host of AFileHosts (the whole file), else the "user@host:port"
// as written, the last two added as profiles too; a list "a,b" chains them. Returns how many profiles were added;
// the caller saves the configuration.
int ImportSSHConfigHosts(TProfileStore& AConfig, const std::vector<TSSHConfigHost>& AHosts,
                         const std::string& ADefaultUser, std::vector<std::string>& ASkipped,
                         const std::vector<TSSHConfigHost>& AFileHosts = {});
