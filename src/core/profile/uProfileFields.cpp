/*
 * Drives reading, writing, comparing and merging of profiles, folders and commands from one table
 * per type. Each row names a JSON member, its kind and a member pointer into the item. ReadFields
 * resets an item and walks the JSON object, setting matching rows and keeping unrecognised members
 * in Unknown together with the row they followed. FinishFields then fills a missing id and resets
 * out-of-range integers. WriteFields and FieldsToJson walk the same table in order and put kept
 * unknown members back after their row, so unknown data survives a round trip.
 */
#include "core/profile/uProfileFields.h"

#include "core/profile/uIds.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using TConnField = TFieldDef<TSSHConnection>;
using TCmdField = TFieldDef<TCommandItem>;

// The members of a profile in the file's order.
const std::vector<TConnField> ConnectionTable = {
    {.Name = "id", .Kind = fkString, .Str = &TSSHConnection::Id, .IsId = true},
    {.Name = "name", .Kind = fkString, .Str = &TSSHConnection::Name},
    {.Name = "host", .Kind = fkString, .Str = &TSSHConnection::Host},
    // 0: not set, the folder's port (else 22) applies.
    {.Name = "port", .Kind = fkInt, .Int = &TSSHConnection::Port, .Default = DefaultSSHPort, .Min = 0, .Max = 65535},
    {.Name = "user", .Kind = fkString, .Str = &TSSHConnection::User},
    {.Name = "auth", .Kind = fkAuth, .Auth = &TSSHConnection::Auth},
    {.Name = "savePassword", .Kind = fkBool, .Bool = &TSSHConnection::SavePassword},
    {.Name = "password", .Kind = fkSecret, .Str = &TSSHConnection::Password, .Bool = &TSSHConnection::SavePassword},
    {.Name = "privateKey", .Kind = fkString, .Str = &TSSHConnection::PrivateKey},
    {.Name = "savePassphrase", .Kind = fkBool, .Bool = &TSSHConnection::SavePassphrase},
    {.Name = "passphrase",
     .Kind = fkSecret,
     .Str = &TSSHConnection::Passphrase,
     .Bool = &TSSHConnection::SavePassphrase},
    {.Name = "trusts", .Kind = fkTrusts, .Trusts = &TSSHConnection::Trusts},
    {.Name = "jumpHostId", .Kind = fkString, .Str = &TSSHConnection::JumpHostId},
    {.Name = "groupId", .Kind = fkString, .Str = &TSSHConnection::GroupId},
    {.Name = "tags", .Kind = fkStrings, .Strings = &TSSHConnection::Tags},
    {.Name = "runAsTyped", .Kind = fkBool, .Bool = &TSSHConnection::RunAsTyped, .OnlyWhenTrue = true},
};

// The members of a folder in the file's order.
const std::vector<TFieldDef<TGroup>> GroupTable = {
    {.Name = "id", .Kind = fkString, .Str = &TGroup::Id, .IsId = true},
    {.Name = "name", .Kind = fkString, .Str = &TGroup::Name},
    {.Name = "parentId", .Kind = fkString, .Str = &TGroup::ParentId},
    {.Name = "user", .Kind = fkString, .Str = &TGroup::User},
    {.Name = "port", .Kind = fkInt, .Int = &TGroup::Port, .Default = 0, .Min = 0, .Max = 65535},
    {.Name = "privateKey", .Kind = fkString, .Str = &TGroup::PrivateKey},
    {.Name = "jumpHostId", .Kind = fkString, .Str = &TGroup::JumpHostId},
    {.Name = "tags", .Kind = fkStrings, .Strings = &TGroup::Tags},
};

// Commands hold only string rows; the id row gets a fresh NewId when the file has none.
const std::vector<TCmdField> CommandTable = {
    {.Name = "id", .Kind = fkString, .Str = &TCommandItem::Id, .IsId = true},
    {.Name = "name", .Kind = fkString, .Str = &TCommandItem::Name},
    {.Name = "command", .Kind = fkString, .Str = &TCommandItem::Command},
};

// Unknown methods (a file from a newer version) fall back to the password, which asks nothing of the user.
TAuthKind AuthOf(int32_t AValue)
{
    // For example, 2 stays akAgent, while 3 or -1 becomes akPassword.
    switch (AValue) {
    case akKey:
        return akKey;
    case akAgent:
        return akAgent;
    default:
        return akPassword;
    }
}

