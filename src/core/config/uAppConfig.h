// The whole persistent state: connection profiles, saved commands and settings, and the settings file.
#pragma once

#include "core/base/uJsonLayout.h"
#include "core/profile/uIds.h"
#include "core/profile/uProfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int32_t DefaultKeepAliveMinutes = 5;
inline constexpr int32_t MinKeepAliveMinutes = 1;
inline constexpr int32_t MaxKeepAliveMinutes = 30;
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

// The root of the configuration. It owns every profile and command it hands out.
//
// Lifetime rule: a profile or command object lives until this configuration is destroyed or the caller itself
// removes it (Delete*, Clear*, Load*, RestoreSnapshot). Save never frees one: an item the merge drops (another
// program deleted it) is retired, unlisted but kept alive, and LastSave names it. So a pointer stays safe to read
// across a save or a nested event loop, but it may name an item no longer listed: code that holds one across
// either keeps the id and looks the item up afterwards, and a window refreshes its lists when LastSave says the
// lists changed.
//
// Several programs may write the settings file (the window, orvanel-run, a second window of another user session):
// Save takes an exclusive lock on a file beside it and merges what changed on disk since this object loaded or
// saved it. Profiles, commands and trusted keys added elsewhere are kept; this object's own edits and deletions
// win for the items it changed; settings it did not change take the values on disk.
class TAppConfig : public TProfileStore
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
    // Open Shell's terminal: a command with {cmd} where the session goes; empty: $TERMINAL, then the system's.
    std::string TerminalCommand;
    std::string FileName;

    // Runs are recorded in the history.
    bool HistoryOn() const { return HistoryDays > 0 && HistoryMB > 0; }

    int GetConnectionCount() const override { return static_cast<int>(FConnections.size()); }
    // The item at a zero-based index; std::out_of_range outside 0 .. count-1.
    TSSHConnection* GetConnection(int AIndex) const override;
    int GetCommandCount() const { return static_cast<int>(FCommands.size()); }
    TCommandItem* GetCommand(int AIndex) const;

    int GetGroupCount() const override { return static_cast<int>(FGroups.size()); }
    TGroup* GetGroup(int AIndex) const override;
    TGroup* FindGroup(const std::string& AId) const override;
    int IndexOfGroup(const std::string& AId) const;
    TGroup* AddGroup();
    // Removes and frees the folder; its profiles and folders move to its parent folder.
    void DeleteGroup(int AIndex);
    void ClearGroups() { FGroups.clear(); }

    void ClearConnections() { FConnections.clear(); }
    void ClearCommands() { FCommands.clear(); }
    // Index of the first item whose Id equals AId exactly; -1 if none or AId is empty.
    int IndexOfConnection(const std::string& AId) const;
    int IndexOfCommand(const std::string& AId) const;
    TSSHConnection* FindConnection(const std::string& AId) const override;
    TCommandItem* FindCommand(const std::string& AId) const;
    TSSHConnection* AddConnection() override;
    TCommandItem* AddCommand();
    // Removes and frees the item, clearing ActiveConnectionId / LastCommandId when it named it.
    void DeleteConnection(int AIndex);
    void DeleteCommand(int AIndex);
    // The active profile, else the first one; null only when there are none.
    TSSHConnection* ActiveConnection() const;
    // The jump hosts AConn is reached through (each profile's effective jump host, see uFolders), the outermost
    // first, then AConn itself. False, with the cause, when
    // a jump host names a missing profile or the chain comes back to a profile it already passed (a loop).
    [[nodiscard]] bool JumpChain(const TSSHConnection& AConn, std::vector<const TSSHConnection*>& AChain,
                                 std::string& AError) const;
    void ResetSettings();

    // Reads the settings file. A file that cannot be read or parsed leaves the defaults in place; LoadNotice
    // then says what the user should know (nothing for a file that is not JSON, which is kept aside on save).
    // Members this version does not know are kept and written back in their places by every save.
    void Load();
    // What the last Load has to tell the user once (empty when nothing): a file that cannot be read, bytes
    // that are not UTF-8 and were read as U+FFFD, or a saved password that is not a valid scrambled value (kept
    // in the file as it was).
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

    // What the last successful Save took from the file: whether it merged another program's changes, and the ids
    // of the items it unlisted because another program deleted them (those objects are retired, not freed).
    struct TSaveReport
    {
        bool Merged = false;
        std::vector<std::string> RemovedConnections;
        std::vector<std::string> RemovedCommands;
        std::vector<std::string> RemovedGroups;
    };
    const TSaveReport& LastSave() const { return FLastSave; }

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
    friend class TConfigSaxReader;

    std::vector<std::unique_ptr<TSSHConnection>> FConnections;
    std::vector<std::unique_ptr<TCommandItem>> FCommands;
    std::vector<std::unique_ptr<TGroup>> FGroups;
    // Items a save unlisted, kept alive for whoever still holds them (see the lifetime rule above).
    std::vector<std::unique_ptr<TSSHConnection>> FRetiredConnections;
    std::vector<std::unique_ptr<TCommandItem>> FRetiredCommands;
    std::vector<std::unique_ptr<TGroup>> FRetiredGroups;
    TSaveReport FLastSave;
    // The text the file held when this object last loaded or saved it (empty: no items, defaults). Kept as text
    // and read only when a save finds the file changed elsewhere, so a load and a save copy no item for it.
    std::string FBaseText;
    TFileStamp FStamp;
    std::string FLoadNotice;
    // Top-level members this version does not know, after the known member at index After (see uConfigFormat).
    TUnknownMembers FUnknown;
    // A scrambled value was not valid on the last read (the streaming reader sets it).
    bool FBadSecret = false;
};

// Copies the settings that travel in a backup (marked so in the settings table) from AFrom.
void CopyBackupSettings(TAppConfig& ATo, const TAppConfig& AFrom);
