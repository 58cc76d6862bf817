/*
 * Builds and reads encrypted backup files holding the settings and the private key files they
 * name. BackupSealWith turns BuildPayload's JSON into text and derives a key from the passphrase
 * and a fresh salt with PBKDF2_HMAC_SHA256. It then appends GCMEncrypt's output to the header from
 * BuildHeader. BackupOpenWith goes back the other way: BackupCheckHeader validates the fixed
 * fields, the same derivation runs on the stored salt, GCMDecrypt must succeed, and
 * BackupReadPayload parses and counts the result. Keys, plaintext and key file contents are held
 * under TWipeOnExit guards.
 */
#include "uBackup.h"

#include "uFileUtil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <sys/stat.h>

namespace {

// Anything shorter cannot hold both the header and the tag, so BackupCheckHeader rejects it as not
// a backup.
constexpr size_t MinFileLen = HEADER_LEN + TAG_LEN;
constexpr int32_t KeyLen = 32;

// Wipes a secret buffer when it goes out of scope, whichever way that happens.
template <typename T> class TWipeOnExit
{
public:
    // Keeps only a reference, so the guard must be declared after its buffer. Locals are destroyed
    // in reverse order, so the wipe runs before the buffer is freed.
    explicit TWipeOnExit(T& ABuffer) : FBuffer(ABuffer) {}
    ~TWipeOnExit()
    {
        if (!FBuffer.empty())
            OPENSSL_cleanse(FBuffer.data(), FBuffer.size());
    }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

private:
    T& FBuffer;
};

TBytes BytesOf(const std::string& AText)
{
    return TBytes(AText.begin(), AText.end());
}

std::string StrOf(const TBytes& ABytes)
{
    return std::string(ABytes.begin(), ABytes.end());
}

// Salt and IV come from the system's secure generator, so no two backups share them.
TBytes RandomBytes(size_t N)
{
    TBytes out(N);
    if (RAND_bytes(out.data(), static_cast<int>(N)) != 1)
        throw std::runtime_error("Cannot get random bytes from the system");
    return out;
}

// Refuses input whose encoded size would not fit in an int; encoding writes 4 characters per 3
// bytes, rounded up. The extra character leaves room for the terminating NUL that EVP_EncodeBlock
// writes. The result is then cut to the returned length, so 5 bytes give 8 characters.
std::string Base64(const std::string& AData)
{
    if (AData.size() > static_cast<size_t>(std::numeric_limits<int>::max() / 4 * 3))
        throw std::length_error("file too large for a backup");
    std::string out(4 * ((AData.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(AData.data()), static_cast<int>(AData.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The local wall-clock time in seconds since 1970 counted as if local time were UTC.
int64_t LocalSecondsNow()
{
    time_t now = std::time(nullptr);
    struct tm local
    {
    };
    // If the time cannot be converted to local time, plain UTC seconds are returned.
    if (!::localtime_r(&now, &local))
        return static_cast<int64_t>(now);
    // tm_gmtoff is the zone's offset east of UTC, for example 7200 in UTC+2.
    return static_cast<int64_t>(now) + local.tm_gmtoff;
}

// A key path names something to include when it is there and is not a folder.
bool KeyFileExists(const std::string& APath)
{
    struct stat st
    {
    };
    return ::stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TJson MakeKeyEntry(const std::string& APath, const std::string& AContent)
{
    TJson entry = TJson::object();
    entry["path"] = APath;
    entry["content"] = Base64(AContent);
    return entry;
}

// Each key file once. Paths are compared exactly: on this file system names differing only in letter case are
// different files, and folding case would leave one of the two keys out of the backup.
TJson BuildPayload(const TAppConfig& AConfig)
{
    TJson payload = TJson::object();
    payload["payloadVersion"] = PAYLOAD_VERSION;
    payload["savedAt"] = LocalSecondsNow();
    payload["config"] = AConfig.ToJson();
    TJson keyFiles = TJson::array();
    std::set<std::string> seen;
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = AConfig.GetConnection(i);
        // Skips password logins, empty paths, paths already included and paths that are missing or
        // are folders. A key file that exists but cannot be read aborts the whole backup with
        // std::runtime_error.
        if (conn->Auth != akKey || conn->PrivateKey.empty() || seen.count(conn->PrivateKey) != 0 ||
            !KeyFileExists(conn->PrivateKey))
            continue;
        std::string content, error;
        // content holds raw key bytes and is wiped however this iteration ends.
        TWipeOnExit wipe(content);
        if (!ReadFileBytes(conn->PrivateKey, content, error))
            throw std::runtime_error(error);
        keyFiles.push_back(MakeKeyEntry(conn->PrivateKey, content));
        seen.insert(conn->PrivateKey);
    }
    payload["keyFiles"] = std::move(keyFiles);
    return payload;
}

// The layout is MAGIC, a format version byte, a cipher byte, the iteration count as four
// big-endian bytes (600000 is 00 09 27 C0), then the salt and the IV. BackupOpenWith reads these
// fields back at fixed offsets in the same order.
TBytes BuildHeader(const TBytes& ASalt, const TBytes& AIV, uint32_t AIterations)
{
    TBytes header(std::begin(MAGIC), std::end(MAGIC));
    header.push_back(FORMAT_VERSION);
    header.push_back(CIPHER_AES_GCM);
    for (int shift = 24; shift >= 0; shift -= 8)
        header.push_back(static_cast<uint8_t>(AIterations >> shift));
    header.insert(header.end(), ASalt.begin(), ASalt.end());
    header.insert(header.end(), AIV.begin(), AIV.end());
    return header;
}

// A missing or non-array member counts as 0, and the size is capped at INT32_MAX.
int32_t CountOf(const TJson& AObject, const char* AName)
{
    auto it = AObject.find(AName);
    if (it == AObject.end() || !it->is_array())
        return 0;
    return static_cast<int32_t>(std::min<size_t>(it->size(), std::numeric_limits<int32_t>::max()));
}

// Members of one object beyond which a payload is refused: the ordered JSON object looks up each new member
// linearly, so a crafted payload with one huge object would stall the program for minutes. Real payloads
// have a few dozen members per object.
constexpr size_t MaxObjectMembers = 4096;

// A first pass over the payload text that finds syntax errors and objects too large to load.
class TPayloadScan : public nlohmann::json_sax<TJson>
{
public:
    bool SyntaxError = false;
    bool TooLarge = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // FMembers holds one count per open object, innermost last, so key() charges only the object
    // that owns the key. Arrays add no level.
    bool start_object(std::size_t) override
    {
        FMembers.push_back(0);
        return true;
    }
    bool key(string_t&) override
    {
        // The 4097th key in one object sets TooLarge, and returning false stops sax_parse at once.
        if (++FMembers.back() <= MaxObjectMembers)
            return true;
        TooLarge = true;
        return false;
    }
    bool end_object() override
    {
        FMembers.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        // Stopping here spares BackupReadPayload the second, full parse.
        SyntaxError = true;
        return false;
    }

private:
    std::vector<size_t> FMembers;
};

// True for "" as well.
bool IsJsonWhitespaceOnly(const std::string& AText)
{
    return AText.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

// A config without its own backup passphrase uses the built-in PASSPHRASE, so such backups open on
// any build that has the same constant.
std::string EffectiveBackupPassphrase(const TAppConfig& AConfig)
{
    return AConfig.BackupPassphrase.empty() ? std::string(PASSPHRASE) : AConfig.BackupPassphrase;
}

TBytes BackupSeal(const TAppConfig& AConfig)
{
    return BackupSealWith(AConfig, EffectiveBackupPassphrase(AConfig), ITERATIONS);
}

TBytes BackupSealWith(const TAppConfig& AConfig, const std::string& APassphrase, uint32_t AIterations)
{
    // Checked before any work, so every file written stays within the bounds BackupCheckHeader
    // enforces on reading.
    if (AIterations < MIN_ITERATIONS || AIterations > MAX_ITERATIONS)
        throw std::invalid_argument("backup iteration count out of range");
    // The payload holds the saved passwords (scrambled only) and the private keys: wipe it once sealed.
    std::string text = BuildPayload(AConfig).dump(2, ' ', false, TJson::error_handler_t::replace);
    TWipeOnExit wipeText(text);
    TBytes plain = BytesOf(text);
    TWipeOnExit wipePlain(plain);
    // A fresh salt and IV are drawn on each call, so sealing the same config twice gives different
    // bytes.
    TBytes salt = RandomBytes(SALT_LEN);
    TBytes iv = RandomBytes(IV_LEN);
    TBytes header = BuildHeader(salt, iv, AIterations);
    TBytes key = PBKDF2_HMAC_SHA256(BytesOf(APassphrase), salt, static_cast<int32_t>(AIterations), KeyLen);
    TWipeOnExit wipeKey(key);
    // The header goes to GCMEncrypt along with the key and IV. BackupOpenWith passes the header
    // bytes read from the file in the same place.
    TBytes sealed = GCMEncrypt(key, iv, header, plain);
    // The output is the header followed by GCMEncrypt's bytes. BackupOpenWith takes everything
    // after the header, up to the end, as ciphertext and tag.
    header.insert(header.end(), sealed.begin(), sealed.end());
    return header;
}

TJson BackupOpen(const TBytes& ABytes, TBackupCounts& ACounts, const TAppConfig& AConfig)
{
    return BackupOpenWith(ABytes, ACounts, EffectiveBackupPassphrase(AConfig));
}

// Runs the checks in order, so the error kind shows how far a file got. A file that is too short
// or has the wrong magic gives beNotBackup, and an unknown version or cipher gives beUnsupported.
// Iterations outside MIN to MAX give beCorrupt, which also bounds how long key derivation can take
// on a crafted file.
uint32_t BackupCheckHeader(const TBytes& ABytes)
{
    if (ABytes.size() < MinFileLen)
        throw TBackupError(beNotBackup, "too short");
    if (std::memcmp(ABytes.data(), MAGIC, sizeof MAGIC) != 0)
        throw TBackupError(beNotBackup, "bad magic");
    if (ABytes[8] != FORMAT_VERSION)
        throw TBackupError(beUnsupported, "format version");
    if (ABytes[9] != CIPHER_AES_GCM)
        throw TBackupError(beUnsupported, "cipher");
    uint32_t iterations = (uint32_t{ABytes[10]} << 24) | (uint32_t{ABytes[11]} << 16) | (uint32_t{ABytes[12]} << 8) |
                          uint32_t{ABytes[13]};
    if (iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS)
        throw TBackupError(beCorrupt, "iterations out of range");
    return iterations;
}

TJson BackupOpenWith(const TBytes& ABytes, TBackupCounts& ACounts, const std::string& APassphrase)
{
    // Counts are zeroed first, so a call that throws leaves them at zero.
    ACounts = TBackupCounts{};
    uint32_t iterations = BackupCheckHeader(ABytes);

    auto at = [&](size_t AOffset) { return ABytes.begin() + static_cast<std::ptrdiff_t>(AOffset); };
    TBytes salt(at(14), at(14 + SALT_LEN));
    TBytes iv(at(30), at(30 + IV_LEN));
    TBytes header(at(0), at(HEADER_LEN));
    TBytes cipherTag(at(HEADER_LEN), ABytes.end());

    TBytes key = PBKDF2_HMAC_SHA256(BytesOf(APassphrase), salt, static_cast<int32_t>(iterations), KeyLen);
    TWipeOnExit wipeKey(key);
    TBytes plainBytes;
    TWipeOnExit wipePlainBytes(plainBytes);
    // A wrong passphrase and damaged bytes both end here, as beCorrupt "tag mismatch".
    if (!GCMDecrypt(key, iv, header, cipherTag, plainBytes))
        throw TBackupError(beCorrupt, "tag mismatch");

    std::string text = StrOf(plainBytes);
    TWipeOnExit wipeText(text);
    return BackupReadPayload(text, ACounts);
}

// Empty or whitespace-only text is reported as "not an object", the same as a parsed value that is
// not an object. The scan runs first, so an oversized object is refused before the tree is built.
// TooLarge is checked before SyntaxError, and text with a syntax error skips the second parse.
TJson BackupReadPayload(const std::string& APlain, TBackupCounts& ACounts)
{
    ACounts = TBackupCounts{};
    if (IsJsonWhitespaceOnly(APlain))
        throw TBackupError(beCorrupt, "payload is not an object");
    TPayloadScan scan;
    (void)TJson::sax_parse(APlain, &scan);
    if (scan.TooLarge)
        throw TBackupError(beCorrupt, "payload object too large");
    TJson payload = scan.SyntaxError ? TJson(TJson::value_t::discarded) : TJson::parse(APlain, nullptr, false);
    if (payload.is_discarded())
        throw TBackupError(beCorrupt, "payload is not JSON");
    if (!payload.is_object())
        throw TBackupError(beCorrupt, "payload is not an object");

    // Connection and command counts come only from a config that is an object; otherwise they stay
    // 0.
    auto config = payload.find("config");
    if (config != payload.end() && config->is_object()) {
        ACounts.Connections = CountOf(*config, "connections");
        ACounts.Commands = CountOf(*config, "commands");
    }
    ACounts.KeyFiles = CountOf(payload, "keyFiles");
    return payload;
}

// Writes the bytes unchanged with mode 0600 and returns WriteFileAtomic's result and error text.
bool WriteAllBytes(const std::string& APath, const TBytes& AData, std::string& AError)
{
    return WriteFileAtomic(APath, std::string_view(reinterpret_cast<const char*>(AData.data()), AData.size()), 0600,
                           AError);
}
