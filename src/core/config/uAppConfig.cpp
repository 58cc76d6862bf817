#include "core/config/uAppConfig.h"

#include "core/base/uAppInfo.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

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
    C.JumpHostId.clear();
    C.RunAsTyped = false;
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
    } else if (AKey == "jumpHostId")
        C.JumpHostId = StrOf(AValue);
    else if (AKey == "runAsTyped")
        C.RunAsTyped = BoolOf(AValue);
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

// The settings members after "version", "connections" and "commands", in the file's order. This table alone
// says how each is read, written, reset and checked: a new setting is one row.
enum TSettingKind
{
    skString,
    skInt,
    skBool,
    skSecret, // a string kept scrambled in the file
};

struct TSettingDef
{
    const char* Name;
    TSettingKind Kind;
    std::string TAppConfig::*Str = nullptr;
    int32_t TAppConfig::*Int = nullptr;
    bool TAppConfig::*Bool = nullptr;
    int32_t Default = 0;
    // A number outside Min .. Max takes its default; with a Group, every member of that group does.
    int32_t Min = std::numeric_limits<int32_t>::min();
    int32_t Max = std::numeric_limits<int32_t>::max();
    int Group = 0;
};

constexpr TSettingDef StrSetting(const char* AName, std::string TAppConfig::*AMember, TSettingKind AKind = skString)
{
    return {AName, AKind, AMember};
}

constexpr TSettingDef IntSetting(const char* AName, int32_t TAppConfig::*AMember, int32_t ADefault = 0,
                                 int32_t AMin = std::numeric_limits<int32_t>::min(),
                                 int32_t AMax = std::numeric_limits<int32_t>::max(), int AGroup = 0)
{
    return {AName, skInt, nullptr, AMember, nullptr, ADefault, AMin, AMax, AGroup};
}

constexpr TSettingDef BoolSetting(const char* AName, bool TAppConfig::*AMember)
{
    return {AName, skBool, nullptr, nullptr, AMember};
}

constexpr int32_t NoMax = std::numeric_limits<int32_t>::max();
constexpr int WinSizeGroup = 1; // a negative width or height makes both unknown

const TSettingDef Settings[] = {
    StrSetting("activeConnectionId", &TAppConfig::ActiveConnectionId),
    StrSetting("lastCommandId", &TAppConfig::LastCommandId),
    BoolSetting("wordWrap", &TAppConfig::WordWrap),
    IntSetting("keepAliveMinutes", &TAppConfig::KeepAliveMinutes, DefaultKeepAliveMinutes, MinKeepAliveMinutes,
               MaxKeepAliveMinutes),
    StrSetting("language", &TAppConfig::Language),
    IntSetting("cmdListWidth", &TAppConfig::CmdListWidth, 0, 0),
    IntSetting("cmdAreaHeight", &TAppConfig::CmdAreaHeight, 0, 0),
    IntSetting("winLeft", &TAppConfig::WinLeft),
    IntSetting("winTop", &TAppConfig::WinTop),
    IntSetting("winWidth", &TAppConfig::WinWidth, 0, 0, NoMax, WinSizeGroup),
    IntSetting("winHeight", &TAppConfig::WinHeight, 0, 0, NoMax, WinSizeGroup),
    BoolSetting("winMaximized", &TAppConfig::WinMaximized),
    StrSetting("backupPassphrase", &TAppConfig::BackupPassphrase, skSecret),
    IntSetting("historyDays", &TAppConfig::HistoryDays, DefaultHistoryDays, 0, MaxHistoryDays),
    IntSetting("historyMB", &TAppConfig::HistoryMB, DefaultHistoryMB, 0, MaxHistoryMB),
};