template <typename T> bool SecretSaved(const T& AItem, const TFieldDef<T>& ADef)
{
    // A row without a flag member is always saved. Otherwise its paired flag decides, so the
    // password is written only when SavePassword is true.
    return !ADef.Bool || AItem.*ADef.Bool;
}

// A secret left empty because the file's value could not be read stays in the file as it was.
template <typename T> bool KeptAsUnknown(const T& AItem, const TFieldDef<T>& ADef)
{
    if (ADef.Kind != fkSecret || !(AItem.*ADef.Str).empty())
        return false;
    for (const auto& m : AItem.Unknown)
        if (m.Name == ADef.Name)
            return true;
    return false;
}

} // namespace

const std::vector<TFieldDef<TSSHConnection>>& ConnectionFields()
{
    return ConnectionTable;
}

const std::vector<TFieldDef<TCommandItem>>& CommandFields()
{
    return CommandTable;
}

const std::vector<TFieldDef<TGroup>>& GroupFields()
{
    return GroupTable;
}

int32_t IntOf(const TJson& AValue, int32_t ADefault)
{
    // Clamps any JSON number into int32 instead of failing: 5e9 gives the int32 maximum, -5e9 the
    // minimum, 2.5 gives 2 and 3.5 gives 4. Non-numbers give ADefault. Row ranges are enforced
    // later by FinishFields.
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
    // The int32 limits are exact as doubles, so 2147483647.0 maps to hi without overflowing the
    // cast.
    return d >= hi ? hi : (d <= lo ? lo : static_cast<int32_t>(d));
}

const std::string& StrOf(const TJson& AValue)
{
    // A non-string value yields a reference to a static empty string that lives as long as the
    // program, so the returned reference never dangles.
    static const std::string none;
    return AValue.is_string() ? AValue.get_ref<const std::string&>() : none;
}

bool BoolOf(const TJson& AValue)
{
    // Only JSON true counts; 1 or "true" read as false.
    return AValue.is_boolean() && AValue.get<bool>();
}

template <typename T> void ResetFields(T& AItem)
{
    // Before reading, every table field goes back to its value for an absent member, so a member
    // missing from the file cannot keep an earlier value. Ints take their Default (22 for a
    // profile's port, 0 for a folder's), flags become false and auth becomes akPassword.
    for (const auto& def : FieldsOf<T>()) {
        switch (def.Kind) {
        case fkString:
        case fkSecret:
            (AItem.*def.Str).clear();
            break;
        case fkInt:
            AItem.*def.Int = def.Default;
            break;
        case fkBool:
            AItem.*def.Bool = false;
            break;
        case fkAuth:
            AItem.*def.Auth = akPassword;
            break;
        case fkTrusts:
            (AItem.*def.Trusts).Clear();
            break;
        case fkStrings:
            (AItem.*def.Strings).clear();
            break;
        }
    }
    AItem.Unknown.clear();
}

template <typename T> bool IsListField(int ARow)
{
    // ARow must be a row index that FieldRow or SetField returned; it is used without a check.
    const auto& def = FieldsOf<T>()[static_cast<size_t>(ARow)];
    return def.Kind == fkTrusts || def.Kind == fkStrings;
}

template <typename T> void AddListElement(T& AItem, int ARow, const TJson& AValue)
{
    const auto& def = FieldsOf<T>()[static_cast<size_t>(ARow)];
    // A trust entry also accepts a number as its JSON text (42 becomes "42"), and other kinds are
    // ignored. Tags accept only strings. Add drops empty and case-duplicate fingerprints, while
    // tags keep duplicates.
    if (def.Kind == fkTrusts) {
        if (AValue.is_string())
            (AItem.*def.Trusts).Add(AValue.template get_ref<const std::string&>());
        else if (AValue.is_number())
            (AItem.*def.Trusts).Add(AValue.dump());
    } else if (def.Kind == fkStrings && AValue.is_string()) {
        (AItem.*def.Strings).push_back(AValue.template get_ref<const std::string&>());
    }
}

