#include "uAppConfig.h"

#include "uAppInfo.h"
#include "uFileUtil.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Cache for ConfigFilePath. It means something only while GConfigFilePathResolved is true, and it
// holds "" then when no candidate folder could be written.
std::string GConfigFilePath;
bool GConfigFilePathResolved = false;
// When non-empty, ConfigFilePath tries this folder before any other. It only takes effect before
// the path is first resolved or after ConfigFilePathReset.
std::string GConfigDirOverride;

namespace {

constexpr const char* HexDigits = "0123456789ABCDEF";
// Changing these bytes makes saved passwords unreadable: settings files are only portable between builds sharing it.
constexpr uint8_t ObfKey[8] = {0x5A, 0x17, 0xC0, 0xDE, 0x3B, 0x91, 0x6E, 0x24};

// Compares byte by byte after folding ASCII A-Z to lowercase and leaves other bytes as they are;
// when one string is a prefix of the other, the shorter sorts first. For example, "abc" against
// "ABD" gives -1 at the third byte, and "ab" against "abc" gives -1 on length.
int CompareNoCase(const std::string& A, const std::string& B)
{
    size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(A[i]);
        unsigned char b = static_cast<unsigned char>(B[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 32);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Tests a folder by creating it with mode 0700 if needed and writing one byte to a probe file
// there. The probe is removed either way, and the result is true only if both the write and the
// close succeeded.
bool ProbeWritable(const std::string& ADir)
{
    if (!MakeDirs(ADir, 0700))
        return false;
    std::string probe = PathJoin(ADir, CONFIG_PROBE_FILE_NAME);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, "1", 1) == 1;
    ok = (::close(fd) == 0) && ok;
    ::unlink(probe.c_str());
    return ok;
}

// Tries XDG_CONFIG_HOME, then HOME/.config, and appends APP_TITLE to the one it uses. Values that
// are unset, empty or not absolute are skipped, and the result is "" when neither applies.
std::string UserConfigDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return PathJoin(xdg, APP_TITLE);
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return PathJoin(PathJoin(home, ".config"), APP_TITLE);
    return {};
}

} // namespace

