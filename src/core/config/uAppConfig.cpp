#include "core/config/uAppConfig.h"

#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"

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

std::string GConfigFilePath;
bool GConfigFilePathResolved = false;
std::string GConfigDirOverride;

namespace {

constexpr const char* HexDigits = "0123456789ABCDEF";
// Changing these bytes makes saved passwords unreadable: settings files are only portable between builds sharing it.
constexpr uint8_t ObfKey[8] = {0x5A, 0x17, 0xC0, 0xDE, 0x3B, 0x91, 0x6E, 0x24};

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

// Readers of one member's value: a value of another JSON type yields the default.
int32_t IntOf(const TJson& AValue, int32_t ADefault)
{
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    if (AValue.is_number_unsigned()) {
        auto v = AValue.get<uint64_t>();
        return v > static_cast<uint64_t>(hi) ? hi : static_cast<int32_t>(v);
    }
    if (AValue.is_number_integer()) {
        auto v = AValue.get<int64_t>();
        return v > hi ? hi : (v < lo ? lo : static_cast<int32_t>(v));
    }
    if (!AValue.is_number_float())
        return ADefault;
    double d = std::nearbyint(AValue.get<double>()); // rounds half to even
    if (std::isnan(d))
        return ADefault;
    return d >= hi ? hi : (d <= lo ? lo : static_cast<int32_t>(d));
}

std::string StrOf(const TJson& AValue)
{
    return AValue.is_string() ? AValue.get<std::string>() : std::string();
}

bool BoolOf(const TJson& AValue)
{
    return AValue.is_boolean() && AValue.get<bool>();
}

// The rules of each object are applied member by member (the last of duplicate members wins) between a reset to
// the defaults and a final correction, so the tree reader and the streaming reader share them.
void ResetConnection(TSSHConnection& C)
{
    C.Id.clear();
    C.Name.clear();
    C.Host.clear();
    C.Port = DefaultSSHPort;
    C.User.clear();
    C.Auth = akPassword;
    C.Password.clear();
    C.SavePassword = false;
    C.PrivateKey.clear();
    C.Passphrase.clear();
    C.SavePassphrase = false;
    C.Trusts.Clear();
}

void AddTrustValue(TSSHConnection& C, const TJson& AValue)
{
    if (AValue.is_string())
        C.Trusts.Add(AValue.get_ref<const std::string&>());
    else if (AValue.is_number())
        C.Trusts.Add(AValue.dump());
}

// Unknown methods (a file from a newer version) fall back to the password, which asks nothing of the user.
TAuthKind AuthOf(int32_t AValue)
{
    switch (AValue) {
    case akKey:
        return akKey;
    case akAgent:
        return akAgent;
    default:
        return akPassword;
    }
}

void SetConnectionField(TSSHConnection& C, const std::string& AKey, const TJson& AValue)
{
    if (AKey == "id")
        C.Id = StrOf(AValue);
    else if (AKey == "name")
        C.Name = StrOf(AValue);
    else if (AKey == "host")
        C.Host = StrOf(AValue);
    else if (AKey == "user")
        C.User = StrOf(AValue);
    else if (AKey == "port")
        C.Port = IntOf(AValue, DefaultSSHPort);
    else if (AKey == "auth")
        C.Auth = AuthOf(IntOf(AValue, akPassword));
    else if (AKey == "savePassword")
        C.SavePassword = BoolOf(AValue);
    else if (AKey == "password")
        C.Password = Deobfuscate(StrOf(AValue));
    else if (AKey == "privateKey")
        C.PrivateKey = StrOf(AValue);
    else if (AKey == "savePassphrase")
        C.SavePassphrase = BoolOf(AValue);
    else if (AKey == "passphrase")
        C.Passphrase = Deobfuscate(StrOf(AValue));
    else if (AKey == "trusts") {
        C.Trusts.Clear();
        if (AValue.is_array())
            for (const auto& e : AValue)
                AddTrustValue(C, e);
    }
}

void FinishConnection(TSSHConnection& C)
{
    if (C.Id.empty())
        C.Id = NewId();
    if (C.Port < 1 || C.Port > 65535)
        C.Port = DefaultSSHPort;
}

void ResetCommand(TCommandItem& C)
{
    C.Id.clear();
    C.Name.clear();
    C.Command.clear();
}

void SetCommandField(TCommandItem& C, const std::string& AKey, const TJson& AValue)
{
    if (AKey == "id")
        C.Id = StrOf(AValue);
    else if (AKey == "name")
        C.Name = StrOf(AValue);
    else if (AKey == "command")
        C.Command = StrOf(AValue);
}

void FinishCommand(TCommandItem& C)
{
    if (C.Id.empty())
        C.Id = NewId();
}

void SetSettingField(TAppConfig& A, const std::string& AKey, const TJson& AValue)
{
    if (AKey == "activeConnectionId")
        A.ActiveConnectionId = StrOf(AValue);
    else if (AKey == "lastCommandId")
        A.LastCommandId = StrOf(AValue);
    else if (AKey == "wordWrap")
        A.WordWrap = BoolOf(AValue);
    else if (AKey == "keepAliveMinutes")
        A.KeepAliveMinutes = IntOf(AValue, DefaultKeepAliveMinutes);
    else if (AKey == "language")
        A.Language = StrOf(AValue);
    else if (AKey == "cmdListWidth")
        A.CmdListWidth = IntOf(AValue, 0);
    else if (AKey == "cmdAreaHeight")
        A.CmdAreaHeight = IntOf(AValue, 0);
    else if (AKey == "winLeft")
        A.WinLeft = IntOf(AValue, 0);
    else if (AKey == "winTop")
        A.WinTop = IntOf(AValue, 0);
    else if (AKey == "winWidth")
        A.WinWidth = IntOf(AValue, 0);
    else if (AKey == "winHeight")
        A.WinHeight = IntOf(AValue, 0);
    else if (AKey == "winMaximized")
        A.WinMaximized = BoolOf(AValue);
    else if (AKey == "backupPassphrase")
        A.BackupPassphrase = Deobfuscate(StrOf(AValue));
}

void FinishSettings(TAppConfig& A)
{
    if (A.KeepAliveMinutes < MinKeepAliveMinutes || A.KeepAliveMinutes > MaxKeepAliveMinutes)
        A.KeepAliveMinutes = DefaultKeepAliveMinutes;
    if (A.CmdListWidth < 0)
        A.CmdListWidth = 0;
    if (A.CmdAreaHeight < 0)
        A.CmdAreaHeight = 0;
    if (A.WinWidth < 0 || A.WinHeight < 0)
        A.WinWidth = A.WinHeight = 0;
}

// Reads the settings file's text straight into the configuration without building a JSON tree, with the same
// rules as LoadFromJson. Parsing stops (returns false) on a syntax error or when the top level is not an object.
class TConfigSaxReader
{
public:
    using json = TJson;
    explicit TConfigSaxReader(TAppConfig& AConfig) : FConfig(AConfig) {}

