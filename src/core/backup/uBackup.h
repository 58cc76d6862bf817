// The encrypted backup file: the whole configuration plus the private-key files it uses, as one JSON payload
// sealed with AES-256-GCM under a key derived by PBKDF2-HMAC-SHA256 from the backup passphrase.
//
// Layout: "OVLBKUP1", format version, cipher id, iteration count (32-bit big-endian), 16-byte salt, 12-byte IV
// (42 header bytes, all of them authenticated as additional data), then the ciphertext and the 16-byte tag.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/crypto/uCrypto.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

inline constexpr char MAGIC[8] = {'O', 'V', 'L', 'B', 'K', 'U', 'P', '1'};
inline constexpr uint8_t FORMAT_VERSION = 1;
inline constexpr uint8_t CIPHER_AES_GCM = 1;
inline constexpr int32_t PAYLOAD_VERSION = 1;
inline constexpr uint32_t ITERATIONS = 120000;
inline constexpr size_t SALT_LEN = 16;
inline constexpr size_t IV_LEN = 12;
inline constexpr size_t TAG_LEN = 16;
inline constexpr size_t HEADER_LEN = 42;
inline constexpr uint32_t MIN_ITERATIONS = 10000;
inline constexpr uint32_t MAX_ITERATIONS = 10000000;
// The extension of backup files, with its dot.
inline constexpr const char* BACKUP_EXT = ".ovl";
// Restored key files go to this folder beside the settings file, or to KEYS_TEMP_DIR_NAME in the temporary
// folder when no settings file is known.
inline constexpr const char* KEYS_DIR_NAME = "keys";
inline constexpr const char* KEYS_TEMP_DIR_NAME = "orvanel_keys";
// The passphrase every copy of the program knows. Backups of older versions were sealed with it when the user set
// none, so opening still tries it; sealing never uses it, since anyone with the program could open such a file.
inline constexpr const char* PASSPHRASE = "5LZ6-054U-EPGY-ZRQK-AMTX-1E0D-X7";

// What an opened backup holds.
struct TBackupCounts
{
    int32_t Connections = 0;
    int32_t Commands = 0;
    int32_t KeyFiles = 0;
};

enum TBackupErrorKind : int32_t
{
    beNotBackup = 0,   // not a backup file
    beUnsupported = 1, // a backup of a format or cipher this program does not know
    beCorrupt = 2,     // damaged, not decryptable or not a valid payload
};

// Why a backup of kind beCorrupt did not open, for callers that act on it.
enum TBackupCorruptKind : int32_t
{
    bcDamaged = 0,      // the content behind an intact tag, or the header, is not what a backup holds
    bcNotAuthentic = 1, // the tag does not match: sealed with another passphrase, or damaged
};

// Raised by BackupOpen for every format failure; the message is a short technical text, not for the user.
class TBackupError : public std::runtime_error
{
public:
    TBackupError(TBackupErrorKind AKind, const std::string& AMsg, TBackupCorruptKind ACorrupt = bcDamaged)
        : std::runtime_error(AMsg), Kind(AKind), Corrupt(ACorrupt)
    {
    }

    TBackupErrorKind Kind;
    TBackupCorruptKind Corrupt;
};

// The complete backup file content for AConfig sealed under APassphrase. Writes nothing. Throws
// std::invalid_argument for an empty passphrase or the built-in PASSPHRASE, and std::runtime_error with the file
// system's message when a key file exists but cannot be read, so no partial backup is made.
TBytes BackupSeal(const TAppConfig& AConfig, const std::string& APassphrase);
// The same with an explicit iteration count (MIN_ITERATIONS .. MAX_ITERATIONS) and no check of the passphrase,
// so tests can also make files the way older versions sealed them.
TBytes BackupSealWith(const TAppConfig& AConfig, const std::string& APassphrase, uint32_t AIterations);

// The payload object of a backup file, opened with AConfig's passphrase and, for files of older versions, with
// the built-in PASSPHRASE; ACounts tells what it holds. Throws TBackupError for anything that is not an intact
// backup sealed with one of them.
TJson BackupOpen(const TBytes& ABytes, TBackupCounts& ACounts, const TAppConfig& AConfig);
TJson BackupOpenWith(const TBytes& ABytes, TBackupCounts& ACounts, const std::string& APassphrase);

// The header checks of BackupOpen on their own: the iteration count the file names, or TBackupError.
uint32_t BackupCheckHeader(const TBytes& ABytes);

// The payload checks of BackupOpen on their own, for a decrypted payload text.
TJson BackupReadPayload(const std::string& APlain, TBackupCounts& ACounts);

// Stores a backup (or a restored key file): replaced atomically and readable by the owner only (mode 0600),
// since both hold secrets. False with a message naming the file and the cause.
[[nodiscard]] bool WriteAllBytes(const std::string& APath, const TBytes& AData, std::string& AError);

// ---- Restoring an opened backup into the configuration

enum TBackupMode : int32_t
{
    bmReplace = 0, // the backup's connections, commands and settings take the place of this device's
    bmMerge = 1,   // the backup's connections and commands are added to this device's, settings stay
};

// What a merge does with an incoming connection or command whose name is already used here.
enum TNameConflict : int32_t
{
    ncSkip = 0,
    ncOverwrite = 1,
};

// What a restore did.
struct TImportSummary
{
    int32_t ConnectionsAdded = 0;
    int32_t ConnectionsReplaced = 0;
    int32_t ConnectionsSkipped = 0;
    int32_t CommandsAdded = 0;
    int32_t CommandsReplaced = 0;
    int32_t CommandsSkipped = 0;
    int32_t KeyFilesRestored = 0;

    bool operator==(const TImportSummary&) const = default;
};

// Pairs of (key path as the backup names it, path of the copy written on this device). Source paths compare
// exactly: names differing in letter case are different files here.
using TKeyMap = std::vector<std::pair<std::string, std::string>>;

// Applies an opened backup payload to AConfig in memory (the caller saves). False, with nothing changed and no
// file written, when the payload holds no "config" object. Key files are written first, to fresh names in the
// keys folder, and every connection naming one of them is pointed at the copy.
[[nodiscard]] bool BackupApply(TAppConfig& AConfig, const TJson& APayload, TBackupMode AMode, TNameConflict AConflict,
                               TImportSummary& ASummary);

// The folder restored key files go to (not created here).
std::string BackupKeysDir(const TAppConfig& AConfig);

// "orvanel-yyyy-mm-dd.ovl" with the local date of ANow.
std::string BackupSuggestedName(std::time_t ANow = std::time(nullptr));

// Writes the payload's key files into AKeysDir (created owner-only when there is something to write), each under
// a name no other file there uses, and returns which backup path each copy stands for. An entry that is not an
// object, lacks a path or content, or cannot be written is left out.
TKeyMap RestoreKeyFiles(const TJson& APayload, const std::string& AKeysDir);

// Index of the first connection / command whose name equals AName exactly (letter case counts); -1 when there
// is none or AName is empty.
int FindConnByName(const TAppConfig& AConfig, const std::string& AName);
int FindCmdByName(const TAppConfig& AConfig, const std::string& AName);

// The line the output pane shows after a restore.
std::string RestoreResultLine(const TImportSummary& ASummary);