// Builds a per-user folder under TempDir, named with the caller's uid. An existing entry is
// accepted only when lstat shows a real directory, not a symbolic link, owned by this uid, and any
// group or other permission bits are removed. Any failure returns "", which ConfigFilePath treats
// as no candidate.
std::string ConfigTempDir()
{
    std::string dir = PathJoin(TempDir(), std::string(CONFIG_TEMP_DIR_NAME) + "-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st
    {
    };
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return {};
    return dir;
}

namespace {

// Reads an integer member, clamping to the int32 range instead of wrapping. A missing or
// non-numeric member, or NaN, gives ADefault. Floats are rounded first, so 2.5 loads as 2, 3.5 as
// 4 and 1e12 as INT32_MAX.
int32_t JsonInt(const TJson& AJson, const char* AName, int32_t ADefault)
{
    auto it = AJson.find(AName);
    if (it == AJson.end() || !it->is_number())
        return ADefault;
    if (it->is_number_integer()) {
        // Unsigned values are handled apart because one above INT64_MAX would turn negative if
        // read as int64_t.
        if (it->is_number_unsigned()) {
            auto v = it->get<uint64_t>();
            return v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                                  : static_cast<int32_t>(v);
        }
        auto v = it->get<int64_t>();
        if (v > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (v < std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(v);
    }
    double d = std::nearbyint(it->get<double>()); // rounds half to even
    if (std::isnan(d))
        return ADefault;
    if (d >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

// A missing member, or one that is not a string, reads as "".
std::string JsonStr(const TJson& AJson, const char* AName)
{
    auto it = AJson.find(AName);
    return (it != AJson.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// True only for a JSON true; a numeric 1 or the string "true" reads as false.
bool JsonBool(const TJson& AJson, const char* AName)
{
    auto it = AJson.find(AName);
    return it != AJson.end() && it->is_boolean() && it->get<bool>();
}

// Writes AText as a JSON string. Bytes that are not valid UTF-8 become U+FFFD so the file always parses again.
void AppendJsonString(std::string& AOut, const std::string& AText)
{
    AOut += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    size_t n = AText.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '"':
                AOut += "\\\"";
                break;
            case '\\':
                AOut += "\\\\";
                break;
            case '\b':
                AOut += "\\b";
                break;
            case '\f':
                AOut += "\\f";
                break;
            case '\n':
                AOut += "\\n";
                break;
            case '\r':
                AOut += "\\r";
                break;
            case '\t':
                AOut += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    AOut += buf;
                } else {
                    AOut += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        // Accepts only lead bytes C2 to F4. C0 and C1 can only start overlong two-byte forms, and
        // F5 and above would exceed U+10FFFF, so they fall through with len 0 and are replaced.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        // The whole sequence must lie inside the string, and each continuation byte must have the
        // form 10xxxxxx; cp gains six bits per byte.
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong three- and four-byte forms and UTF-16 surrogates. For example, E0 80 80
        // decodes to 0 and ED A0 80 to U+D800, and both are replaced.
        if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (valid) {
            AOut.append(AText, i, len);
            i += len;
        } else {
            // Only the lead byte is consumed, so each bad byte gets its own replacement and the
            // next byte is examined afresh.
            AOut += "\xEF\xBF\xBD";
            ++i;
        }
    }
    AOut += '"';
}

void AppendIndent(std::string& AOut, int ALevel)
{
    AOut.append(static_cast<size_t>(ALevel) * 2, ' ');
}

// Serialises the tree by hand rather than with dump, so that strings go through AppendJsonString
// and lines end in CRLF. Members are written as "key" : value with a space on each side of the
// colon, and empty containers stay on one line.
void AppendPretty(std::string& AOut, const TJson& AValue, int ALevel)
{
    switch (AValue.type()) {
    case TJson::value_t::object: {
        if (AValue.empty()) {
            AOut += "{}";
            return;
        }
        AOut += "{\r\n";
        size_t k = 0;
        for (auto it = AValue.begin(); it != AValue.end(); ++it, ++k) {
            AppendIndent(AOut, ALevel + 1);
            AppendJsonString(AOut, it.key());
            AOut += " : ";
            AppendPretty(AOut, it.value(), ALevel + 1);
            // Every element but the last is followed by a comma.
            AOut += (k + 1 < AValue.size()) ? ",\r\n" : "\r\n";
        }
        AppendIndent(AOut, ALevel);
        AOut += '}';
        return;
    }
    case TJson::value_t::array: {
        if (AValue.empty()) {
            AOut += "[]";
            return;
        }
        AOut += "[\r\n";
        for (size_t k = 0; k < AValue.size(); ++k) {
            AppendIndent(AOut, ALevel + 1);
            AppendPretty(AOut, AValue[k], ALevel + 1);
            AOut += (k + 1 < AValue.size()) ? ",\r\n" : "\r\n";
        }
        AppendIndent(AOut, ALevel);
        AOut += ']';
        return;
    }
    case TJson::value_t::string:
        AppendJsonString(AOut, AValue.get_ref<const std::string&>());
        return;
    // Numbers, booleans and null use the library's own text.
    default:
        AOut += AValue.dump();
        return;
    }
}

// Returns ABase if no such file exists; otherwise it returns the first of ABase.1, ABase.2 and so
// on that does not exist.
std::string ProbeFreeName(const std::string& ABase)
{
    if (!FileExists(ABase))
        return ABase;
    for (int i = 1;; ++i) {
        std::string candidate = ABase + "." + std::to_string(i);
        if (!FileExists(candidate))
            return candidate;
    }
}

} // namespace

// Resolves the path once; later calls return the cached value, even "" when no folder was
// writable, until ConfigFilePathReset. The candidates are the override, the user config folder,
// the program's folder and the per-user temp folder, in that order. The first non-empty one that
// passes ProbeWritable wins.
std::string ConfigFilePath()
{
    if (GConfigFilePathResolved)
        return GConfigFilePath;
    std::vector<std::string> candidates;
    if (!GConfigDirOverride.empty())
        candidates.push_back(GConfigDirOverride);
    candidates.push_back(UserConfigDir());
    candidates.push_back(ProgramDir());
    candidates.push_back(ConfigTempDir());

    GConfigFilePath.clear();
    for (const auto& dir : candidates) {
        if (!dir.empty() && ProbeWritable(dir)) {
            GConfigFilePath = PathJoin(dir, CONFIG_FILE_NAME);
            break;
        }
    }
    GConfigFilePathResolved = true;
    return GConfigFilePath;
}

// Makes the next ConfigFilePath call probe again. TAppConfig objects already built keep the
// FileName they copied at construction.
void ConfigFilePathReset()
{
    GConfigFilePath.clear();
    GConfigFilePathResolved = false;
}

// Makes a random version-4 UUID as 36 characters: 16 bytes in uppercase hex, with dashes before
// bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12. A getrandom failure other than an
// interruption throws std::runtime_error.
std::string NewId()
{
    uint8_t b[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues until all 16 are
    // filled.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("Cannot get random bytes: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    // Only the low nibble of the random byte survives, so 0xAB becomes 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string id;
    id.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += HexDigits[b[i] >> 4];
        id += HexDigits[b[i] & 0x0F];
    }
    return id;
}

std::string Obfuscate(const std::string& S)
{
    std::string out;
    out.reserve(S.size() * 2);
    for (size_t i = 0; i < S.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(S[i]) ^ ObfKey[i % 8]);
        out += HexDigits[b / 16];
        out += HexDigits[b % 16];
    }
    return out;
}

std::string Deobfuscate(const std::string& S)
{
    if (S.empty() || S.size() % 2 != 0)
        return {};
    auto hexVal = [](char C) -> int {
        if (C >= '0' && C <= '9')
            return C - '0';
        if (C >= 'A' && C <= 'F')
            return C - 'A' + 10;
        if (C >= 'a' && C <= 'f')
            return C - 'a' + 10;
        return 0;
    };
    std::string out;
    out.reserve(S.size() / 2);
    for (size_t i = 0; i < S.size() / 2; ++i) {
        int v = hexVal(S[2 * i]) * 16 + hexVal(S[2 * i + 1]);
        out += static_cast<char>(static_cast<uint8_t>(v ^ ObfKey[i % 8]));
    }
    return out;
}

// ---- TTrustList

void TTrustList::Add(const std::string& AFingerprint)
{
    // Empty fingerprints are ignored.
    if (AFingerprint.empty())
        return;
    // FItems is kept sorted by CompareNoCase, so lower_bound finds the insertion point. A
    // fingerprint that differs from a stored one only in letter case is not added, and the first
    // spelling stays.
    auto pos = std::lower_bound(FItems.begin(), FItems.end(), AFingerprint,
                                [](const std::string& A, const std::string& B) { return CompareNoCase(A, B) < 0; });
    if (pos != FItems.end() && CompareNoCase(*pos, AFingerprint) == 0)
        return;
    FItems.insert(pos, AFingerprint);
}

// Runs a binary search under the same ordering, so the match ignores ASCII letter case. It relies
// on FItems having been filled only through Add.
bool TTrustList::Contains(const std::string& AFingerprint) const
{
    auto pos = std::lower_bound(FItems.begin(), FItems.end(), AFingerprint,
                                [](const std::string& A, const std::string& B) { return CompareNoCase(A, B) < 0; });
    return pos != FItems.end() && CompareNoCase(*pos, AFingerprint) == 0;
}

// ---- TSSHConnection

TSSHConnection::TSSHConnection() : Id(NewId()) {}

std::string TSSHConnection::Display() const
{
    // Gives "root@host1:22", or "Work  (root@host1:22)" with two spaces when Name is set.
    std::string target = User + "@" + Host + ":" + std::to_string(Port);
    return Name.empty() ? target : Name + "  (" + target + ")";
}

// A null Source and self-assignment are both no-ops.
void TSSHConnection::Assign(const TSSHConnection* Source)
{
    if (Source && Source != this)
        *this = *Source;
}

// Builds a default connection and then assigns this one over it.
std::unique_ptr<TSSHConnection> TSSHConnection::Clone() const
{
    auto copy = std::make_unique<TSSHConnection>();
    copy->Assign(this);
    return copy;
}

TJson TSSHConnection::ToJson() const
{
    TJson j = TJson::object();
    j["id"] = Id;
    j["name"] = Name;
    j["host"] = Host;
    j["port"] = Port;
    j["user"] = User;
    j["auth"] = static_cast<int32_t>(Auth);
    j["savePassword"] = SavePassword;
    // The password text is written only when SavePassword is set, and "" otherwise; the passphrase
    // below follows the same rule.
    j["password"] = SavePassword ? Obfuscate(Password) : std::string();
    j["privateKey"] = PrivateKey;
    j["savePassphrase"] = SavePassphrase;
    j["passphrase"] = SavePassphrase ? Obfuscate(Passphrase) : std::string();
    TJson trusts = TJson::array();
    for (const auto& t : Trusts)
        trusts.push_back(t);
    j["trusts"] = std::move(trusts);
    return j;
}

// Sets every field from AJson, so members missing from the file fall back to defaults rather than
// keeping old values. A missing id gets a fresh one, and a port outside 1 to 65535 becomes
// DefaultSSHPort. Any auth value other than akKey reads as akPassword.
void TSSHConnection::FromJson(const TJson& AJson)
{
    Id = JsonStr(AJson, "id");
    if (Id.empty())
        Id = NewId();
    Name = JsonStr(AJson, "name");
    Host = JsonStr(AJson, "host");
    User = JsonStr(AJson, "user");
    Port = JsonInt(AJson, "port", DefaultSSHPort);
    if (Port < 1 || Port > 65535)
        Port = DefaultSSHPort;
    int32_t auth = JsonInt(AJson, "auth", akPassword);
    Auth = (auth == akKey) ? akKey : akPassword;
    SavePassword = JsonBool(AJson, "savePassword");
    Password = Deobfuscate(JsonStr(AJson, "password"));
    PrivateKey = JsonStr(AJson, "privateKey");
    SavePassphrase = JsonBool(AJson, "savePassphrase");
    Passphrase = Deobfuscate(JsonStr(AJson, "passphrase"));
    Trusts.Clear();
    auto it = AJson.find("trusts");
    // String entries are added as they are and numeric ones as their JSON text, so 42 becomes
    // "42". Other entries are dropped, and Add skips duplicates that differ only in letter case.
    if (it != AJson.end() && it->is_array()) {
        for (const auto& e : *it) {
            if (e.is_string())
                Trusts.Add(e.get<std::string>());
            else if (e.is_number())
                Trusts.Add(e.dump());
        }
    }
}

// ---- TCommandItem

TCommandItem::TCommandItem() : Id(NewId()) {}

std::string TCommandItem::Display() const
{
    // Name "List" with Command "ls -l" gives "List：ls -l"; without a Name, the command is shown
    // alone.
    return Name.empty() ? Command : Name + "\xEF\xBC\x9A" + Command; // U+FF1A FULLWIDTH COLON
}

// The copy constructor is used, so the clone keeps this item's Id.
std::unique_ptr<TCommandItem> TCommandItem::Clone() const
{
    return std::make_unique<TCommandItem>(*this);
}

TJson TCommandItem::ToJson() const
{
    TJson j = TJson::object();
    j["id"] = Id;
    j["name"] = Name;
    j["command"] = Command;
    return j;
}

void TCommandItem::FromJson(const TJson& AJson)
{
    Id = JsonStr(AJson, "id");
    if (Id.empty())
        Id = NewId();
    Name = JsonStr(AJson, "name");
    Command = JsonStr(AJson, "command");
}

// ---- TAppConfig

TAppConfig::TAppConfig() : FileName(ConfigFilePath()) {}

TAppConfig::~TAppConfig() = default;

// at() throws std::out_of_range for an index past the end. A negative index converts to a huge
// size_t, so it throws too.
TSSHConnection* TAppConfig::GetConnection(int AIndex) const
{
    return FConnections.at(static_cast<size_t>(AIndex)).get();
}

TCommandItem* TAppConfig::GetCommand(int AIndex) const
{
    return FCommands.at(static_cast<size_t>(AIndex)).get();
}

// Searches linearly for an exact Id match; "" never matches and gives -1.
int TAppConfig::IndexOfConnection(const std::string& AId) const
{
    if (AId.empty())
        return -1;
    for (size_t i = 0; i < FConnections.size(); ++i)
        if (FConnections[i]->Id == AId)
            return static_cast<int>(i);
    return -1;
}

int TAppConfig::IndexOfCommand(const std::string& AId) const
{
    if (AId.empty())
        return -1;
    for (size_t i = 0; i < FCommands.size(); ++i)
        if (FCommands[i]->Id == AId)
            return static_cast<int>(i);
    return -1;
}

TSSHConnection* TAppConfig::FindConnection(const std::string& AId) const
{
    int i = IndexOfConnection(AId);
    return i < 0 ? nullptr : FConnections[static_cast<size_t>(i)].get();
}

TCommandItem* TAppConfig::FindCommand(const std::string& AId) const
{
    int i = IndexOfCommand(AId);
    return i < 0 ? nullptr : FCommands[static_cast<size_t>(i)].get();
}

TSSHConnection* TAppConfig::AddConnection()
{
    FConnections.push_back(std::make_unique<TSSHConnection>());
    return FConnections.back().get();
}

TCommandItem* TAppConfig::AddCommand()
{
    FCommands.push_back(std::make_unique<TCommandItem>());
    return FCommands.back().get();
}

// GetConnection checks AIndex first, so a bad index throws before anything changes. Deleting the
// active connection clears ActiveConnectionId, and ActiveConnection then falls back to the first
// connection.
void TAppConfig::DeleteConnection(int AIndex)
{
    auto* conn = GetConnection(AIndex);
    if (conn->Id == ActiveConnectionId)
        ActiveConnectionId.clear();
    FConnections.erase(FConnections.begin() + AIndex);
}

// Works as DeleteConnection does, clearing LastCommandId when that command is removed.
void TAppConfig::DeleteCommand(int AIndex)
{
    auto* cmd = GetCommand(AIndex);
    if (cmd->Id == LastCommandId)
        LastCommandId.clear();
    FCommands.erase(FCommands.begin() + AIndex);
}

// Falls back to the first connection when the stored id is empty or matches nothing, and returns
// null only when there are no connections.
TSSHConnection* TAppConfig::ActiveConnection() const
{
    if (auto* conn = FindConnection(ActiveConnectionId))
        return conn;
    return FConnections.empty() ? nullptr : FConnections.front().get();
}

// Puts each plain setting back to its default. Connections and commands are left to
// ClearConnections and ClearCommands.
void TAppConfig::ResetSettings()
{
    ActiveConnectionId.clear();
    LastCommandId.clear();
    WordWrap = false;
    KeepAliveMinutes = DefaultKeepAliveMinutes;
    Language.clear();
    CmdListWidth = CmdAreaHeight = 0;
    WinLeft = WinTop = WinWidth = WinHeight = 0;
    WinMaximized = false;
    BackupPassphrase.clear();
}

// Clears everything first, so each early return leaves defaults. A missing or empty file counts as
// a fresh start. A file that cannot be read, or is not a JSON object, sets FKeepAsideOnSave so
// that the next Save moves it aside instead of overwriting it.
void TAppConfig::Load()
{
    ClearConnections();
    ClearCommands();
    ResetSettings();
    FKeepAsideOnSave = false;
    if (FileName.empty() || !FileExists(FileName))
        return;

    std::string text, error;
    if (!ReadFileBytes(FileName, text, error)) {
        FKeepAsideOnSave = true;
        return;
    }
    if (text.empty())
        return;
    // Parses without throwing: bad text yields a discarded value rather than an exception.
    TJson json = TJson::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        FKeepAsideOnSave = true;
        return;
    }
    LoadFromJson(&json);
}

// Resets state even when AJson is null or not an object, so the config is consistent after any
// call. Entries in the lists that are not objects are skipped. Values are clamped after loading: a
// keep-alive outside Min to Max reverts to the default, negative pane sizes become 0, and a
// negative window width or height zeroes both.
void TAppConfig::LoadFromJson(const TJson* AJson)
{
    ClearConnections();
    ClearCommands();
    ResetSettings();
    if (!AJson || !AJson->is_object())
        return;
    const TJson& j = *AJson;

    auto conns = j.find("connections");
    if (conns != j.end() && conns->is_array()) {
        FConnections.reserve(conns->size());
        for (const auto& e : *conns)
            if (e.is_object())
                AddConnection()->FromJson(e);
    }
    auto cmds = j.find("commands");
    if (cmds != j.end() && cmds->is_array()) {
        FCommands.reserve(cmds->size());
        for (const auto& e : *cmds)
            if (e.is_object())
                AddCommand()->FromJson(e);
    }

    // These ids are not checked against the lists; ActiveConnection copes with one that matches
    // nothing.
    ActiveConnectionId = JsonStr(j, "activeConnectionId");
    LastCommandId = JsonStr(j, "lastCommandId");
    WordWrap = JsonBool(j, "wordWrap");
    KeepAliveMinutes = JsonInt(j, "keepAliveMinutes", DefaultKeepAliveMinutes);
    Language = JsonStr(j, "language");
    CmdListWidth = JsonInt(j, "cmdListWidth", 0);
    CmdAreaHeight = JsonInt(j, "cmdAreaHeight", 0);
    WinLeft = JsonInt(j, "winLeft", 0);
    WinTop = JsonInt(j, "winTop", 0);
    WinWidth = JsonInt(j, "winWidth", 0);
    WinHeight = JsonInt(j, "winHeight", 0);
    WinMaximized = JsonBool(j, "winMaximized");
    BackupPassphrase = Deobfuscate(JsonStr(j, "backupPassphrase"));

    if (KeepAliveMinutes < MinKeepAliveMinutes || KeepAliveMinutes > MaxKeepAliveMinutes)
        KeepAliveMinutes = DefaultKeepAliveMinutes;
    if (CmdListWidth < 0)
        CmdListWidth = 0;
    if (CmdAreaHeight < 0)
        CmdAreaHeight = 0;
    if (WinWidth < 0 || WinHeight < 0)
        WinWidth = WinHeight = 0;
}

TJson TAppConfig::ToJson() const
{
    TJson j = TJson::object();
    // Always written as 1; LoadFromJson does not read it.
    j["version"] = 1;
    TJson conns = TJson::array();
    for (const auto& c : FConnections)
        conns.push_back(c->ToJson());
    j["connections"] = std::move(conns);
    TJson cmds = TJson::array();
    for (const auto& c : FCommands)
        cmds.push_back(c->ToJson());
    j["commands"] = std::move(cmds);
    j["activeConnectionId"] = ActiveConnectionId;
    j["lastCommandId"] = LastCommandId;
    j["wordWrap"] = WordWrap;
    j["keepAliveMinutes"] = KeepAliveMinutes;
    j["language"] = Language;
    j["cmdListWidth"] = CmdListWidth;
    j["cmdAreaHeight"] = CmdAreaHeight;
    j["winLeft"] = WinLeft;
    j["winTop"] = WinTop;
    j["winWidth"] = WinWidth;
    j["winHeight"] = WinHeight;
    j["winMaximized"] = WinMaximized;
    // Always present; an empty passphrase is written as "".
    j["backupPassphrase"] = Obfuscate(BackupPassphrase);
    return j;
}

std::string TAppConfig::ToText() const
{
    std::string text;
    // The reserve is only a size guess of about 400 bytes per record.
    text.reserve(1024 + (FConnections.size() + FCommands.size()) * 400);
    AppendPretty(text, ToJson(), 0);
    text += "\r\n";
    return text;
}

// Builds the text before anything on disk changes. When Load flagged the file, it is first renamed
// to FileName.broken, or to .broken.1 and so on if that name is taken. A failed rename throws
// TConfigWriteError and leaves the flag set for the next try. Once the old file is aside the flag
// is cleared, so this happens at most once per Load.
void TAppConfig::Save()
{
    if (FileName.empty())
        return;
    std::string text = ToText();
    if (FKeepAsideOnSave && FileExists(FileName)) {
        std::string aside = ProbeFreeName(FileName + ".broken");
        if (::rename(FileName.c_str(), aside.c_str()) != 0)
            throw TConfigWriteError("Cannot keep the unreadable settings file " + FileName + " as " + aside + ": " +
                                    std::strerror(errno));
    }
    FKeepAsideOnSave = false;
    std::string error;
    // Writes with mode 0600 through WriteFileAtomic and throws its error text as
    // TConfigWriteError.
    if (!WriteFileAtomic(FileName, text, 0600, error))
        throw TConfigWriteError(error);
}