void SetSettingField(TAppConfig& A, const std::string& AKey, const TJson& AValue)
{
    for (const auto& def : Settings) {
        if (AKey != def.Name)
            continue;
        switch (def.Kind) {
        case skString:
            A.*def.Str = StrOf(AValue);
            break;
        case skSecret:
            A.*def.Str = Deobfuscate(StrOf(AValue));
            break;
        case skInt:
            A.*def.Int = IntOf(AValue, def.Default);
            break;
        case skBool:
            A.*def.Bool = BoolOf(AValue);
            break;
        }
        return;
    }
}

void ResetSetting(TAppConfig& A, const TSettingDef& ADef)
{
    if (ADef.Str)
        (A.*ADef.Str).clear();
    else if (ADef.Int)
        A.*ADef.Int = ADef.Default;
    else
        A.*ADef.Bool = false;
}

void FinishSettings(TAppConfig& A)
{
    for (const auto& def : Settings) {
        if (!def.Int || (A.*def.Int >= def.Min && A.*def.Int <= def.Max))
            continue;
        for (const auto& other : Settings)
            if (&other == &def || (def.Group != 0 && other.Group == def.Group))
                ResetSetting(A, other);
    }
}

bool SameSetting(const TAppConfig& A, const TAppConfig& B, const TSettingDef& ADef)
{
    if (ADef.Str)
        return A.*ADef.Str == B.*ADef.Str;
    if (ADef.Int)
        return A.*ADef.Int == B.*ADef.Int;
    return A.*ADef.Bool == B.*ADef.Bool;
}

void CopySetting(TAppConfig& ATo, const TAppConfig& AFrom, const TSettingDef& ADef)
{
    if (ADef.Str)
        ATo.*ADef.Str = AFrom.*ADef.Str;
    else if (ADef.Int)
        ATo.*ADef.Int = AFrom.*ADef.Int;
    else
        ATo.*ADef.Bool = AFrom.*ADef.Bool;
}

// Nesting beyond which a settings text is refused as unreadable. The file itself nests four levels (the object,
// the profile list, a profile, its keys); the rest is room for members a newer version may add, while a hostile
// file of a million brackets is stopped before it costs anything.
constexpr size_t MaxSettingsDepth = 64;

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
        if (FStack.size() >= MaxSettingsDepth)
            return false;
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

