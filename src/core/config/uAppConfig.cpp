/*
 * Implements TAppConfig's in-memory store. Profiles, commands and folders are owned through
 * unique_ptr vectors and looked up by linear scans on Id. Deleting an item clears or redirects the
 * ids that referred to it. JumpChain follows effective jump hosts outward from a profile to build
 * a route. Snapshot and RestoreSnapshot both go through CopyFrom, which deep-copies every item,
 * each setting in the settings table, and the file-tracking state.
 */
#include "core/config/uAppConfig.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uSettingsTable.h"
#include "core/profile/uFolders.h"

#include <algorithm>

// ---- TAppConfig

TAppConfig::TAppConfig() : FileName(ConfigFilePath()) {}

TAppConfig::~TAppConfig() = default;

TSSHConnection* TAppConfig::GetConnection(int AIndex) const
{
    // at() throws outside the range, and a negative index also throws because it converts to a
    // huge size_t.
    return FConnections.at(static_cast<size_t>(AIndex)).get();
}

TCommandItem* TAppConfig::GetCommand(int AIndex) const
{
    return FCommands.at(static_cast<size_t>(AIndex)).get();
}

int TAppConfig::IndexOfConnection(const std::string& AId) const
{
    // An empty id matches nothing, not even an item whose Id is empty.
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

TGroup* TAppConfig::GetGroup(int AIndex) const
{
    return FGroups.at(static_cast<size_t>(AIndex)).get();
}

int TAppConfig::IndexOfGroup(const std::string& AId) const
{
    if (AId.empty())
        return -1;
    for (size_t i = 0; i < FGroups.size(); ++i)
        if (FGroups[i]->Id == AId)
            return static_cast<int>(i);
    return -1;
}

TGroup* TAppConfig::FindGroup(const std::string& AId) const
{
    int i = IndexOfGroup(AId);
    return i < 0 ? nullptr : FGroups[static_cast<size_t>(i)].get();
}

TGroup* TAppConfig::AddGroup()
{
    FGroups.push_back(std::make_unique<TGroup>());
    return FGroups.back().get();
}

void TAppConfig::DeleteGroup(int AIndex)
{
    const TGroup* g = GetGroup(AIndex);
    // Copied because g is freed by the erase at the end.
    const std::string id = g->Id;
    // A folder naming itself as parent would hand its children back to itself, so in that case
    // they move to the top level instead.
    const std::string parent = g->ParentId == id ? std::string() : g->ParentId;
    for (auto& c : FConnections)
        if (c->GroupId == id)
            c->GroupId = parent;
    for (auto& other : FGroups)
        if (other->ParentId == id)
            other->ParentId = parent;
    FGroups.erase(FGroups.begin() + AIndex);
}

TCommandItem* TAppConfig::AddCommand()
{
    FCommands.push_back(std::make_unique<TCommandItem>());
    return FCommands.back().get();
}

void TAppConfig::DeleteConnection(int AIndex)
{
    auto* conn = GetConnection(AIndex);
    // Clearing the id keeps ActiveConnection from naming a freed profile; it then falls back to
    // the first profile.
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
        // Detects a loop. For example, if A jumps via B and B via A, the chain is [A, B] when A
        // comes around again, and the error path reads A -> B -> A.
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
        // The effective value can differ from the profile's own field, so the hop that is followed
        // is the one that will actually be used.
        const std::string jumpId = Effective(*hop, *this).JumpHostId;
        if (jumpId.empty())
            break;
        const TSSHConnection* next = FindConnection(jumpId);
        if (!next) {
            AError = StrFormat(SJumpHostMissing, HopName(*hop).c_str());
            AChain.clear();
            return false;
        }
        hop = next;
    }
    // The chain is collected target-first, so reversing it puts the outermost hop first. For
    // example, A via B via C gives [C, B, A].
    std::reverse(AChain.begin(), AChain.end());
    return true;
}

void TAppConfig::ResetSettings()
{
    for (const auto& def : SettingsTable())
        ResetSetting(*this, def);
}

std::unique_ptr<TAppConfig> TAppConfig::Snapshot() const
{
    // This constructor skips resolving the settings path; FileName comes from the source in
    // CopyFrom.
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
    // Without this guard, clearing the vectors would free the very items about to be copied.
    if (&ASource == this)
        return;
    // Items are deep-copied, so the copy shares no object with the source, and this object's
    // previous items are freed.
    FConnections.clear();
    for (const auto& c : ASource.FConnections)
        FConnections.push_back(std::make_unique<TSSHConnection>(*c));
    FCommands.clear();
    for (const auto& c : ASource.FCommands)
        FCommands.push_back(std::make_unique<TCommandItem>(*c));
    FGroups.clear();
    for (const auto& g : ASource.FGroups)
        FGroups.push_back(std::make_unique<TGroup>(*g));
    // Settings are copied entry by entry through the settings table.
    for (const auto& def : SettingsTable())
        CopySetting(*this, ASource, def);
    // Retired items and FLastSave are not copied, so each object keeps its own.
    FUnknown = ASource.FUnknown;
    FBadSecret = ASource.FBadSecret;
    FileName = ASource.FileName;
    FBaseText = ASource.FBaseText;
    FStamp = ASource.FStamp;
    FLoadNotice = ASource.FLoadNotice;
}
