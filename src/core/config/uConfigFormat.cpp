// The settings file's format: the streaming reader, the tree reader (a backup's payload), the exact-layout writer
// and the JSON tree a backup carries. Members this version does not know are kept and written back in place.
#include "core/config/uAppConfig.h"
#include "core/config/uPlainJson.h"
#include "core/config/uSettingsTable.h"
#include "core/profile/uProfileFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Nesting beyond which a settings text is refused as unreadable. The file itself nests four levels (the object,
// the profile list, a profile, its keys); the rest is room for members a newer version may add, while a hostile
// file of a million brackets is stopped before it costs anything.
constexpr size_t MaxSettingsDepth = 64;

// The folders follow every setting.
int GroupsRow()
{
    return TopSettingsRow + static_cast<int>(SettingsTable().size());
}

// The top-level row of a known member (see TopSettingsRow), -1 for one this version does not know.
int TopRowOf(const std::string& AKey)
{
    if (AKey == "version")
        return 0;
    if (AKey == "connections")
        return 1;
    if (AKey == "commands")
        return 2;
    if (AKey == "groups")
        return GroupsRow();
    return -1;
}

// Unknown members that are a secret kept as the file had it are dropped once the setting has a value of its own.
TUnknownMembers TopWritable(const TAppConfig& A, const TUnknownMembers& AUnknown)
{
    TUnknownMembers out;
    for (const auto& m : AUnknown) {
        bool shadowed = false;
        for (const auto& def : SettingsTable())
            if (m.Name == def.Name && !SettingKeptAsUnknown(A, def, AUnknown))
                shadowed = true;
        if (!shadowed)
            out.push_back(m);
    }
    return out;
}