// The length of the valid UTF-8 sequence starting at AText[AAt] that is not ASCII, or 0 when the bytes there are
// not one (a stray byte, an overlong form, a surrogate, a truncated sequence).
size_t Utf8SequenceLength(const unsigned char* AText, size_t AAt, size_t ALength)
{
    const unsigned char c = AText[AAt];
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
    if (len == 0 || AAt + len > ALength)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((AText[AAt + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (AText[AAt + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

// AText with every byte that is not part of valid UTF-8 replaced by U+FFFD; AChanged tells whether there was one.
std::string ReplaceInvalidUtf8(std::string_view AText, bool& AChanged)
{
    AChanged = false;
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    std::string out;
    size_t i = 0;
    size_t copied = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len = Utf8SequenceLength(s, i, n);
        if (len > 0) {
            i += len;
            continue;
        }
        if (!AChanged) {
            out.reserve(n + 16);
            AChanged = true;
        }
        out.append(AText.substr(copied, i - copied));
        out += "\xEF\xBF\xBD";
        copied = ++i;
    }
    if (!AChanged)
        return std::string(AText);
    out.append(AText.substr(copied));
    return out;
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
        size_t len = Utf8SequenceLength(s, i, n);
        if (len > 0) {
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
    W.Str("jumpHostId", C.JumpHostId);
    // Only when set, so files of profiles that never use it keep their layout.
    if (C.RunAsTyped)
        W.Bool("runAsTyped", true);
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

std::string FreeName(const std::string& ABase)
{
    if (!FileExists(ABase))
        return ABase;
    for (int i = 1;; ++i) {
        std::string candidate = ABase + "." + std::to_string(i);
        if (!FileExists(candidate))
            return candidate;
    }
}

// ---- Reading, locking and merging the settings file

// The stamp of the file version AStat describes.
TAppConfig::TFileStamp StampOfStat(const struct stat& AStat)
{
    return {true,
            static_cast<uint64_t>(AStat.st_dev),
            static_cast<uint64_t>(AStat.st_ino),
            static_cast<int64_t>(AStat.st_size),
            static_cast<int64_t>(AStat.st_mtim.tv_sec),
            static_cast<int64_t>(AStat.st_mtim.tv_nsec)};
}

bool StampOf(const std::string& APath, TAppConfig::TFileStamp& AStamp)
{
    struct stat st
    {
    };
    if (::stat(APath.c_str(), &st) != 0)
        return false;
    AStamp = StampOfStat(st);
    return true;
}

// Reads the whole settings file with the stamp of the version read. A missing file is no error (AExists false);
// any other failure gives the system's reason in AError.
bool ReadSettingsFile(const std::string& APath, std::string& AText, bool& AExists, TAppConfig::TFileStamp& AStamp,
                      std::string& AError)
{
    AText.clear();
    AExists = true;
    AStamp = {};
    int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            AExists = false;
            return true;
        }
        AError = std::strerror(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0)
        AStamp = StampOfStat(st);
    if (AStamp.Known && st.st_size > 0)
        AText.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            AError = std::strerror(errno);
            ::close(fd);
            AText.clear();
            AStamp = {};
            return false;
        }
        AText.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The file a chain of symbolic links ends at (APath itself when it is no link); relative links count from
// the folder of the link.
std::string LinkTarget(const std::string& APath)
{
    std::string path = APath;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buf(4096);
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0)
            return path;
        std::string link(buf.data(), static_cast<size_t>(n));
        if (link.front() == '/') {
            path = link;
        } else {
            auto slash = path.rfind('/');
            path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
        }
    }
    return path;
}

// An exclusive flock on a lock file, held for its lifetime. Threads and processes alike wait for each other,
// since each holder opens the file itself. When the lock file cannot be made (a read-only folder) nothing is
// locked: the write that follows fails there too and says why.
class TFileLock
{
public:
    explicit TFileLock(const std::string& APath) : FFd(::open(APath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        while (FFd >= 0 && ::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~TFileLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FFd;
};

// Equal as the settings file keeps them: a secret whose save flag is off is not compared.
bool SameSaved(const TSSHConnection& A, const TSSHConnection& B)
{
    return A.Id == B.Id && A.Name == B.Name && A.Host == B.Host && A.Port == B.Port && A.User == B.User &&
           A.Auth == B.Auth && A.SavePassword == B.SavePassword && (!A.SavePassword || A.Password == B.Password) &&
           A.PrivateKey == B.PrivateKey && A.SavePassphrase == B.SavePassphrase &&
           (!A.SavePassphrase || A.Passphrase == B.Passphrase) && A.Trusts == B.Trusts &&
           A.JumpHostId == B.JumpHostId && A.RunAsTyped == B.RunAsTyped;
}

bool SameSaved(const TCommandItem& A, const TCommandItem& B)
{
    return A.Id == B.Id && A.Name == B.Name && A.Command == B.Command;
}

// A profile this program did not change takes the version on disk, keeping a secret typed for this run only.
TSSHConnection TakeTheirs(const TSSHConnection& AMine, const TSSHConnection& ATheirs)
{
    TSSHConnection result = ATheirs;
    if (!result.SavePassword)
        result.Password = AMine.Password;
    if (!result.SavePassphrase)
        result.Passphrase = AMine.Passphrase;
    return result;
}

TCommandItem TakeTheirs(const TCommandItem&, const TCommandItem& ATheirs)
{
    return ATheirs;
}

// A profile this program changed keeps its version, plus the host keys trusted elsewhere meanwhile.
TSSHConnection KeepMine(const TSSHConnection& AMine, const TSSHConnection& ABase, const TSSHConnection* ATheirs)
{
    TSSHConnection result = AMine;
    if (ATheirs)
        for (const auto& key : ATheirs->Trusts)
            if (!ABase.Trusts.Contains(key))
                result.Trusts.Add(key);
    return result;
}

TCommandItem KeepMine(const TCommandItem& AMine, const TCommandItem&, const TCommandItem*)
{
    return AMine;
}

template <typename T> using TItems = std::vector<std::unique_ptr<T>>;

// Items are matched by id and by how many items before them carry the same id, so a file with repeated ids
// (a hand edit) still merges item by item.
template <typename T> std::vector<std::string> KeysOf(const TItems<T>& AItems)
{
    std::unordered_map<std::string, int> seen;
    std::vector<std::string> keys;
    keys.reserve(AItems.size());
    for (const auto& item : AItems)
        keys.push_back(item->Id + '\n' + std::to_string(seen[item->Id]++));
    return keys;
}

template <typename T> std::unordered_map<std::string, const T*> IndexOf(const TItems<T>& AItems)
{
    std::unordered_map<std::string, const T*> index;
    const auto keys = KeysOf(AItems);
    for (size_t i = 0; i < AItems.size(); ++i)
        index.emplace(keys[i], AItems[i].get());
    return index;
}

// Three-way merge of one list: this program's items in their order (added, changed or left as they were on
// disk, or gone when deleted there), then the items added elsewhere; what this program deleted stays deleted.
template <typename T> TItems<T> MergeItems(const TItems<T>& AMine, const TItems<T>& ABase, const TItems<T>& ATheirs)
{
    const auto mineKeys = KeysOf(AMine);
    const auto base = IndexOf(ABase);
    const auto theirs = IndexOf(ATheirs);
    TItems<T> merged;
    merged.reserve(AMine.size() + ATheirs.size());
    for (size_t i = 0; i < AMine.size(); ++i) {
        const T& mine = *AMine[i];
        auto b = base.find(mineKeys[i]);
        auto t = theirs.find(mineKeys[i]);
        const T* their = t == theirs.end() ? nullptr : t->second;
        if (b == base.end())
            merged.push_back(std::make_unique<T>(mine)); // added here
        else if (!SameSaved(mine, *b->second))
            merged.push_back(std::make_unique<T>(KeepMine(mine, *b->second, their))); // changed here
        else if (their)
            merged.push_back(std::make_unique<T>(TakeTheirs(mine, *their))); // as on disk now
        // else: unchanged here and deleted elsewhere
    }
    const std::unordered_set<std::string> mineSet(mineKeys.begin(), mineKeys.end());
    const auto theirKeys = KeysOf(ATheirs);
    for (size_t i = 0; i < ATheirs.size(); ++i)
        if (base.count(theirKeys[i]) == 0 && mineSet.count(theirKeys[i]) == 0)
            merged.push_back(std::make_unique<T>(*ATheirs[i])); // added elsewhere
    return merged;
}

// Makes AMerged the list AItems, reusing the objects of items that stay so pointers callers hold remain valid.
template <typename T> void TakeItems(TItems<T>& AItems, TItems<T>& AMerged)
{
    const auto keys = KeysOf(AItems);
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < keys.size(); ++i)
        at.emplace(keys[i], i);
    const auto mergedKeys = KeysOf(AMerged);
    TItems<T> result;
    result.reserve(AMerged.size());
    for (size_t i = 0; i < AMerged.size(); ++i) {
        auto it = at.find(mergedKeys[i]);
        if (it != at.end() && AItems[it->second]) {
            *AItems[it->second] = *AMerged[i];
            result.push_back(std::move(AItems[it->second]));
        } else {
            result.push_back(std::move(AMerged[i]));
        }
    }
    AItems = std::move(result);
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

    // A settings file already there keeps its folder, even one that is read-only or full now: moving on would
    // start from empty settings and write them somewhere else. Without a file, the folder must take one.
    GConfigFilePath.clear();
    for (const auto& dir : candidates) {
        struct stat st
        {
        };
        if (!dir.empty() && (::lstat(PathJoin(dir, CONFIG_FILE_NAME).c_str(), &st) == 0 || ProbeWritable(dir))) {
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
    thread_local unsigned generation = 0;
    // A forked child starts with a copy of the pool: it must not hand out its parent's next ids.
    static std::atomic<unsigned> forks{0};
    static const bool watched = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }) == 0;
    (void)watched;
    if (generation != forks.load(std::memory_order_relaxed)) {
        generation = forks.load(std::memory_order_relaxed);
        used = sizeof pool;
    }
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
    j["jumpHostId"] = JumpHostId;
    if (RunAsTyped)
        j["runAsTyped"] = true;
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

bool TAppConfig::JumpChain(const TSSHConnection& AConn, std::vector<const TSSHConnection*>& AChain,
                           std::string& AError) const
{
    AChain.clear();
    AError.clear();
    const TSSHConnection* hop = &AConn;
    for (;;) {
        for (const TSSHConnection* seen : AChain)
            if (seen->Id == hop->Id) {
                std::string path;
                for (const TSSHConnection* passed : AChain)
                    path += HopName(*passed) + " -> ";
                path += HopName(*hop);
                AError = StrFormat(SJumpLoop, HopName(AConn).c_str(), path.c_str());
                AChain.clear();
                return false;
            }
        AChain.push_back(hop);
        if (hop->JumpHostId.empty())
            break;
        const TSSHConnection* next = FindConnection(hop->JumpHostId);
        if (!next) {
            AError = StrFormat(SJumpHostMissing, HopName(*hop).c_str());
            AChain.clear();
            return false;
        }
        hop = next;
    }
    std::reverse(AChain.begin(), AChain.end());
    return true;
}

std::string HopName(const TSSHConnection& AConn)
{
    return AConn.Name.empty() ? AConn.Host : AConn.Name;
}

void TAppConfig::ResetSettings()
{
    for (const auto& def : Settings)
        ResetSetting(*this, def);
}

void TAppConfig::Load()
{
    ClearConnections();
    ClearCommands();
    ResetSettings();
    FLoadNotice.clear();
    FBaseText.clear();
    FStamp = TFileStamp{};
    if (FileName.empty())
        return;

    std::string text, error;
    bool exists = true;
    TFileStamp stamp;
    if (!ReadSettingsFile(FileName, text, exists, stamp, error)) {
        FLoadNotice = StrFormat(SConfigCannotRead, FileName.c_str(), error.c_str());
        return;
    }
    if (!exists) {
        FStamp = stamp;
        return;
    }
    bool replaced = false;
    std::string usable = ReplaceInvalidUtf8(text, replaced);
    if (!usable.empty() && !LoadFromText(usable))
        return; // the first save keeps the file aside: its stamp stays unknown, so the save reads it again
    if (replaced)
        FLoadNotice = StrFormat(SConfigNotUtf8, FileName.c_str(), FreeName(FileName + CONFIG_BROKEN_SUFFIX).c_str());
    else
        FStamp = stamp;
    FBaseText = std::move(usable);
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
    for (const auto& def : Settings) {
        if (def.Kind == skSecret)
            j[def.Name] = Obfuscate(this->*def.Str);
        else if (def.Str)
            j[def.Name] = this->*def.Str;
        else if (def.Int)
            j[def.Name] = this->*def.Int;
        else
            j[def.Name] = this->*def.Bool;
    }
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
    for (const auto& def : Settings) {
        if (def.Kind == skSecret)
            w.Str(def.Name, Obfuscate(this->*def.Str));
        else if (def.Str)
            w.Str(def.Name, this->*def.Str);
        else if (def.Int)
            w.Int(def.Name, this->*def.Int);
        else
            w.Bool(def.Name, this->*def.Bool);
    }
    w.Close('}');
    text += "\r\n";
    return text;
}

bool TAppConfig::Save(std::string& AError)
{
    AError.clear();
    if (FileName.empty())
        return true;
    // Written where a link points, so the link stays; the lock sits beside the file that is replaced.
    const std::string target = LinkTarget(FileName);
    TFileLock lock(target + CONFIG_LOCK_SUFFIX);

    std::string text;
    bool exists = true;
    TFileStamp stamp;
    std::unique_ptr<TAppConfig> theirs;
    if (!FStamp.Known || !StampOf(target, stamp) || !(stamp == FStamp)) {
        if (!ReadSettingsFile(target, text, exists, stamp, AError)) {
            AError = StrFormat(SConfigCannotRead, FileName.c_str(), AError.c_str());
            return false;
        }
        bool replaced = false;
        const std::string usable = exists ? ReplaceInvalidUtf8(text, replaced) : std::string();
        theirs.reset(new TAppConfig(TNoResolve{}));
        const bool parsed = usable.empty() || theirs->LoadFromText(usable);
        // What another program wrote and this one cannot read is kept as it was before it is replaced.
        if (exists && !text.empty() && (replaced || !parsed)) {
            const std::string aside = FreeName(FileName + CONFIG_BROKEN_SUFFIX);
            std::string error;
            if (!WriteFileAtomic(aside, text, 0600, error)) {
                AError = StrFormat(SConfigCannotKeepAside, FileName.c_str(), aside.c_str(), error.c_str());
                return false;
            }
        }
        // Nothing on disk, or nothing readable: nothing changed elsewhere that could be kept.
        if (!exists || !parsed || usable.empty())
            theirs.reset();
    }

    // Without a version on disk that differs from the one loaded, this program's state is the result as it is.
    std::unique_ptr<TAppConfig> merged = theirs ? MergedWith(*theirs) : nullptr;
    std::string written = (merged ? *merged : *this).ToText();
    if (!WriteFileAtomic(target, written, 0600, AError))
        return false;
    if (merged)
        TakeMerged(*merged);
    FBaseText = std::move(written);
    FStamp = StampOf(target, stamp) ? stamp : TFileStamp{};
    return true;
}

std::unique_ptr<TAppConfig> TAppConfig::Snapshot() const
{
    std::unique_ptr<TAppConfig> copy(new TAppConfig(TNoResolve{}));
    copy->CopyFrom(*this);
    return copy;
}

void TAppConfig::RestoreSnapshot(const TAppConfig& ASnapshot)
{
    CopyFrom(ASnapshot);
}

void TAppConfig::CopyFrom(const TAppConfig& ASource)
{
    if (&ASource == this)
        return;
    FConnections.clear();
    for (const auto& c : ASource.FConnections)
        FConnections.push_back(std::make_unique<TSSHConnection>(*c));
    FCommands.clear();
    for (const auto& c : ASource.FCommands)
        FCommands.push_back(std::make_unique<TCommandItem>(*c));
    for (const auto& def : Settings)
        CopySetting(*this, ASource, def);
    FileName = ASource.FileName;
    FBaseText = ASource.FBaseText;
    FStamp = ASource.FStamp;
    FLoadNotice = ASource.FLoadNotice;
}

std::unique_ptr<TAppConfig> TAppConfig::MergedWith(const TAppConfig& ATheirs) const
{
    // Never loaded: everything here was added here, everything on disk elsewhere.
    TAppConfig base{TNoResolve{}};
    if (!FBaseText.empty())
        (void)base.LoadFromText(FBaseText);
    std::unique_ptr<TAppConfig> merged(new TAppConfig(TNoResolve{}));
    merged->FConnections = MergeItems(FConnections, base.FConnections, ATheirs.FConnections);
    merged->FCommands = MergeItems(FCommands, base.FCommands, ATheirs.FCommands);
    for (const auto& def : Settings)
        CopySetting(*merged, SameSetting(*this, base, def) ? ATheirs : *this, def);
    return merged;
}

void TAppConfig::TakeMerged(TAppConfig& AMerged)
{
    TakeItems(FConnections, AMerged.FConnections);
    TakeItems(FCommands, AMerged.FCommands);
    for (const auto& def : Settings)
        CopySetting(*this, AMerged, def);
}
