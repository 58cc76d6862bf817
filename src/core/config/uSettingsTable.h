// The settings members of the settings file, one row each: how each is read, written, reset, checked, merged
// and whether it travels in a backup. A new setting is one row.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/profile/uProfileFields.h"

#include <limits>
#include <string>
#include <vector>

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
    // Restoring a backup takes this setting from it; the others belong to this device.
    bool Backup = false;
};

// The settings in the file's order, after "version", "connections" and "commands".
const std::vector<TSettingDef>& SettingsTable();
// The index the unknown top-level members count from: "version", "connections", "commands" are 0 .. 2, the
// setting of row k is TopSettingsRow + k.
inline constexpr int TopSettingsRow = 3;

// Applies member AKey: its row, or -1 when no setting has that name or a secret's value cannot be read.
int SetSettingField(TAppConfig& A, const std::string& AKey, const TJson& AValue, TReadIssues& AIssues);
void ResetSetting(TAppConfig& A, const TSettingDef& ADef);
void FinishSettings(TAppConfig& A);
bool SameSetting(const TAppConfig& A, const TAppConfig& B, const TSettingDef& ADef);
void CopySetting(TAppConfig& ATo, const TAppConfig& AFrom, const TSettingDef& ADef);
// A setting left empty because the file's value could not be read is written as the file had it.
bool SettingKeptAsUnknown(const TAppConfig& A, const TSettingDef& ADef, const TUnknownMembers& AUnknown);
void WriteSetting(TJsonLayoutWriter& AWriter, const TAppConfig& A, const TSettingDef& ADef);
void AddSettingJson(TJson& AObject, const TAppConfig& A, const TSettingDef& ADef);
