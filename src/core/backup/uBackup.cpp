#include "core/backup/uBackup.h"

#include "core/profile/uFolders.h"

#include "core/base/uBase64.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t MinFileLen = HEADER_LEN + TAG_LEN;
constexpr int32_t KeyLen = 32;

// Wipes a secret buffer when it goes out of scope, whichever way that happens.
template <typename T> class TWipeOnExit
{
public:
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
    if (!::localtime_r(&now, &local))
        return static_cast<int64_t>(now);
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
    auto addKey = [&](const std::string& APath) {
        if (APath.empty() || seen.count(APath) != 0 || !KeyFileExists(APath))
            return;
        std::string content, error;
        TWipeOnExit wipe(content);
        if (!ReadFileBytes(APath, content, error))
            throw std::runtime_error(error);
        keyFiles.push_back(MakeKeyEntry(APath, content));
        seen.insert(APath);
    };
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i) {
        const TSSHConnection* conn = AConfig.GetConnection(i);
        if (conn->Auth == akKey)
            addKey(conn->PrivateKey);
    }
    // A folder's key file is the key of every profile below it that names none.
    for (int i = 0; i < AConfig.GetGroupCount(); ++i)
        addKey(AConfig.GetGroup(i)->PrivateKey);
    payload["keyFiles"] = std::move(keyFiles);
    return payload;
}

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

// Nesting beyond which a payload is refused. A backup nests five levels (the payload, "config", the profile list,
// a profile, its keys); the rest is room for members a newer version may add. Deeper documents would exhaust the
// stack when the tree is copied or freed.
constexpr size_t MaxPayloadDepth = 64;

// A first pass over the payload text that finds syntax errors, objects too large to load and nesting too deep.
class TPayloadScan : public nlohmann::json_sax<TJson>
{
public:
    bool SyntaxError = false;
    bool TooLarge = false;
    bool TooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        FMembers.push_back(0);
        return Enter();
    }
    bool key(string_t&) override
    {
        if (++FMembers.back() <= MaxObjectMembers)
            return true;
        TooLarge = true;
        return false;
    }
    bool end_object() override
    {
        FMembers.pop_back();
        --FDepth;
        return true;
    }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override
    {
        --FDepth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        SyntaxError = true;
        return false;
    }

private:
    bool Enter()
    {
        if (++FDepth <= MaxPayloadDepth)
            return true;
        TooDeep = true;
        return false;
    }

    std::vector<size_t> FMembers;
    size_t FDepth = 0;
};

bool IsJsonWhitespaceOnly(const std::string& AText)
{
    return AText.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

TBytes BackupSeal(const TAppConfig& AConfig, const std::string& APassphrase)
{
    if (APassphrase.empty() || APassphrase == PASSPHRASE)
        throw std::invalid_argument("a backup is sealed with a passphrase of the user's own");
    return BackupSealWith(AConfig, APassphrase, ITERATIONS);
}

TBytes BackupSealWith(const TAppConfig& AConfig, const std::string& APassphrase, uint32_t AIterations)
{
    if (AIterations < MIN_ITERATIONS || AIterations > MAX_ITERATIONS)
        throw std::invalid_argument("backup iteration count out of range");

    // The payload holds the saved passwords (scrambled only) and the private keys: wipe it once sealed.
    std::string text = BuildPayload(AConfig).dump(2, ' ', false, TJson::error_handler_t::replace);
    TWipeOnExit wipeText(text);
    TBytes plain = BytesOf(text);
    TWipeOnExit wipePlain(plain);
    TBytes salt = RandomBytes(SALT_LEN);
    TBytes iv = RandomBytes(IV_LEN);
    TBytes header = BuildHeader(salt, iv, AIterations);
    TBytes key = PBKDF2_HMAC_SHA256(BytesOf(APassphrase), salt, static_cast<int32_t>(AIterations), KeyLen);
    TWipeOnExit wipeKey(key);
    TBytes sealed = GCMEncrypt(key, iv, header, plain);
    header.insert(header.end(), sealed.begin(), sealed.end());
    return header;
}

TJson BackupOpen(const TBytes& ABytes, TBackupCounts& ACounts, const TAppConfig& AConfig)
{
    if (!AConfig.BackupPassphrase.empty() && AConfig.BackupPassphrase != PASSPHRASE) {
        try {
            return BackupOpenWith(ABytes, ACounts, AConfig.BackupPassphrase);
        } catch (const TBackupError& e) {
            if (e.Corrupt != bcNotAuthentic)
                throw;
        }
    }
    return BackupOpenWith(ABytes, ACounts, PASSPHRASE);
}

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
    if (!GCMDecrypt(key, iv, header, cipherTag, plainBytes))
        throw TBackupError(beCorrupt, "tag mismatch", bcNotAuthentic);

    std::string text = StrOf(plainBytes);
    TWipeOnExit wipeText(text);
    return BackupReadPayload(text, ACounts);
}