// The rows met so far in the object being read: a repeated member keeps the place of its first appearance, as in
// the JSON tree, so members kept unknown land where the tree reader puts them.
class TRowsSeen
{
public:
    void Clear() { std::fill(FSeen.begin(), FSeen.end(), false); }
    // ARow when it is met for the first time in the object, else ALast.
    int Place(int ALast, int ARow)
    {
        const auto at = static_cast<size_t>(ARow);
        if (at >= FSeen.size())
            FSeen.resize(at + 1, false);
        if (FSeen[at])
            return ALast;
        FSeen[at] = true;
        return ARow;
    }

private:
    std::vector<bool> FSeen;
};

} // namespace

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
    bool string(json::string_t& AVal)
    {
        // The parser's buffer and the holder trade places: a string member costs no value of its own.
        FString.get_ref<std::string&>().swap(AVal);
        return Value(FString);
    }
    bool binary(json::binary_t&) { return Value(TJson()); }
    bool start_object(std::size_t) { return Start(true); }
    bool start_array(std::size_t) { return Start(false); }
    bool end_object() { return End(); }
    bool end_array() { return End(); }
    bool key(json::string_t& AVal)
    {
        FKey.swap(AVal);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    TReadIssues Issues;

private:
    enum TPlace
    {
        plRoot,
        plTop,
        plConnList,
        plCmdList,
        plGroupList,
        plConn,
        plCmd,
        plGroup,
        plConnValues, // the array of a profile's list field
        plCmdValues,
        plGroupValues,
        plCapture, // inside an unknown member's value
        plSkip,
    };

    bool Value(const TJson& AValue)
    {
        switch (FStack.empty() ? plRoot : FStack.back()) {
        case plRoot:
            return false; // the top level is not an object
        case plTop:
            TopValue(AValue);
            return true;
        case plConn:
            ItemValue(*FConn, FConnLast, AValue);
            return true;
        case plCmd:
            ItemValue(*FCmd, FCmdLast, AValue);
            return true;
        case plGroup:
            ItemValue(*FGroup, FGroupLast, AValue);
            return true;
        case plConnValues:
            AddListElement(*FConn, FListRow, AValue);
            return true;
        case plCmdValues:
            AddListElement(*FCmd, FListRow, AValue);
            return true;
        case plGroupValues:
            AddListElement(*FGroup, FListRow, AValue);
            return true;
        case plCapture:
            Captured(AValue);
            return true;
        default:
            return true; // scalars inside lists of objects and skipped values are ignored
        }
    }

    void TopValue(const TJson& AValue)
    {
        if (ListMember() || FKey == "version") {
            FTopLast = FTopSeen.Place(FTopLast, TopRowOf(FKey));
            return;
        }
        const int row = SetSettingField(FConfig, FKey, AValue, Issues);
        if (row >= 0)
            FTopLast = FTopSeen.Place(FTopLast, TopSettingsRow + row);
        else
            KeepUnknown(FConfig.FUnknown, FTopLast, FKey, AValue.dump());
    }

    template <typename T> void ItemValue(T& AItem, int& ALast, const TJson& AValue)
    {
        const int row = SetField(AItem, FKey, AValue, Issues, ALast + 1);
        if (row >= 0)
            ALast = FItemSeen.Place(ALast, row);
        else
            KeepUnknown(AItem.Unknown, ALast, FKey, AValue.dump());
    }

    // Starts keeping the value of member FKey, an object or array this version does not know.
    bool StartCapture(bool AObject, TUnknownMembers& ATarget, int AAfter)
    {
        FCaptureTarget = &ATarget;
        FCaptureAfter = AAfter;
        FCaptureName = FKey;
        FCaptureKeys.clear();
        FCaptureStack.clear();
        FCaptureStack.push_back(AObject ? TJson::object() : TJson::array());
        FStack.push_back(plCapture);
        return true;
    }

    void Captured(TJson AValue)
    {
        TJson& parent = FCaptureStack.back();
        if (parent.is_array())
            parent.push_back(std::move(AValue));
        else
            parent[FKey] = std::move(AValue);
    }

    // Every item of every list starts with nothing seen, so its unknown members land where the tree reader puts them.
    template <typename T> bool StartItem(T* AItem, T*& ACurrent, int& ALast, TPlace AInside)
    {
        ACurrent = AItem;
        ResetFields(*AItem);
        ALast = -1;
        FItemSeen.Clear();
        FStack.push_back(AInside);
        return true;
    }

    template <typename T> bool StartInItem(bool AObject, T& AItem, int& ALast, TPlace AValues)
    {
        const int row = SetField(AItem, FKey, TJson(), Issues, ALast + 1);
        if (row < 0)
            return StartCapture(AObject, AItem.Unknown, ALast);
        ALast = FItemSeen.Place(ALast, row);
        if (!AObject && IsListField<T>(row)) {
            FListRow = row;
            FStack.push_back(AValues);
            return true;
        }
        FStack.push_back(plSkip);
        return true;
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
            if (ListMember()) {
                FTopLast = FTopSeen.Place(FTopLast, TopRowOf(FKey));
                if (!AObject) {
                    FStack.push_back(FKey == "connections" ? plConnList : FKey == "commands" ? plCmdList : plGroupList);
                    return true;
                }
                break;
            }
            if (FKey == "version") {
                FTopLast = FTopSeen.Place(FTopLast, 0);
                break;
            }
            if (const int row = SetSettingField(FConfig, FKey, TJson(), Issues); row >= 0) {
                FTopLast = FTopSeen.Place(FTopLast, TopSettingsRow + row);
                break;
            }
            return StartCapture(AObject, FConfig.FUnknown, FTopLast);
        case plConnList:
            if (AObject)
                return StartItem(FConfig.AddConnection(), FConn, FConnLast, plConn);
            break;
        case plCmdList:
            if (AObject)
                return StartItem(FConfig.AddCommand(), FCmd, FCmdLast, plCmd);
            break;
        case plGroupList:
            if (AObject)
                return StartItem(FConfig.AddGroup(), FGroup, FGroupLast, plGroup);
            break;
        case plGroup:
            return StartInItem(AObject, *FGroup, FGroupLast, plGroupValues);
        case plConn:
            return StartInItem(AObject, *FConn, FConnLast, plConnValues);
        case plCmd:
            return StartInItem(AObject, *FCmd, FCmdLast, plCmdValues);
        case plCapture:
            FCaptureKeys.push_back(FKey);
            FCaptureStack.push_back(AObject ? TJson::object() : TJson::array());
            FStack.push_back(plCapture);
            return true;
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
            FinishFields(*FConn);
        else if (place == plCmd)
            FinishFields(*FCmd);
        else if (place == plGroup)
            FinishFields(*FGroup);
        else if (place == plCapture) {
            TJson done = std::move(FCaptureStack.back());
            FCaptureStack.pop_back();
            if (FCaptureStack.empty()) {
                KeepUnknown(*FCaptureTarget, FCaptureAfter, FCaptureName, done.dump());
            } else {
                FKey = std::move(FCaptureKeys.back());
                FCaptureKeys.pop_back();
                Captured(std::move(done));
            }
        }
        return true;
    }

    // The lists follow the same "last member wins" rule as the settings: a repeated member starts them afresh.
    bool ListMember()
    {
        if (FKey == "connections")
            FConfig.ClearConnections();
        else if (FKey == "commands")
            FConfig.ClearCommands();
        else if (FKey == "groups")
            FConfig.ClearGroups();
        else
            return false;
        return true;
    }

    TAppConfig& FConfig;
    std::vector<TPlace> FStack;
    std::string FKey;
    // Holds each string member's value while it is applied.
    TJson FString = std::string();
    TSSHConnection* FConn = nullptr;
    TCommandItem* FCmd = nullptr;
    TGroup* FGroup = nullptr;
    // The row of the last known member read in the object being read: where an unknown member that follows goes.
    int FTopLast = -1;
    // The rows met so far at the top and in the current item.
    TRowsSeen FTopSeen, FItemSeen;
    int FConnLast = -1;
    int FCmdLast = -1;
    int FGroupLast = -1;
    int FListRow = -1;
    TUnknownMembers* FCaptureTarget = nullptr;
    int FCaptureAfter = -1;
    std::string FCaptureName;
    std::vector<TJson> FCaptureStack;
    std::vector<std::string> FCaptureKeys;
};