template <typename T> int FieldRow(const std::string& AName, int AFrom)
{
    const auto& fields = FieldsOf<T>();
    const size_t count = fields.size();
    // The search starts at AFrom and wraps around. When members arrive in table order, the next
    // one is found on the first try: after "user" (row 4), the search for "auth" starts at row 5.
    // A negative AFrom starts at row 0.
    const size_t from = AFrom > 0 ? static_cast<size_t>(AFrom) : 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = (from + k) % count;
        if (AName == fields[i].Name)
            return static_cast<int>(i);
    }
    return -1;
}

template <typename T>
int SetField(T& AItem, const std::string& AName, const TJson& AValue, TReadIssues& AIssues, int AFrom)
{
    // Returns -1 for a name not in the table, and for a secret that cannot be unscrambled. The
    // caller then keeps the member raw in Unknown.
    const int row = FieldRow<T>(AName, AFrom);
    if (row < 0)
        return -1;
    const auto& def = FieldsOf<T>()[static_cast<size_t>(row)];
    switch (def.Kind) {
    case fkString:
        AItem.*def.Str = StrOf(AValue);
        break;
    case fkSecret:
        if (!Deobfuscate(StrOf(AValue), AItem.*def.Str)) {
            AIssues.BadSecret = true;
            return -1;
        }
        break;
    case fkInt:
        AItem.*def.Int = IntOf(AValue, def.Default);
        break;
    case fkBool:
        AItem.*def.Bool = BoolOf(AValue);
        break;
    case fkAuth:
        // A non-numeric auth value falls back to akPassword through IntOf's default.
        AItem.*def.Auth = AuthOf(IntOf(AValue, akPassword));
        break;
    case fkTrusts:
    case fkStrings:
        // A list member replaces any earlier list value rather than adding to it. A value that is
        // not an array leaves the list empty.
        if (def.Kind == fkTrusts)
            (AItem.*def.Trusts).Clear();
        else
            (AItem.*def.Strings).clear();
        if (AValue.is_array())
            for (const auto& e : AValue)
                AddListElement(AItem, row, e);
        break;
    }
    return row;
}

template <typename T> void FinishFields(T& AItem)
{
    for (const auto& def : FieldsOf<T>()) {
        // Runs after all members are read. An item without an id, or with an empty one, gets a
        // fresh id, so every loaded item has one. An int outside Min..Max returns to Default, so
        // port 70000 or -1 becomes 22 for a profile and 0 for a folder.
        if (def.IsId && (AItem.*def.Str).empty())
            AItem.*def.Str = NewId();
        else if (def.Kind == fkInt && (AItem.*def.Int < def.Min || AItem.*def.Int > def.Max))
            AItem.*def.Int = def.Default;
    }
}

void KeepUnknown(TUnknownMembers& AUnknown, int AAfter, const std::string& AName, std::string AJson)
{
    // A repeated member keeps the place of its first appearance and takes the last value, as a JSON object does.
    for (auto& m : AUnknown)
        if (m.Name == AName) {
            m.Json = std::move(AJson);
            return;
        }
    AUnknown.push_back({AAfter, AName, std::move(AJson)});
}

template <typename T> void ReadFields(T& AItem, const TJson& AJson, TReadIssues& AIssues)
{
    ResetFields(AItem);
    // last is the row of the most recently recognised member, -1 before any. It starts the next
    // FieldRow search and records where each unknown member sits. For example, "color" read right
    // after "id" is kept with After 0 and written back after the id.
    int last = -1;
    if (AJson.is_object())
        for (auto it = AJson.begin(); it != AJson.end(); ++it) {
            const int row = SetField(AItem, it.key(), it.value(), AIssues, last + 1);
            if (row < 0)
                KeepUnknown(AItem.Unknown, last, it.key(), it.value().dump());
            else
                last = row;
        }
    FinishFields(AItem);
}

void WriteUnknown(TJsonLayoutWriter& AWriter, const TUnknownMembers& AUnknown, int ARow)
{
    // Parsing without exceptions turns text that fails to parse into a discarded value instead of
    // throwing.
    for (const auto& m : AUnknown)
        if (m.After == ARow)
            AWriter.Value(m.Name, TJson::parse(m.Json, nullptr, false));
}