TJson BackupReadPayload(const std::string& APlain, TBackupCounts& ACounts)
{
    ACounts = TBackupCounts{};
    if (IsJsonWhitespaceOnly(APlain))
        throw TBackupError(beCorrupt, "payload is not an object");
    TPayloadScan scan;
    (void)TJson::sax_parse(APlain, &scan);
    if (scan.TooLarge)
        throw TBackupError(beCorrupt, "payload object too large");
    if (scan.TooDeep)
        throw TBackupError(beCorrupt, "payload nested too deeply");
    TJson payload = scan.SyntaxError ? TJson(TJson::value_t::discarded) : TJson::parse(APlain, nullptr, false);
    if (payload.is_discarded())
        throw TBackupError(beCorrupt, "payload is not JSON");
    if (!payload.is_object())
        throw TBackupError(beCorrupt, "payload is not an object");

    auto config = payload.find("config");
    if (config != payload.end() && config->is_object()) {
        ACounts.Connections = CountOf(*config, "connections");
        ACounts.Commands = CountOf(*config, "commands");
    }
    ACounts.KeyFiles = CountOf(payload, "keyFiles");
    return payload;
}

bool WriteAllBytes(const std::string& APath, const TBytes& AData, std::string& AError)
{
    return WriteFileAtomic(APath, std::string_view(reinterpret_cast<const char*>(AData.data()), AData.size()), 0600,
                           AError);
}

// ---- Restoring

