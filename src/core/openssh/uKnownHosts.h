// Host keys the user already trusts in OpenSSH: the known_hosts file, read with OpenSSH's own rules (pattern
// lists with wildcards and negation, hashed names, "[host]:port", markers). The file is only ever read, never
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _LIBSSH2_SESSION;

enum TKnownHostsMatch : int32_t
{
    khNotChecked = 0, // no lookup made (no file given, or the library cannot do it)
    khNotFound = 1,   // the file has no key for the host
    khMatch = 2,      // the file holds the server's key for the host
    khMismatch = 3,   // the file holds other keys for the host only (of any type): the key has changed
    khRevoked = 4,    // the server's key is marked @revoked
};

struct TKnownHostsResult
{
    TKnownHostsMatch Match = khNotChecked;
    // The line that decided: the matching key, the revoked key, or the first key that differs; 0 for none.
    int32_t Line = 0;
    // Why the lookup could not be made or the file not read; empty otherwise.
    std::string Error;
};

// The marker that starts a known_hosts line.
enum TKnownHostsMarker : int32_t
{
    kmNone = 0,
    kmRevoked = 1,       // @revoked
    kmCertAuthority = 2, // @cert-authority: signs host certificates, says nothing about plain host keys
};

// One line of the file whose host names match a lookup, with a key that can be read.
struct TKnownHostsEntry
{
    int32_t Line = 0;
    TKnownHostsMarker Marker = kmNone;
    std::string KeyType; // the key type field, "ssh-ed25519"
    std::string KeyBlob; // the key, decoded; empty when it cannot be read
    bool operator==(const TKnownHostsEntry&) const = default;
};

// The user's known_hosts: $HOME/.ssh/known_hosts, else from the password database; empty when there is no home.
std::string DefaultKnownHostsFile();
// The name known_hosts files use: the host itself for port 22, "[host]:port" for any other port.
std::string KnownHostsName(const std::string& AHost, int32_t APort);
// The output pane line that tells the user what known_hosts said about AFingerprint; empty when it said
// nothing (no lookup, or no entry for the host). ALine, when above 0, is named with the file ("file:3").
std::string KnownHostsOutLine(TKnownHostsMatch AMatch, const std::string& AFingerprint, const std::string& AFile,
                              int32_t ALine = 0);
// True when the host-name field of a known_hosts line (a comma-separated pattern list, or one hashed name
// "|1|salt|hash") names AName: a pattern with "*" and "?" matches, letter case aside, and no negated
// ("!pattern") one does.
bool KnownHostsNameMatches(const std::string& AField, const std::string& AName);
// The lines of the known_hosts text AText that a lookup of AName finds, in file order, as `ssh-keygen -F` lists
// them: blank and comment lines, unknown markers and key types are left out; CRLF line ends are fine.
std::vector<TKnownHostsEntry> KnownHostsFind(const std::string& AText, const std::string& AName);
// The verdict on the server's key (AKeyBlob: the key as the server sent it, its type named inside) for the
// known_hosts name AName: khRevoked when a @revoked line lists the key, whatever hosts it names; khMatch when a
// plain line for the name holds it; khMismatch when plain lines for the name hold other keys only, of this type
// or another; khNotFound when none does. @cert-authority lines do not count.
TKnownHostsResult KnownHostsCheckName(const std::string& AText, const std::string& AName, const std::string& AKeyBlob);
// The verdict for a server at AHost:APort, as ssh gives it: KnownHostsCheckName under KnownHostsName(AHost,
// APort), and for a port other than 22 that nothing is known for, a match under the bare host name counts too.
TKnownHostsResult KnownHostsCheck(const std::string& AText, const std::string& AHost, int32_t APort,
                                  const std::string& AKeyBlob);
// Looks the open session's host key up in AFile under KnownHostsName(AHost, APort). A missing file is
// khNotFound without an error.
TKnownHostsResult KnownHostsLookup(_LIBSSH2_SESSION* ASession, const std::string& AHost, int32_t APort,
                                   const std::string& AFile);

// The host key algorithms the server at AHost:APort offers ("rsa-sha2-512,rsa-sha2-256"), read from its first
// key exchange packet over a connection of its own; empty when it cannot be had within ATimeoutMs.
std::string ServerHostKeyAlgorithms(const std::string& AHost, int32_t APort, int32_t ATimeoutMs);
// True when AAlgorithms names RSA host keys signed with SHA-2 only (rsa-sha2-256/512, with or without
// certificates): what OpenSSH 8.8 and later offer for an RSA host key, and what libssh2 before 1.11 cannot verify.
bool OnlySha2RsaHostKeys(const std::string& AAlgorithms);