void AddUnknown(TJson& AObject, const TUnknownMembers& AUnknown, int ARow)
{
    // An unknown member never replaces a member already in the object.
    for (const auto& m : AUnknown)
        if (m.After == ARow && !AObject.contains(m.Name))
            AObject[m.Name] = TJson::parse(m.Json, nullptr, false);
}

// A member whose name the table knows is written from the field, unless the field kept the file's value.
template <typename T> bool WritesKnown(const T& AItem, const TFieldDef<T>& ADef)
{
    return !KeptAsUnknown(AItem, ADef);
}

template <typename T> TUnknownMembers Writable(const T& AItem)
{
    // Unknown members named like a field are a secret kept as the file had it; once the field has a value of its
    // own, the kept one is dropped.
    TUnknownMembers out;
    // For example, a password the file held in an unreadable form leaves the field empty; its kept
    // member is not shadowed and is written back raw. Once the user sets a password, WritesKnown
    // is true and the kept member is dropped.
    for (const auto& m : AItem.Unknown) {
        bool shadowed = false;
        for (const auto& def : FieldsOf<T>())
            if (m.Name == def.Name && WritesKnown(AItem, def))
                shadowed = true;
        if (!shadowed)
            out.push_back(m);
    }
    return out;
}

template <typename T> void WriteFields(TJsonLayoutWriter& AWriter, const T& AItem)
{
    const auto& fields = FieldsOf<T>();
    // Writable runs only when there are unknown members. With none, every row is written from its
    // field and no unknown members are placed.
    const TUnknownMembers unknown = AItem.Unknown.empty() ? TUnknownMembers() : Writable(AItem);
    AWriter.Open('{');
    WriteUnknown(AWriter, unknown, -1);
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& def = fields[i];
        // A kept secret was recorded with the row read before it, so it is already written in its
        // place. Skipping the field here avoids writing the member twice; only the members
        // recorded after this row follow.
        if (!unknown.empty() && !WritesKnown(AItem, def)) {
            WriteUnknown(AWriter, unknown, static_cast<int>(i));
            continue;
        }
        switch (def.Kind) {
        case fkString:
            AWriter.Str(def.Name, AItem.*def.Str);
            break;
        case fkSecret:
            // An unsaved secret is written as an empty string, so the member stays present in the
            // file.
            AWriter.Str(def.Name, SecretSaved(AItem, def) ? Obfuscate(AItem.*def.Str) : std::string());
            break;
        case fkInt:
            AWriter.Int(def.Name, AItem.*def.Int);
            break;
        case fkBool:
            // An OnlyWhenTrue row is left out while false, so runAsTyped appears only for profiles
            // that set it.
            if (!def.OnlyWhenTrue || AItem.*def.Bool)
                AWriter.Bool(def.Name, AItem.*def.Bool);
            break;
        case fkAuth:
            AWriter.Int(def.Name, static_cast<int32_t>(AItem.*def.Auth));
            break;
        case fkTrusts:
            AWriter.Array(def.Name, AItem.*def.Trusts,
                          [&](const std::string& AText) { AppendJsonString(AWriter.Out(), AText); });
            break;
        case fkStrings:
            AWriter.Array(def.Name, AItem.*def.Strings,
                          [&](const std::string& AText) { AppendJsonString(AWriter.Out(), AText); });
            break;
        }
        // Unknown members recorded after this row follow it, keeping their place from the file.
        if (!unknown.empty())
            WriteUnknown(AWriter, unknown, static_cast<int>(i));
    }
    AWriter.Close('}');
}

template <typename T> TJson FieldsToJson(const T& AItem)
{
    const auto& fields = FieldsOf<T>();
    const TUnknownMembers unknown = AItem.Unknown.empty() ? TUnknownMembers() : Writable(AItem);
    TJson j = TJson::object();
    // Mirrors WriteFields but builds a TJson value; the order of members in j depends on TJson's
    // object type, not on the order of these calls.
    AddUnknown(j, unknown, -1);
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& def = fields[i];
        if (!unknown.empty() && !WritesKnown(AItem, def)) {
            AddUnknown(j, unknown, static_cast<int>(i));
            continue;
        }
        switch (def.Kind) {
        case fkString:
            j[def.Name] = AItem.*def.Str;
            break;
        case fkSecret:
            j[def.Name] = SecretSaved(AItem, def) ? Obfuscate(AItem.*def.Str) : std::string();
            break;
        case fkInt:
            j[def.Name] = AItem.*def.Int;
            break;
        case fkBool:
            if (!def.OnlyWhenTrue || AItem.*def.Bool)
                j[def.Name] = AItem.*def.Bool;
            break;
        case fkAuth:
            j[def.Name] = static_cast<int32_t>(AItem.*def.Auth);
            break;
        case fkTrusts: {
            TJson list = TJson::array();
            for (const auto& t : AItem.*def.Trusts)
                list.push_back(t);
            j[def.Name] = std::move(list);
            break;
        }
        case fkStrings: {
            TJson list = TJson::array();
            for (const auto& t : AItem.*def.Strings)
                list.push_back(t);
            j[def.Name] = std::move(list);
            break;
        }
        }
        AddUnknown(j, unknown, static_cast<int>(i));
    }
    return j;
}

