// The whole persistent state: connection profiles, saved commands and settings, and the settings file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using TJson = nlohmann::ordered_json;

enum TAuthKind : int32_t
{
    akPassword = 0,
    akKey = 1,
    // Keys held by the user's ssh-agent. A version without it loads the value as akPassword.
    akAgent = 2,
};

inline constexpr int32_t DefaultKeepAliveMinutes = 5;
inline constexpr int32_t MinKeepAliveMinutes = 1;
inline constexpr int32_t MaxKeepAliveMinutes = 30;
inline constexpr int32_t DefaultSSHPort = 22;
// How long and how much run history is kept; 0 in either turns the history off.
inline constexpr int32_t DefaultHistoryDays = 90;
inline constexpr int32_t DefaultHistoryMB = 500;
inline constexpr int32_t MaxHistoryDays = 36500;
inline constexpr int32_t MaxHistoryMB = 1024 * 1024;

// Process-wide settings-file resolution state (main thread only).
extern std::string GConfigFilePath;
extern bool GConfigFilePathResolved;
extern std::string GConfigDirOverride;

// The settings file path, resolved once per process and cached (empty when no folder is writable).
std::string ConfigFilePath();
// Forgets the cached resolution so the next ConfigFilePath resolves again (tests only).
void ConfigFilePathReset();

// The per-user folder in the temporary folder, created with mode 0700; empty when that name is taken by
// anything but a folder of ours, since a folder another user made could expose the settings file.
std::string ConfigTempDir();

// A random (version 4) GUID, upper case, 36 characters, without braces.
std::string NewId();

// Reversible scrambling of saved secrets: keeps them out of plain sight, it is not encryption.
std::string Obfuscate(const std::string& S);
std::string Deobfuscate(const std::string& S);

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
    // Commands go to the server exactly as typed, without the wrapper that lets Stop end them there: for servers
    // whose login shell is no shell or that force a command. Written to the file only when set.
    bool RunAsTyped = false;

    // "name  (user@host:port)", or "user@host:port" without a name.
    std::string Display() const;
    void AddTrust(const std::string& AFingerprint) { Trusts.Add(AFingerprint); }
    // Copies every field, Id and Trusts included. A null source changes nothing.
    void Assign(const TSSHConnection* Source);
    std::unique_ptr<TSSHConnection> Clone() const;
    TJson ToJson() const;
    void FromJson(const TJson& AJson);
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

    // The command text alone, or name, full-width colon and command text.
    std::string Display() const;
    std::unique_ptr<TCommandItem> Clone() const;
    TJson ToJson() const;
    void FromJson(const TJson& AJson);
};

// The root of the configuration. It owns every profile and command it hands out.
//
// Several programs may write the settings file (the window, orvanel-run, a second window of another user session):
// Save takes an exclusive lock on a file beside it and merges what changed on disk since this object loaded or
// saved it. Profiles, commands and trusted keys added elsewhere are kept; this object's own edits and deletions
// win for the items it changed; settings it did not change take the values on disk.
class TAppConfig
{
public:
    TAppConfig();
    ~TAppConfig();
    TAppConfig(const TAppConfig&) = delete;
    TAppConfig& operator=(const TAppConfig&) = delete;

    std::string ActiveConnectionId;
    std::string LastCommandId;
    bool WordWrap = false;
    int32_t KeepAliveMinutes = DefaultKeepAliveMinutes;
    std::string Language;
    int32_t CmdListWidth = 0;
    int32_t CmdAreaHeight = 0;
    int32_t WinLeft = 0;
    int32_t WinTop = 0;
    int32_t WinWidth = 0;
    int32_t WinHeight = 0;
    bool WinMaximized = false;
    // Passphrase that seals and opens backups; empty means the built-in default.
    std::string BackupPassphrase;
    int32_t HistoryDays = DefaultHistoryDays;
    int32_t HistoryMB = DefaultHistoryMB;
    std::string FileName;

    // Runs are recorded in the history.
    bool HistoryOn() const { return HistoryDays > 0 && HistoryMB > 0; }

