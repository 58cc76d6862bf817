// The encrypted backup file: the whole configuration plus the private-key files it uses, as one JSON payload
// sealed with AES-256-GCM under a key derived by PBKDF2-HMAC-SHA256 from the backup passphrase.
//
// Layout: "OVLBKUP1", format version, cipher id, iteration count (32-bit big-endian), 16-byte salt, 12-byte IV
// (42 header bytes, all of them authenticated as additional data), then the ciphertext and the 16-byte tag.
#pragma once

#include "uAppConfig.h"
#include "uCrypto.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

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
// The passphrase used when the settings name none (TAppConfig::BackupPassphrase empty). Every copy of the
// program shares it, so a backup under it is only as private as the program file; a passphrase of the
// user's own keeps backups to the installations that know it.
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

// Raised by BackupOpen for every format failure; the message is a short technical text, not for the user.
class TBackupError : public std::runtime_error
{
public:
    TBackupError(TBackupErrorKind AKind, const std::string& AMsg) : std::runtime_error(AMsg), Kind(AKind) {}

    TBackupErrorKind Kind;
};

// The passphrase that seals and opens backups for AConfig: its setting, else the built-in PASSPHRASE.
std::string EffectiveBackupPassphrase(const TAppConfig& AConfig);

// The complete backup file content for AConfig under its passphrase. Writes nothing. Throws std::runtime_error
// with the file system's message when a key file exists but cannot be read, so no partial backup is made.
TBytes BackupSeal(const TAppConfig& AConfig);
// The same with an explicit passphrase and iteration count (MIN_ITERATIONS .. MAX_ITERATIONS).
TBytes BackupSealWith(const TAppConfig& AConfig, const std::string& APassphrase, uint32_t AIterations);

// The payload object of a backup file, opened with AConfig's passphrase; ACounts tells what it holds.
// Throws TBackupError for anything that is not an intact backup sealed with that passphrase.
TJson BackupOpen(const TBytes& ABytes, TBackupCounts& ACounts, const TAppConfig& AConfig);
TJson BackupOpenWith(const TBytes& ABytes, TBackupCounts& ACounts, const std::string& APassphrase);

// The header checks of BackupOpen on their own: the iteration count the file names, or TBackupError.
uint32_t BackupCheckHeader(const TBytes& ABytes);

// The payload checks of BackupOpen on their own, for a decrypted payload text.
TJson BackupReadPayload(const std::string& APlain, TBackupCounts& ACounts);

// Stores a backup (or a restored key file): replaced atomically and readable by the owner only (mode 0600),
// since both hold secrets. False with a message naming the file and the cause.
[[nodiscard]] bool WriteAllBytes(const std::string& APath, const TBytes& AData, std::string& AError);
