// The hosts of an OpenSSH client configuration (~/.ssh/config), read to import them as connection profiles:
// Host blocks with HostName, Port, User and IdentityFile, and Include. Every other keyword is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TAppConfig;

// One host name of the file with the values ssh would use for it.
struct TSSHConfigHost
{
    std::string Alias;        // the name in the Host line
    std::string HostName;     // HostName (with %h expanded), else the alias
    int32_t Port = 22;        // Port, else 22
    std::string User;         // User; empty when the file sets none
    std::string IdentityFile; // the first IdentityFile, ~ and %-tokens expanded; empty when none
    bool operator==(const TSSHConfigHost&) const = default;
};

// OpenSSH's wildcards: "*" any run of characters, "?" any one; AIgnoreCase for host names in known_hosts.
bool SSHWildMatch(const std::string& AText, const std::string& APattern, bool AIgnoreCase);
// The user's home folder: $HOME, else the password database's; empty when neither is known.
std::string UserHomeDir();
// The login name of the user running the program, which ssh uses when the file names no User.
std::string LocalUserName();
// AHome/.ssh/config.
std::string SSHConfigFileIn(const std::string& AHome);

// Reads APath and the files it includes (relative Include paths are in AHome/.ssh, as ssh has it) and lists
// every host name of its Host lines that is not a pattern, in file order, each with the values that apply to
// it: the first value wins, and blocks with patterns ("Host *", "Host *.corp !db.corp") that match the name
// count as ssh counts them. Match blocks are skipped. False with the reason when APath cannot be read;
// problems further in (a bad port, an Include that cannot be read) are listed in AWarnings and skipped.
[[nodiscard]] bool ParseSSHConfigFile(const std::string& APath, const std::string& AHome,
                                      std::vector<TSSHConfigHost>& AHosts, std::vector<std::string>& AWarnings,
                                      std::string& AError);

// Adds the hosts as profiles named after their alias: key authentication with the IdentityFile when there is
// one, the agent otherwise; ADefaultUser when the host names no user. A host whose name a profile already has
// (or that came earlier in AHosts) is not added: its name goes to ASkipped. Returns how many were added; the
// caller saves the configuration.
int ImportSSHConfigHosts(TAppConfig& AConfig, const std::vector<TSSHConfigHost>& AHosts,
                         const std::string& ADefaultUser, std::vector<std::string>& ASkipped);
