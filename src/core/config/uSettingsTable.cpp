/*
 * Describes each top-level setting of TAppConfig as one row: its JSON key, its kind, a pointer to
 * the member holding it, an integer default and range, a group and whether backups carry it.
 * Reading, range repair, comparison, copying, writing and backup copying all walk this one table,
 * so a new row takes part in each of them. Each row sets exactly one of its three member pointers,
 * and the helpers pick the field by testing Str, then Int, and fall through to Bool.
 */
#include "core/config/uSettingsTable.h"

#include <nlohmann/json.hpp>

namespace {

// Rows for string members; the secret kind is a string member too, and its integer default and
// range are left wide and unused.
constexpr TSettingDef StrSetting(const char* AName, std::string TAppConfig::*AMember, TSettingKind AKind = skString,
                                 bool ABackup = false)
{
    return {AName,
            AKind,
            AMember,
            nullptr,
            nullptr,
            0,
            std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max(),
            0,
            ABackup};
}

// Integer rows: a value read outside AMin..AMax is put back to ADefault by FinishSettings,
// together with every row sharing the same nonzero group.
constexpr TSettingDef IntSetting(const char* AName, int32_t TAppConfig::*AMember, int32_t ADefault = 0,
                                 int32_t AMin = std::numeric_limits<int32_t>::min(),
                                 int32_t AMax = std::numeric_limits<int32_t>::max(), int AGroup = 0,
                                 bool ABackup = false)
{
    return {AName, skInt, nullptr, AMember, nullptr, ADefault, AMin, AMax, AGroup, ABackup};
}

constexpr TSettingDef BoolSetting(const char* AName, bool TAppConfig::*AMember, bool ABackup = false)
{
    return {AName,
            skBool,
            nullptr,
            nullptr,
            AMember,
            0,
            std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max(),
            0,
            ABackup};
}

constexpr bool InBackup = true;

constexpr int32_t NoMax = std::numeric_limits<int32_t>::max();
constexpr int WinSizeGroup = 1; // a negative width or height makes both unknown

// Window geometry, the backup passphrase, the run history's limits and the terminal program belong to this device
// and do not travel: the history itself is never in a backup, how much of it a device keeps is a matter of that
// device's disk, and the terminals installed differ from one machine to the next.
const std::vector<TSettingDef> Settings = {
    StrSetting("activeConnectionId", &TAppConfig::ActiveConnectionId, skString, InBackup),
    StrSetting("lastCommandId", &TAppConfig::LastCommandId, skString, InBackup),
    BoolSetting("wordWrap", &TAppConfig::WordWrap, InBackup),
    IntSetting("keepAliveMinutes", &TAppConfig::KeepAliveMinutes, DefaultKeepAliveMinutes, MinKeepAliveMinutes,
               MaxKeepAliveMinutes, 0, InBackup),
    StrSetting("language", &TAppConfig::Language, skString, InBackup),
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
    StrSetting("terminalCommand", &TAppConfig::TerminalCommand),
};

} // namespace

const std::vector<TSettingDef>& SettingsTable()
{
    return Settings;
}

int SetSettingField(TAppConfig& A, const std::string& AKey, const TJson& AValue, TReadIssues& AIssues)
{
    // Linear search by key; returns the row index on a match, and -1 both for an unknown key and
    // for a secret that fails to decode, after setting BadSecret.
    for (size_t i = 0; i < Settings.size(); ++i) {
        const TSettingDef& def = Settings[i];
        if (AKey != def.Name)
            continue;
        switch (def.Kind) {
        case skString:
            A.*def.Str = StrOf(AValue);
            break;
        case skSecret:
            if (!Deobfuscate(StrOf(AValue), A.*def.Str)) {
                AIssues.BadSecret = true;
                return -1;
            }
            break;
        case skInt:
            // Passes the row's default to IntOf; the range is checked only later, in
            // FinishSettings, once every member has been read.
            A.*def.Int = IntOf(AValue, def.Default);
            break;
        case skBool:
            A.*def.Bool = BoolOf(AValue);
            break;
        }
        return static_cast<int>(i);
    }
    return -1;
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
        // Non-integer rows and integers within range are skipped. Example: winWidth read as -5 is
        // below its Min of 0, so winWidth and winHeight, which share group 1, both go back to
        // their default of 0.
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

bool SettingKeptAsUnknown(const TAppConfig& A, const TSettingDef& ADef, const TUnknownMembers& AUnknown)
{
    // True only for a secret row whose member is empty while AUnknown holds a member of the same
    // name.
    if (ADef.Kind != skSecret || !(A.*ADef.Str).empty())
        return false;
    for (const auto& m : AUnknown)
        if (m.Name == ADef.Name)
            return true;
    return false;
}

void WriteSetting(TJsonLayoutWriter& AWriter, const TAppConfig& A, const TSettingDef& ADef)
{
    if (ADef.Kind == skSecret)
        AWriter.Str(ADef.Name, Obfuscate(A.*ADef.Str));
    else if (ADef.Str)
        AWriter.Str(ADef.Name, A.*ADef.Str);
    else if (ADef.Int)
        AWriter.Int(ADef.Name, A.*ADef.Int);
    else
        AWriter.Bool(ADef.Name, A.*ADef.Bool);
}

void AddSettingJson(TJson& AObject, const TAppConfig& A, const TSettingDef& ADef)
{
    if (ADef.Kind == skSecret)
        AObject[ADef.Name] = Obfuscate(A.*ADef.Str);
    else if (ADef.Str)
        AObject[ADef.Name] = A.*ADef.Str;
    else if (ADef.Int)
        AObject[ADef.Name] = A.*ADef.Int;
    else
        AObject[ADef.Name] = A.*ADef.Bool;
}

void CopyBackupSettings(TAppConfig& ATo, const TAppConfig& AFrom)
{
    // Only rows marked InBackup are copied; the device-bound rows of ATo keep their values.
    for (const auto& def : Settings)
        if (def.Backup)
            CopySetting(ATo, AFrom, def);
}