namespace {

// How many names RestoreKeyFiles tries for one key file before giving it up.
constexpr int MaxKeyNameTries = 10000;

// The keys folder exists, is a real folder of this user (not a link, not one someone else planted in a shared
// temporary folder) and is closed to everybody else.
bool PrepareKeysDir(const std::string& ADir)
{
    if (!MakeDirs(ADir, 0700))
        return false;
    struct stat st
    {
    };
    if (::lstat(ADir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(ADir.c_str(), 0700) == 0;
}

// A regular file (not a link) holding exactly AData.
bool HoldsExactly(const std::string& APath, const std::string& AData)
{
    struct stat st
    {
    };
    if (::lstat(APath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != AData.size())
        return false;
    std::string content, error;
    TWipeOnExit wipe(content);
    return ReadFileBytes(APath, content, error) && content == AData;
}

// Stores one restored key in ADir and returns its path there, or "" when it cannot. The name is the entry's
// position, made unique with a counter: a file already there may be a key that connections of an earlier
// restore still use, so it is never replaced. One that already holds exactly these bytes is used as it is, so
// restoring the same backup again does not pile up copies.
std::string StoreKeyFile(const std::string& ADir, size_t AIndex, const std::string& AData)
{
    const std::string base = "key_" + std::to_string(AIndex);
    for (int n = 0; n < MaxKeyNameTries; ++n) {
        std::string path = PathJoin(ADir, base + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".key");
        // Creating the name exclusively claims it before anything is written.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                return {};
            if (HoldsExactly(path, AData))
                return ::chmod(path.c_str(), 0600) == 0 ? path : std::string();
            continue;
        }
        ::close(fd);
        TBytes bytes = BytesOf(AData);
        TWipeOnExit wipe(bytes);
        std::string error;
        if (WriteAllBytes(path, bytes, error))
            return path;
        ::unlink(path.c_str());
        return {};
    }
    return {};
}

void SetKeyPair(TKeyMap& AMap, const std::string& ASource, const std::string& ARestored)
{
    for (auto& pair : AMap)
        if (pair.first == ASource) {
            pair.second = ARestored;
            return;
        }
    AMap.emplace_back(ASource, ARestored);
}

const std::string* FindKeyPair(const TKeyMap& AMap, const std::string& ASource)
{
    for (const auto& pair : AMap)
        if (pair.first == ASource)
            return &pair.second;
    return nullptr;
}

std::string MemberText(const TJson& AObject, const char* AName)
{
    auto it = AObject.find(AName);
    return it != AObject.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Ids stay unique: an incoming item whose id is already taken here gets a fresh one.
template <typename TItem> void KeepIdUnique(TItem& AItem, int AIndex, int AFirstWithId)
{
    if (AFirstWithId != AIndex)
        AItem.Id = NewId();
}

template <typename TGetItem> int IndexOfName(int ACount, TGetItem AGetItem, const std::string& AName)
{
    if (AName.empty())
        return -1;
    for (int i = 0; i < ACount; ++i)
        if (AGetItem(i)->Name == AName)
            return i;
    return -1;
}

void ApplyReplace(TAppConfig& AConfig, const TAppConfig& AIncoming, TImportSummary& ASummary)
{
    for (int i = AConfig.GetConnectionCount() - 1; i >= 0; --i)
        AConfig.DeleteConnection(i);
    for (int i = AConfig.GetCommandCount() - 1; i >= 0; --i)
        AConfig.DeleteCommand(i);
    for (int i = 0; i < AIncoming.GetConnectionCount(); ++i) {
        TSSHConnection* conn = AConfig.AddConnection();
        conn->Assign(AIncoming.GetConnection(i));
        KeepIdUnique(*conn, AConfig.GetConnectionCount() - 1, AConfig.IndexOfConnection(conn->Id));
        ++ASummary.ConnectionsAdded;
    }
    // Commands keep their ids too, so the restored LastCommandId still names its command.
    for (int i = 0; i < AIncoming.GetCommandCount(); ++i) {
        const TCommandItem* in = AIncoming.GetCommand(i);
        TCommandItem* cmd = AConfig.AddCommand();
        *cmd = *in;
        KeepIdUnique(*cmd, AConfig.GetCommandCount() - 1, AConfig.IndexOfCommand(cmd->Id));
        ++ASummary.CommandsAdded;
    }
    AConfig.ClearGroups();
    for (int i = 0; i < AIncoming.GetGroupCount(); ++i) {
        TGroup* group = AConfig.AddGroup();
        *group = *AIncoming.GetGroup(i);
        KeepIdUnique(*group, AConfig.GetGroupCount() - 1, AConfig.IndexOfGroup(group->Id));
    }
    // The settings table says which settings travel; the others belong to this device and stay.
    CopyBackupSettings(AConfig, AIncoming);
}

// The backup's folders join this device's by path: a folder of the same path is the same folder (its defaults
// replaced only when conflicts overwrite), any other is added. Returns the backup's folder ids as they are here.
std::map<std::string, std::string> MergeGroups(TAppConfig& AConfig, const TAppConfig& AIncoming,
                                               TNameConflict AConflict,
                                               const std::map<std::string, std::string>& AConnIds)
{
    std::map<std::string, std::string> localPaths;
    for (int i = 0; i < AConfig.GetGroupCount(); ++i) {
        const std::string path = FolderPath(AConfig, AConfig.GetGroup(i)->Id);
        if (!path.empty())
            localPaths.emplace(path, AConfig.GetGroup(i)->Id);
    }
    // Parents before the folders in them, so a folder's parent is already mapped when it is reached.
    std::vector<std::pair<size_t, const TGroup*>> order;
    std::vector<const TGroup*> chain;
    for (int i = 0; i < AIncoming.GetGroupCount(); ++i) {
        const TGroup* g = AIncoming.GetGroup(i);
        (void)FolderChain(AIncoming, g->Id, chain);
        order.emplace_back(chain.size(), g);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    std::map<std::string, std::string> ids;
    for (const auto& [depth, in] : order) {
        const std::string path = FolderPath(AIncoming, in->Id);
        auto local = path.empty() ? localPaths.end() : localPaths.find(path);
        TGroup* target = nullptr;
        if (local == localPaths.end()) {
            target = AConfig.AddGroup();
            *target = *in;
            KeepIdUnique(*target, AConfig.GetGroupCount() - 1, AConfig.IndexOfGroup(target->Id));
        } else if (AConflict == ncOverwrite) {
            target = AConfig.FindGroup(local->second);
            const std::string id = target->Id;
            const std::string parent = target->ParentId;
            *target = *in;
            target->Id = id;
            target->ParentId = parent;
        } else {
            ids.emplace(in->Id, local->second);
            continue;
        }
        ids.emplace(in->Id, target->Id);
        if (auto p = ids.find(target->ParentId); p != ids.end() && local == localPaths.end())
            target->ParentId = p->second;
        if (auto j = AConnIds.find(target->JumpHostId); j != AConnIds.end())
            target->JumpHostId = j->second;
    }
    return ids;
}

void ApplyMerge(TAppConfig& AConfig, const TAppConfig& AIncoming, TNameConflict AConflict, TImportSummary& ASummary)
{
    // A profile merged by name keeps the local id: the jump hosts named by the backup's ids are renamed after.
    std::map<std::string, std::string> localIds;
    std::vector<TSSHConnection*> taken;
    for (int i = 0; i < AIncoming.GetConnectionCount(); ++i) {
        const TSSHConnection* in = AIncoming.GetConnection(i);
        int found = FindConnByName(AConfig, in->Name);
        if (found < 0) {
            TSSHConnection* conn = AConfig.AddConnection();
            conn->Assign(in);
            KeepIdUnique(*conn, AConfig.GetConnectionCount() - 1, AConfig.IndexOfConnection(conn->Id));
            localIds.emplace(in->Id, conn->Id);
            taken.push_back(conn);
            ++ASummary.ConnectionsAdded;
        } else if (AConflict == ncOverwrite) {
            TSSHConnection* local = AConfig.GetConnection(found);
            std::string id = local->Id;
            local->Assign(in);
            local->Id = id;
            localIds.emplace(in->Id, id);
            taken.push_back(local);
            ++ASummary.ConnectionsReplaced;
        } else {
            localIds.emplace(in->Id, AConfig.GetConnection(found)->Id);
            ++ASummary.ConnectionsSkipped;
        }
    }
    for (TSSHConnection* conn : taken)
        if (auto it = localIds.find(conn->JumpHostId); it != localIds.end())
            conn->JumpHostId = it->second;
    const auto groupIds = MergeGroups(AConfig, AIncoming, AConflict, localIds);
    for (TSSHConnection* conn : taken)
        if (auto it = groupIds.find(conn->GroupId); it != groupIds.end())
            conn->GroupId = it->second;
    for (int i = 0; i < AIncoming.GetCommandCount(); ++i) {
        const TCommandItem* in = AIncoming.GetCommand(i);
        int found = FindCmdByName(AConfig, in->Name);
        if (found < 0) {
            TCommandItem* cmd = AConfig.AddCommand();
            const std::string id = cmd->Id;
            *cmd = *in;
            cmd->Id = id;
            ++ASummary.CommandsAdded;
        } else if (AConflict == ncOverwrite) {
            TCommandItem* local = AConfig.GetCommand(found);
            const std::string id = local->Id;
            *local = *in;
            local->Id = id;
            ++ASummary.CommandsReplaced;
        } else {
            ++ASummary.CommandsSkipped;
        }
    }
}

} // namespace

bool BackupApply(TAppConfig& AConfig, const TJson& APayload, TBackupMode AMode, TNameConflict AConflict,
                 TImportSummary& ASummary)
{
    ASummary = TImportSummary{};
    if (!APayload.is_object())
        return false;
    auto config = APayload.find("config");
    if (config == APayload.end() || !config->is_object())
        return false;

    TKeyMap keys = RestoreKeyFiles(APayload, BackupKeysDir(AConfig));
    TAppConfig incoming;
    incoming.LoadFromJson(&*config);
    if (AMode == bmReplace)
        ApplyReplace(AConfig, incoming, ASummary);
    else
        ApplyMerge(AConfig, incoming, AConflict, ASummary);

    for (int i = 0; i < AConfig.GetConnectionCount(); ++i) {
        TSSHConnection* conn = AConfig.GetConnection(i);
        if (conn->PrivateKey.empty())
            continue;
        if (const std::string* restored = FindKeyPair(keys, conn->PrivateKey))
            conn->PrivateKey = *restored;
    }
    for (int i = 0; i < AConfig.GetGroupCount(); ++i) {
        TGroup* group = AConfig.GetGroup(i);
        if (const std::string* restored = group->PrivateKey.empty() ? nullptr : FindKeyPair(keys, group->PrivateKey))
            group->PrivateKey = *restored;
    }
    ASummary.KeyFilesRestored = static_cast<int32_t>(keys.size());
    return true;
}

std::string BackupKeysDir(const TAppConfig& AConfig)
{
    if (AConfig.FileName.empty())
        return PathJoin(TempDir(), KEYS_TEMP_DIR_NAME);
    auto slash = AConfig.FileName.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : AConfig.FileName.substr(0, slash + 1);
    return folder + KEYS_DIR_NAME;
}

std::string BackupSuggestedName(std::time_t ANow)
{
    struct tm local
    {
    };
    char date[32] = "";
    if (::localtime_r(&ANow, &local))
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return std::string("orvanel-") + date + BACKUP_EXT;
}

TKeyMap RestoreKeyFiles(const TJson& APayload, const std::string& AKeysDir)
{
    TKeyMap map;
    if (!APayload.is_object())
        return map;
    auto keyFiles = APayload.find("keyFiles");
    if (keyFiles == APayload.end() || !keyFiles->is_array() || keyFiles->empty())
        return map;
    if (!PrepareKeysDir(AKeysDir))
        return map;
    for (size_t i = 0; i < keyFiles->size(); ++i) {
        const TJson& entry = (*keyFiles)[i];
        if (!entry.is_object())
            continue;
        std::string path = MemberText(entry, "path");
        std::string content = MemberText(entry, "content");
        TWipeOnExit wipeContent(content);
        if (path.empty() || content.empty())
            continue;
        std::string key = Base64DecodeLenient(content);
        TWipeOnExit wipeKey(key);
        std::string restored = StoreKeyFile(AKeysDir, i, key);
        if (!restored.empty())
            SetKeyPair(map, path, restored);
    }
    return map;
}

int FindConnByName(const TAppConfig& AConfig, const std::string& AName)
{
    return IndexOfName(
        AConfig.GetConnectionCount(), [&](int i) { return AConfig.GetConnection(i); }, AName);
}

int FindCmdByName(const TAppConfig& AConfig, const std::string& AName)
{
    return IndexOfName(
        AConfig.GetCommandCount(), [&](int i) { return AConfig.GetCommand(i); }, AName);
}

std::string RestoreResultLine(const TImportSummary& ASummary)
{
    char line[256];
    std::snprintf(line, sizeof line, SRestoreComplete, ASummary.ConnectionsAdded + ASummary.ConnectionsReplaced,
                  ASummary.ConnectionsSkipped, ASummary.CommandsAdded + ASummary.CommandsReplaced,
                  ASummary.CommandsSkipped, ASummary.KeyFilesRestored);
    return line;
}