    bool null() { return Value(TJson()); }
    bool boolean(bool AVal) { return Value(TJson(AVal)); }
    bool number_integer(json::number_integer_t AVal) { return Value(TJson(AVal)); }
    bool number_unsigned(json::number_unsigned_t AVal) { return Value(TJson(AVal)); }
    bool number_float(json::number_float_t AVal, const json::string_t&) { return Value(TJson(AVal)); }
    bool string(json::string_t& AVal) { return Value(TJson(std::move(AVal))); }
    bool binary(json::binary_t&) { return Value(TJson()); }
    bool start_object(std::size_t) { return Start(true); }
    bool start_array(std::size_t) { return Start(false); }
    bool end_object() { return End(); }
    bool end_array() { return End(); }
    bool key(json::string_t& AVal)
    {
        FKey = std::move(AVal);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum TPlace
    {
        plRoot,
        plTop,
        plConnList,
        plCmdList,
        plConn,
        plCmd,
        plTrusts,
        plSkip,
    };

    bool Value(const TJson& AValue)
    {
        switch (FStack.empty() ? plRoot : FStack.back()) {
        case plRoot:
            return false; // the top level is not an object
        case plTop:
            ListMember();
            SetSettingField(FConfig, FKey, AValue);
            return true;
        case plConn:
            SetConnectionField(*FConn, FKey, AValue);
            return true;
        case plCmd:
            SetCommandField(*FCmd, FKey, AValue);
            return true;
        case plTrusts:
            AddTrustValue(*FConn, AValue);
            return true;
        default:
            return true; // scalars inside lists of objects and skipped values are ignored
        }
    }

    bool Start(bool AObject)
    {
        switch (FStack.empty() ? plRoot : FStack.back()) {
        case plRoot:
            if (!AObject)
                return false;
            FStack.push_back(plTop);
            return true;
        case plTop:
            if (ListMember() && !AObject) {
                FStack.push_back(FKey == "connections" ? plConnList : plCmdList);
                return true;
            }
            SetSettingField(FConfig, FKey, TJson());
            break;
        case plConnList:
            if (AObject) {
                FConn = FConfig.AddConnection();
                ResetConnection(*FConn);
                FStack.push_back(plConn);
                return true;
            }
            break;
        case plCmdList:
            if (AObject) {
                FCmd = FConfig.AddCommand();
                ResetCommand(*FCmd);
                FStack.push_back(plCmd);
                return true;
            }
            break;
        case plConn:
            SetConnectionField(*FConn, FKey, TJson());
            if (FKey == "trusts" && !AObject) {
                FStack.push_back(plTrusts);
                return true;
            }
            break;
        case plCmd:
            SetCommandField(*FCmd, FKey, TJson());
            break;
        default:
            break;
        }
        FStack.push_back(plSkip);
        return true;
    }

    bool End()
    {
        TPlace place = FStack.back();
        FStack.pop_back();
        if (place == plConn)
            FinishConnection(*FConn);
        else if (place == plCmd)
            FinishCommand(*FCmd);
        return true;
    }

    // The lists follow the same "last member wins" rule as the settings: a repeated member starts them afresh.
    bool ListMember()
    {
        if (FKey == "connections")
            FConfig.ClearConnections();
        else if (FKey == "commands")
            FConfig.ClearCommands();
        else
            return false;
        return true;
    }

    TAppConfig& FConfig;
    std::vector<TPlace> FStack;
    std::string FKey;
    TSSHConnection* FConn = nullptr;
    TCommandItem* FCmd = nullptr;
};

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
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (valid) {
            AOut.append(AText, i, len);
            i += len;
        } else {
            AOut += "\xEF\xBF\xBD";
            ++i;
        }
    }
    AOut += '"';
}