    int GetConnectionCount() const { return static_cast<int>(FConnections.size()); }
    // The item at a zero-based index; std::out_of_range outside 0 .. count-1.
    TSSHConnection* GetConnection(int AIndex) const;
    int GetCommandCount() const { return static_cast<int>(FCommands.size()); }
    TCommandItem* GetCommand(int AIndex) const;

    void ClearConnections() { FConnections.clear(); }
    void ClearCommands() { FCommands.clear(); }
    // Index of the first item whose Id equals AId exactly; -1 if none or AId is empty.
    int IndexOfConnection(const std::string& AId) const;
    int IndexOfCommand(const std::string& AId) const;
    TSSHConnection* FindConnection(const std::string& AId) const;
    TCommandItem* FindCommand(const std::string& AId) const;
    TSSHConnection* AddConnection();
    TCommandItem* AddCommand();
    // Removes and frees the item, clearing ActiveConnectionId / LastCommandId when it named it.
    void DeleteConnection(int AIndex);
    void DeleteCommand(int AIndex);
    // The active profile, else the first one; null only when there are none.
    TSSHConnection* ActiveConnection() const;
    // The jump hosts AConn is reached through, the outermost first, then AConn itself. False, with the cause, when
    // a jump host names a missing profile or the chain comes back to a profile it already passed (a loop).
    [[nodiscard]] bool JumpChain(const TSSHConnection& AConn, std::vector<const TSSHConnection*>& AChain,
                                 std::string& AError) const;
    void ResetSettings();

    // Reads the settings file. A file that cannot be read or parsed leaves the defaults in place; LoadNotice
    // then says what the user should know (nothing for a file that is not JSON, which is kept aside on save).
    void Load();
    // What the last Load has to tell the user once (empty when nothing): a file that cannot be read, or bytes
    // that are not UTF-8 and were read as U+FFFD.
    const std::string& LoadNotice() const { return FLoadNotice; }
    // Replaces the whole configuration by the settings text AText, read as a stream without building a JSON tree.
    // False (and everything at its defaults) when the text is not one JSON object.
    bool LoadFromText(std::string_view AText);
    // Replaces the whole configuration by the object AJson; null leaves it empty with default settings.
    void LoadFromJson(const TJson* AJson);
    TJson ToJson() const;
    // The settings file's exact text: 2-space pretty JSON, " : " after names, CR LF line ends.
    std::string ToText() const;
    // Writes the settings file under its lock, merged with what changed on disk since the last Load or Save,
    // and takes the merged state into memory. The file is replaced atomically (mode 0600); a link is kept and its
    // target replaced. False with the cause in AError when it cannot: the old file and the memory stay as they were.
    [[nodiscard]] bool Save(std::string& AError);

    // An exact copy of the in-memory state, unsaved passwords included, and the way back to it.
    std::unique_ptr<TAppConfig> Snapshot() const;
    void RestoreSnapshot(const TAppConfig& ASnapshot);

    // The identity of a version of the settings file: a save that finds the same one on disk has nothing to merge.
    struct TFileStamp
    {
        bool Known = false;
        uint64_t Dev = 0, Ino = 0;
        int64_t Size = 0, MtimeSec = 0, MtimeNsec = 0;
        bool operator==(const TFileStamp&) const = default;
    };

private:
    struct TNoResolve
    {
    };
    explicit TAppConfig(TNoResolve) {}
    void CopyFrom(const TAppConfig& ASource);
    // This configuration merged with ATheirs, the settings file as it is now, against FBaseText.
    std::unique_ptr<TAppConfig> MergedWith(const TAppConfig& ATheirs) const;
    void TakeMerged(TAppConfig& AMerged);

    std::vector<std::unique_ptr<TSSHConnection>> FConnections;
    std::vector<std::unique_ptr<TCommandItem>> FCommands;
    // The text the file held when this object last loaded or saved it (empty: no items, defaults). Kept as text
    // and read only when a save finds the file changed elsewhere, so a load and a save copy no item for it.
    std::string FBaseText;
    TFileStamp FStamp;
    std::string FLoadNotice;
};
