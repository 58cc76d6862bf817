// The fields of a connection profile and of a saved command, each a row of one table. The tables alone say how
// a field is read (tree and streaming readers), written (the exact layout and the JSON tree a backup carries),
// compared and taken over by the merge of several writers: a new field is one row.
#pragma once

#include "core/base/uJsonLayout.h"
#include "core/profile/uProfile.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

enum TFieldKind
{
    fkString,
    fkInt,
    fkBool,
    fkAuth,
    fkSecret,  // a string kept scrambled in the file, written only while its save flag (Bool) is on
    fkTrusts,  // a list of fingerprints; a merge keeps those trusted elsewhere
    fkStrings, // a list of strings, in order
};

template <typename T> struct TFieldDef
{
    const char* Name;
    TFieldKind Kind;
    std::string T::*Str = nullptr;
    int32_t T::*Int = nullptr;
    // fkBool's value; with fkSecret, the flag that says whether the secret is saved (null: always).
    bool T::*Bool = nullptr;
    TAuthKind T::*Auth = nullptr;
    TTrustList T::*Trusts = nullptr;
    std::vector<std::string> T::*Strings = nullptr;
    // fkInt: the value of a missing member, and the range outside which a value read takes it.
    int32_t Default = 0;
    int32_t Min = std::numeric_limits<int32_t>::min();
    int32_t Max = std::numeric_limits<int32_t>::max();
    // Read empty: the item gets a new id.
    bool IsId = false;
    // fkBool: written only while true, so files that never use the field keep their layout.
    bool OnlyWhenTrue = false;
};

const std::vector<TFieldDef<TSSHConnection>>& ConnectionFields();
const std::vector<TFieldDef<TCommandItem>>& CommandFields();
const std::vector<TFieldDef<TGroup>>& GroupFields();
template <typename T> const std::vector<TFieldDef<T>>& FieldsOf();
template <> inline const std::vector<TFieldDef<TSSHConnection>>& FieldsOf<TSSHConnection>()
{
    return ConnectionFields();
}
template <> inline const std::vector<TFieldDef<TCommandItem>>& FieldsOf<TCommandItem>()
{
    return CommandFields();
}
template <> inline const std::vector<TFieldDef<TGroup>>& FieldsOf<TGroup>()
{
    return GroupFields();
}

// Readers of one member's value: a value of another JSON type yields the default.
int32_t IntOf(const TJson& AValue, int32_t ADefault);
const std::string& StrOf(const TJson& AValue);
bool BoolOf(const TJson& AValue);

// What reading items met that the user should hear about once.
struct TReadIssues
{
    // A scrambled secret that is not valid: kept in the file as it was, the field left empty.
    bool BadSecret = false;
};

// Reading, member by member between a reset and a final correction, so the tree and streaming readers share it.
template <typename T> void ResetFields(T& AItem);
// The row of member AName, -1 when the table does not know it. The rows from AFrom on are tried first: a file
// this program wrote has the members in the table's order, so the row after the last one read is usually it.
template <typename T> int FieldRow(const std::string& AName, int AFrom = 0);
// Applies the member AName: the row it belongs to, or -1 for a member the table does not know or a value that
// cannot be taken (the caller then keeps it in AItem.Unknown). AFrom as for FieldRow.
template <typename T>
int SetField(T& AItem, const std::string& AName, const TJson& AValue, TReadIssues& AIssues, int AFrom = 0);
// Adds one element of a list field's array (row ARow) as the streaming reader meets it.
template <typename T> void AddListElement(T& AItem, int ARow, const TJson& AValue);
template <typename T> bool IsListField(int ARow);
template <typename T> void FinishFields(T& AItem);
// AJson's members into AItem, unknown ones kept.
template <typename T> void ReadFields(T& AItem, const TJson& AJson, TReadIssues& AIssues);
// Remembers member AName (compact JSON text) as unknown, after the row AAfter.
void KeepUnknown(TUnknownMembers& AUnknown, int AAfter, const std::string& AName, std::string AJson);

// The object in the settings file's exact layout, unknown members in their places.
template <typename T> void WriteFields(TJsonLayoutWriter& AWriter, const T& AItem);
template <typename T> TJson FieldsToJson(const T& AItem);
// Writes the unknown members that follow row ARow (-1: those before every known member). ASkip tells whether a
// known member of that name was written already.
void WriteUnknown(TJsonLayoutWriter& AWriter, const TUnknownMembers& AUnknown, int ARow);
void AddUnknown(TJson& AObject, const TUnknownMembers& AUnknown, int ARow);

// Equal as the settings file keeps them: a secret whose save flag is off is not compared.
template <typename T> bool SameSaved(const T& A, const T& B);
// An item this program did not change takes the version on disk, keeping a secret typed for this run only.
template <typename T> T TakeTheirs(const T& AMine, const T& ATheirs);
// An item this program changed keeps its version, plus the host keys trusted elsewhere meanwhile.
template <typename T> T KeepMine(const T& AMine, const T& ABase, const T* ATheirs);