// Writers of the settings file's exact layout: one member or element per line, "name" : value, CR LF.
class TConfigWriter
{
public:
    explicit TConfigWriter(std::string& AOut) : FOut(AOut) {}

    void Open(char ABracket)
    {
        FOut += ABracket;
        FOut += "\r\n";
        ++FLevel;
        FFirst = true;
    }
    void Close(char ABracket)
    {
        FOut += "\r\n";
        --FLevel;
        Indent();
        FOut += ABracket;
        FFirst = false;
    }
    void Name(const char* AName)
    {
        Separate();
        FOut += '"';
        FOut += AName;
        FOut += "\" : ";
    }
    void Element() { Separate(); }
    void Str(const char* AName, const std::string& AValue)
    {
        Name(AName);
        AppendJsonString(FOut, AValue);
    }
    void Int(const char* AName, int32_t AValue)
    {
        Name(AName);
        FOut += std::to_string(AValue);
    }
    void Bool(const char* AName, bool AValue)
    {
        Name(AName);
        FOut += AValue ? "true" : "false";
    }
    // An empty list stays on its member's line as "[]".
    template <typename TList, typename TWriteItem> void Array(const char* AName, const TList& AList, TWriteItem AWrite)
    {
        Name(AName);
        if (AList.begin() == AList.end()) {
            FOut += "[]";
            return;
        }
        Open('[');
        for (const auto& item : AList) {
            Element();
            AWrite(item);
        }
        Close(']');
    }

private:
    void Separate()
    {
        if (!FFirst)
            FOut += ",\r\n";
        FFirst = false;
        Indent();
    }
    void Indent() { FOut.append(static_cast<size_t>(FLevel) * 2, ' '); }