template <typename T> bool SameSaved(const T& A, const T& B)
{
    // Compares what a save would write. A secret whose save flag is off in A is ignored; the flag
    // itself is compared in its own row. Unknown members must match exactly, order and placement
    // included.
    for (const auto& def : FieldsOf<T>()) {
        switch (def.Kind) {
        case fkString:
            if (A.*def.Str != B.*def.Str)
                return false;
            break;
        case fkSecret:
            if (SecretSaved(A, def) && A.*def.Str != B.*def.Str)
                return false;
            break;
        case fkInt:
            if (A.*def.Int != B.*def.Int)
                return false;
            break;
        case fkBool:
            if (A.*def.Bool != B.*def.Bool)
                return false;
            break;
        case fkAuth:
            if (A.*def.Auth != B.*def.Auth)
                return false;
            break;
        case fkTrusts:
            if (!(A.*def.Trusts == B.*def.Trusts))
                return false;
            break;
        case fkStrings:
            if (A.*def.Strings != B.*def.Strings)
                return false;
            break;
        }
    }
    return A.Unknown == B.Unknown;
}

template <typename T> T TakeTheirs(const T& AMine, const T& ATheirs)
{
    // Takes ATheirs whole, except that a secret whose save flag is off in the result takes AMine's
    // value. For example, with SavePassword false on their side, the password kept in memory here
    // survives.
    T result = ATheirs;
    for (const auto& def : FieldsOf<T>())
        if (def.Kind == fkSecret && !SecretSaved(result, def))
            result.*def.Str = AMine.*def.Str;
    return result;
}

template <typename T> T KeepMine(const T& AMine, const T& ABase, const T* ATheirs)
{
    // Keeps AMine but adds each trusted key ATheirs gained since ABase. A key present in ABase and
    // ATheirs but removed from AMine is not added back. A null ATheirs returns AMine unchanged.
    T result = AMine;
    if (ATheirs)
        for (const auto& def : FieldsOf<T>())
            if (def.Kind == fkTrusts)
                for (const auto& key : ATheirs->*def.Trusts)
                    if (!(ABase.*def.Trusts).Contains(key))
                        (result.*def.Trusts).Add(key);
    return result;
}

// The template bodies exist only in this file, so each one used elsewhere must be instantiated
// here for every item type; a new type or template needs a line here, or linking fails.
#define ORVANEL_FIELDS_FOR(T)                                                                                          \
    template void ResetFields<T>(T&);                                                                                  \
    template int FieldRow<T>(const std::string&, int);                                                                 \
    template int SetField<T>(T&, const std::string&, const TJson&, TReadIssues&, int);                                 \
    template void AddListElement<T>(T&, int, const TJson&);                                                            \
    template bool IsListField<T>(int);                                                                                 \
    template void FinishFields<T>(T&);                                                                                 \
    template void ReadFields<T>(T&, const TJson&, TReadIssues&);                                                       \
    template void WriteFields<T>(TJsonLayoutWriter&, const T&);                                                        \
    template TJson FieldsToJson<T>(const T&);                                                                          \
    template bool SameSaved<T>(const T&, const T&);                                                                    \
    template T TakeTheirs<T>(const T&, const T&);                                                                      \
    template T KeepMine<T>(const T&, const T&, const T*);

ORVANEL_FIELDS_FOR(TSSHConnection)
ORVANEL_FIELDS_FOR(TCommandItem)
ORVANEL_FIELDS_FOR(TGroup)
