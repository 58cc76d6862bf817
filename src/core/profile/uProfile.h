// The connection profile and the saved command as plain values, with what a connection needs from a profile.
// Everything that reads, writes, compares or copies their fields goes through the field tables (uProfileFields).
#pragma once

#include "core/base/uJsonLayout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TAuthKind : int32_t
{
    akPassword = 0,
    akKey = 1,
    // Keys held by the user's ssh-agent. A version without it loads the value as akPassword.
    akAgent = 2,
};

inline constexpr int32_t DefaultSSHPort = 22;

// Host-key fingerprints the user accepted: kept sorted, duplicates ignored, ASCII letters compared without case.
class TTrustList
{
public:
    // Adds AFingerprint unless it is empty or already present.
    void Add(const std::string& AFingerprint);
    bool Contains(const std::string& AFingerprint) const;
    void Clear() { FItems.clear(); }
    size_t Count() const { return FItems.size(); }
    const std::string& operator[](size_t AIndex) const { return FItems.at(AIndex); }
    std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const { return FItems.end(); }
    bool operator==(const TTrustList&) const = default;

private:
    std::vector<std::string> FItems;
};

enum TTrustDecision
{
    tdTrusted,      // the fingerprint is in the trusted list
    tdAskUser,      // unknown fingerprint: the user decides
    tdUnverifiable, // no fingerprint at all: the host key cannot be checked, so the connection is refused
};

// The host-key check made after every successful open; letter case does not matter. ASha1, the same key's SHA-1
// fingerprint, matches an entry an older version kept, so such a profile is never taken for one without a key.
TTrustDecision DecideTrust(const std::string& AFingerprint, const TTrustList& ATrusted, const std::string& ASha1 = {});

// A member of a saved object that this version does not know (a newer version's field), kept so that a save
// writes it back where it was: after the known member at index After of the object's table (-1: first).
struct TUnknownMember
{
    int After = -1;
    std::string Name;
    std::string Json; // the value as compact JSON text
    bool operator==(const TUnknownMember&) const = default;
};
using TUnknownMembers = std::vector<TUnknownMember>;

// One saved connection profile. Its fields are plain values the callers read and write directly.
class TSSHConnection
{
public:
    TSSHConnection();

    std::string Id;
    std::string Name;
    std::string Host;
    int32_t Port = DefaultSSHPort;
    std::string User;
    TAuthKind Auth = akPassword;
    std::string Password;
    bool SavePassword = false;
    std::string PrivateKey;
    std::string Passphrase;
    bool SavePassphrase = false;
    TTrustList Trusts;
    // The profile whose session this one is reached through (a bastion); empty for a direct connection.
    std::string JumpHostId;
    // The folder (TGroup) the profile sits in; empty at the top level.
    std::string GroupId;
    // Free words, kept as typed; matching ignores letter case.
    std::vector<std::string> Tags;
    // Commands go to the server exactly as typed, without the wrapper that lets Stop end them there: for servers
    // whose login shell is no shell or that force a command.
    bool RunAsTyped = false;
    // What the file held that this version does not know.
    TUnknownMembers Unknown;

    // "name  (user@host:port)", or "user@host:port" without a name.
    std::string Display() const;
    void AddTrust(const std::string& AFingerprint) { Trusts.Add(AFingerprint); }
    // Copies every field, Id and Trusts included. A null source changes nothing.
    void Assign(const TSSHConnection* Source);
    std::unique_ptr<TSSHConnection> Clone() const;
    TJson ToJson() const;
    void FromJson(const TJson& AJson);
};

// A folder of profiles. Folders nest through ParentId; a folder's values are the defaults of every profile below it
// whose own value is empty (port 0), and its tags belong to every profile below it.
class TGroup
{
public:
    TGroup();

    std::string Id;
    std::string Name;
    // The folder this one sits in; empty at the top level.
    std::string ParentId;
    std::string User;
    // 0: not set.
    int32_t Port = 0;
    std::string PrivateKey;
    std::string JumpHostId;
    std::vector<std::string> Tags;
    TUnknownMembers Unknown;
};

// How messages name a profile on the way to another (a jump host): its name, else its host.
std::string HopName(const TSSHConnection& AConn);

// One saved command.
class TCommandItem
{
public:
    TCommandItem();

    std::string Id;
    std::string Name;
    std::string Command;
    TUnknownMembers Unknown;

    // The command text alone, or name, full-width colon and command text.
    std::string Display() const;
    std::unique_ptr<TCommandItem> Clone() const;
    TJson ToJson() const;
    void FromJson(const TJson& AJson);
};

class TProfileStore;

// What a session needs from a profile: the job manager's, the jump chain's and the fleet runner's own copy.
struct TConnectParams
{
    // How messages name the profile when it serves as a jump host.
    std::string Name;
    std::string Host;
    int32_t Port = DefaultSSHPort;
    std::string User;
    TAuthKind Auth = akPassword;
    std::string Password;
    std::string PrivateKey;
    std::string Passphrase;
    TTrustList Trusted;
    // Commands run exactly as typed (see TSSHConnection::RunAsTyped).
    bool RunAsTyped = false;

    // Where and how the session logs in is the same (the name and the trusted keys aside).
    bool SameLogin(const TConnectParams& AOther) const;
};

// The one way from a profile to the parameters of its connection: its effective values (uFolders' Effective)
// when it sits in a folder of AStore, its own otherwise.
TConnectParams ConnectParamsOf(const TSSHConnection& AConn, const TProfileStore* AStore);

// The profiles as code below the settings reads and adds to them (the ssh_config import).
class TProfileStore
{
public:
    virtual int GetConnectionCount() const = 0;
    // The item at a zero-based index; std::out_of_range outside 0 .. count-1.
    virtual TSSHConnection* GetConnection(int AIndex) const = 0;
    virtual TSSHConnection* FindConnection(const std::string& AId) const = 0;
    virtual TSSHConnection* AddConnection() = 0;
    virtual int GetGroupCount() const = 0;
    virtual TGroup* GetGroup(int AIndex) const = 0;
    virtual TGroup* FindGroup(const std::string& AId) const = 0;
    virtual ~TProfileStore() = default;
};