    std::string& FOut;
    int FLevel = 0;
    bool FFirst = true;
};

void WriteConnection(TConfigWriter& W, std::string& AOut, const TSSHConnection& C)
{
    W.Open('{');
    W.Str("id", C.Id);
    W.Str("name", C.Name);
    W.Str("host", C.Host);
    W.Int("port", C.Port);
    W.Str("user", C.User);
    W.Int("auth", static_cast<int32_t>(C.Auth));
    W.Bool("savePassword", C.SavePassword);
    W.Str("password", C.SavePassword ? Obfuscate(C.Password) : std::string());
    W.Str("privateKey", C.PrivateKey);
    W.Bool("savePassphrase", C.SavePassphrase);
    W.Str("passphrase", C.SavePassphrase ? Obfuscate(C.Passphrase) : std::string());
    W.Array("trusts", C.Trusts, [&](const std::string& T) { AppendJsonString(AOut, T); });
    W.Close('}');
}

void WriteCommand(TConfigWriter& W, const TCommandItem& C)
{
    W.Open('{');
    W.Str("id", C.Id);
    W.Str("name", C.Name);
    W.Str("command", C.Command);
    W.Close('}');
}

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

void ConfigFilePathReset()
{
    GConfigFilePath.clear();
    GConfigFilePathResolved = false;
}

std::string NewId()
{
    // Random bytes are fetched from the kernel a block at a time: loading a large file creates thousands of ids.
    thread_local uint8_t pool[4096];
    thread_local size_t used = sizeof pool;
    if (used == sizeof pool) {
        size_t got = 0;
        while (got < sizeof pool) {
            ssize_t n = ::getrandom(pool + got, sizeof pool - got, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error(std::string("Cannot get random bytes: ") + std::strerror(errno));
            }
            got += static_cast<size_t>(n);
        }
        used = 0;
    }
    uint8_t* b = pool + used;
    used += 16;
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
    if (AFingerprint.empty())
        return;
    auto pos = std::lower_bound(FItems.begin(), FItems.end(), AFingerprint,
                                [](const std::string& A, const std::string& B) { return CompareNoCase(A, B) < 0; });
    if (pos != FItems.end() && CompareNoCase(*pos, AFingerprint) == 0)
        return;
    FItems.insert(pos, AFingerprint);
}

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
    std::string target = User + "@" + Host + ":" + std::to_string(Port);
    return Name.empty() ? target : Name + "  (" + target + ")";
}

void TSSHConnection::Assign(const TSSHConnection* Source)
{
    if (Source && Source != this)
        *this = *Source;
}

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

void TSSHConnection::FromJson(const TJson& AJson)
{
    ResetConnection(*this);
    if (AJson.is_object())
        for (auto it = AJson.begin(); it != AJson.end(); ++it)
            SetConnectionField(*this, it.key(), it.value());
    FinishConnection(*this);
}

// ---- TCommandItem

TCommandItem::TCommandItem() : Id(NewId()) {}

std::string TCommandItem::Display() const
{
    return Name.empty() ? Command : Name + "\xEF\xBC\x9A" + Command; // U+FF1A FULLWIDTH COLON
}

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
    ResetCommand(*this);
    if (AJson.is_object())
        for (auto it = AJson.begin(); it != AJson.end(); ++it)
            SetCommandField(*this, it.key(), it.value());
    FinishCommand(*this);
}

// ---- TAppConfig

TAppConfig::TAppConfig() : FileName(ConfigFilePath()) {}

