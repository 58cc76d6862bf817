// Host keys the user already trusts in OpenSSH: the known_hosts file, read through libssh2's known-hosts
// functions (hashed names included). The file is only ever read, never written.
#pragma once

#include <cstdint>
#include <string>

struct _LIBSSH2_SESSION;

enum TKnownHostsMatch : int32_t
{
    khNotChecked = 0, // no lookup made (no file given, or the library cannot do it)
    khNotFound = 1,   // the file has no key of this type for the host
    khMatch = 2,      // the file holds the server's key for the host
    khMismatch = 3,   // the file holds another key of the same type for the host: the key has changed
    khRevoked = 4,    // the server's key is marked @revoked
};

struct TKnownHostsResult
{
    TKnownHostsMatch Match = khNotChecked;
    // Why the lookup could not be made or the file not read; empty otherwise.
    std::string Error;
};

// The user's known_hosts: $HOME/.ssh/known_hosts, else from the password database; empty when there is no home.
std::string DefaultKnownHostsFile();
// The name known_hosts files use: the host itself for port 22, "[host]:port" for any other port.
std::string KnownHostsName(const std::string& AHost, int32_t APort);
// The output pane line that tells the user what known_hosts said about AFingerprint; empty when it said
// nothing (no lookup, or no entry for the host).
std::string KnownHostsOutLine(TKnownHostsMatch AMatch, const std::string& AFingerprint, const std::string& AFile);
// Looks the open session's host key up in AFile under KnownHostsName(AHost, APort). A missing file is
// khNotFound without an error; lines libssh2 cannot read (certificate authorities, unknown key types) are
// skipped so the rest of the file still counts.
TKnownHostsResult KnownHostsLookup(_LIBSSH2_SESSION* ASession, const std::string& AHost, int32_t APort,
                                   const std::string& AFile);