bool TAppConfig::LoadFromText(std::string_view AText)
{
    auto clear = [this] {
        ClearConnections();
        ClearCommands();
        ClearGroups();
        ResetSettings();
        FUnknown.clear();
        FBadSecret = false;
    };
    clear();
    std::optional<TConfigSaxReader> reader(std::in_place, *this);
    // The file as this program writes it is read by the plain scanner; anything else by the library from the start.
    TPlainScan scan = TPlainJsonScanner(AText).Scan(*reader);
    if (scan == psUnsure) {
        clear();
        reader.emplace(*this);
        scan = TJson::sax_parse(AText, &*reader) ? psDone : psStopped;
    }
    if (scan != psDone) {
        clear();
        return false;
    }
    FinishSettings(*this);
    FBadSecret = reader->Issues.BadSecret;
    return true;
}

void TAppConfig::LoadFromJson(const TJson* AJson)
{
    ClearConnections();
    ClearCommands();
    ClearGroups();
    ResetSettings();
    FUnknown.clear();
    FBadSecret = false;
    if (!AJson || !AJson->is_object())
        return;
    TReadIssues issues;
    int last = -1;
    for (auto it = AJson->begin(); it != AJson->end(); ++it) {
        const std::string& key = it.key();
        const TJson& value = it.value();
        if (key == "connections") {
            if (value.is_array()) {
                FConnections.reserve(value.size());
                for (const auto& e : value)
                    if (e.is_object())
                        ReadFields(*AddConnection(), e, issues);
            }
            last = 1;
        } else if (key == "commands") {
            if (value.is_array()) {
                FCommands.reserve(value.size());
                for (const auto& e : value)
                    if (e.is_object())
                        ReadFields(*AddCommand(), e, issues);
            }
            last = 2;
        } else if (key == "groups") {
            if (value.is_array())
                for (const auto& e : value)
                    if (e.is_object())
                        ReadFields(*AddGroup(), e, issues);
            last = GroupsRow();
        } else if (key == "version") {
            last = 0;
        } else if (const int row = SetSettingField(*this, key, value, issues); row >= 0) {
            last = TopSettingsRow + row;
        } else {
            KeepUnknown(FUnknown, last, key, value.dump());
        }
    }
    FinishSettings(*this);
    FBadSecret = issues.BadSecret;
}

TJson TAppConfig::ToJson() const
{
    const TUnknownMembers unknown = FUnknown.empty() ? TUnknownMembers() : TopWritable(*this, FUnknown);
    TJson j = TJson::object();
    AddUnknown(j, unknown, -1);
    j["version"] = 1;
    AddUnknown(j, unknown, 0);
    TJson conns = TJson::array();
    for (const auto& c : FConnections)
        conns.push_back(FieldsToJson(*c));
    j["connections"] = std::move(conns);
    AddUnknown(j, unknown, 1);
    TJson cmds = TJson::array();
    for (const auto& c : FCommands)
        cmds.push_back(FieldsToJson(*c));
    j["commands"] = std::move(cmds);
    AddUnknown(j, unknown, 2);
    const auto& settings = SettingsTable();
    for (size_t k = 0; k < settings.size(); ++k) {
        if (unknown.empty() || !SettingKeptAsUnknown(*this, settings[k], FUnknown))
            AddSettingJson(j, *this, settings[k]);
        AddUnknown(j, unknown, TopSettingsRow + static_cast<int>(k));
    }
    TJson groups = TJson::array();
    for (const auto& g : FGroups)
        groups.push_back(FieldsToJson(*g));
    j["groups"] = std::move(groups);
    AddUnknown(j, unknown, GroupsRow());
    return j;
}

std::string TAppConfig::ToText() const
{
    // Written straight from the model rather than through ToJson: the settings file is saved after every change.
    std::string text;
    text.reserve(1024 + FConnections.size() * 520 + FCommands.size() * 160 + FGroups.size() * 240);
    const TUnknownMembers unknown = FUnknown.empty() ? TUnknownMembers() : TopWritable(*this, FUnknown);
    TJsonLayoutWriter w(text);
    w.Open('{');
    WriteUnknown(w, unknown, -1);
    w.Int("version", 1);
    WriteUnknown(w, unknown, 0);
    w.Array("connections", FConnections, [&](const auto& C) { WriteFields(w, *C); });
    WriteUnknown(w, unknown, 1);
    w.Array("commands", FCommands, [&](const auto& C) { WriteFields(w, *C); });
    WriteUnknown(w, unknown, 2);
    const auto& settings = SettingsTable();
    for (size_t k = 0; k < settings.size(); ++k) {
        if (unknown.empty() || !SettingKeptAsUnknown(*this, settings[k], FUnknown))
            WriteSetting(w, *this, settings[k]);
        WriteUnknown(w, unknown, TopSettingsRow + static_cast<int>(k));
    }
    w.Array("groups", FGroups, [&](const auto& G) { WriteFields(w, *G); });
    WriteUnknown(w, unknown, GroupsRow());
    w.Close('}');
    text += "\r\n";
    return text;
}