TAppConfig::~TAppConfig() = default;

TSSHConnection* TAppConfig::GetConnection(int AIndex) const
{
    return FConnections.at(static_cast<size_t>(AIndex)).get();
}

TCommandItem* TAppConfig::GetCommand(int AIndex) const
{
    return FCommands.at(static_cast<size_t>(AIndex)).get();
}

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

void TAppConfig::DeleteConnection(int AIndex)
{
    auto* conn = GetConnection(AIndex);
    if (conn->Id == ActiveConnectionId)
        ActiveConnectionId.clear();
    FConnections.erase(FConnections.begin() + AIndex);
}

void TAppConfig::DeleteCommand(int AIndex)
{
    auto* cmd = GetCommand(AIndex);
    if (cmd->Id == LastCommandId)
        LastCommandId.clear();
    FCommands.erase(FCommands.begin() + AIndex);
}

TSSHConnection* TAppConfig::ActiveConnection() const
{
    if (auto* conn = FindConnection(ActiveConnectionId))
        return conn;
    return FConnections.empty() ? nullptr : FConnections.front().get();
}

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
    if (!text.empty() && !LoadFromText(text))
        FKeepAsideOnSave = true;
}

bool TAppConfig::LoadFromText(std::string_view AText)
{
    ClearConnections();
    ClearCommands();
    ResetSettings();
    TConfigSaxReader reader(*this);
    if (!TJson::sax_parse(AText, &reader)) {
        ClearConnections();
        ClearCommands();
        ResetSettings();
        return false;
    }
    FinishSettings(*this);
    return true;
}

void TAppConfig::LoadFromJson(const TJson* AJson)
{
    ClearConnections();
    ClearCommands();
    ResetSettings();
    if (!AJson || !AJson->is_object())
        return;
    for (auto it = AJson->begin(); it != AJson->end(); ++it) {
        const std::string& key = it.key();
        const TJson& value = it.value();
        if (key == "connections") {
            if (value.is_array()) {
                FConnections.reserve(value.size());
                for (const auto& e : value)
                    if (e.is_object())
                        AddConnection()->FromJson(e);
            }
        } else if (key == "commands") {
            if (value.is_array()) {
                FCommands.reserve(value.size());
                for (const auto& e : value)
                    if (e.is_object())
                        AddCommand()->FromJson(e);
            }
        } else {
            SetSettingField(*this, key, value);
        }
    }
    FinishSettings(*this);
}

TJson TAppConfig::ToJson() const
{
    TJson j = TJson::object();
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
    j["backupPassphrase"] = Obfuscate(BackupPassphrase);
    return j;
}

std::string TAppConfig::ToText() const
{
    // Written straight from the model rather than through ToJson: the settings file is saved after every change.
    std::string text;
    text.reserve(1024 + FConnections.size() * 480 + FCommands.size() * 160);
    TConfigWriter w(text);
    w.Open('{');
    w.Int("version", 1);
    w.Array("connections", FConnections, [&](const auto& C) { WriteConnection(w, text, *C); });
    w.Array("commands", FCommands, [&](const auto& C) { WriteCommand(w, *C); });
    w.Str("activeConnectionId", ActiveConnectionId);
    w.Str("lastCommandId", LastCommandId);
    w.Bool("wordWrap", WordWrap);
    w.Int("keepAliveMinutes", KeepAliveMinutes);
    w.Str("language", Language);
    w.Int("cmdListWidth", CmdListWidth);
    w.Int("cmdAreaHeight", CmdAreaHeight);
    w.Int("winLeft", WinLeft);
    w.Int("winTop", WinTop);
    w.Int("winWidth", WinWidth);
    w.Int("winHeight", WinHeight);
    w.Bool("winMaximized", WinMaximized);
    w.Str("backupPassphrase", Obfuscate(BackupPassphrase));
    w.Close('}');
    text += "\r\n";
    return text;
}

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
    if (!WriteFileAtomic(FileName, text, 0600, error))
        throw TConfigWriteError(error);
}
