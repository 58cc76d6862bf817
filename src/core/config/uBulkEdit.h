// One change made to many profiles at once (user, port, key file, jump host, folder, tags) and the way back to the
// values they had before it. Host keys are never part of such a change: each profile's trusted keys stay its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TAppConfig;
class TProfileStore;

enum TBulkAction
{
    baKeep,
    baSet,
    // The profile's own value is emptied (port 0): it takes its folder's value again.
    baClear,
};

struct TBulkChange
{
    TBulkAction User = baKeep;
    std::string UserValue;
    TBulkAction Port = baKeep;
    int32_t PortValue = 0;
    TBulkAction PrivateKey = baKeep;
    std::string PrivateKeyValue;
    TBulkAction JumpHost = baKeep;
    std::string JumpHostValue;
    // baSet moves the profiles into the folder GroupValue (empty: the top level); baClear means the same as
    // baSet with the top level.
    TBulkAction Folder = baKeep;
    std::string GroupValue;
    std::vector<std::string> AddTags;
    // Compared without letter case.
    std::vector<std::string> RemoveTags;
};

// The values a bulk change replaced, per profile it changed; restoring them leaves every other field alone, also
// the fields the change did not touch.
struct TBulkUndo
{
    TBulkChange Change;
    struct TBefore
    {
        std::string Id;
        std::string User;
        int32_t Port = 0;
        std::string PrivateKey;
        std::string JumpHostId;
        std::string GroupId;
        std::vector<std::string> Tags;
    };
    std::vector<TBefore> Items;
    bool Empty() const { return Items.empty(); }
};

// How many of the profiles AIds (missing ones skipped) the change would alter.
int BulkChangeCount(const TProfileStore& AStore, const std::vector<std::string>& AIds, const TBulkChange& AChange);

// Applies the change to the profiles AIds; AUndo receives the values before of those it changed. False with the
// cause, and nothing changed, when a value is not valid (an empty user or key file to set, a port outside
// 1..65535, a missing jump host or folder) or when a profile whose jump hosts led somewhere would then reach a
// loop or a missing jump host.
[[nodiscard]] bool ApplyBulkChange(TAppConfig& AConfig, const std::vector<std::string>& AIds,
                                   const TBulkChange& AChange, TBulkUndo& AUndo, std::string& AError);

// The profiles whose jump hosts lead somewhere now, by id.
std::vector<std::string> SoundJumpChains(const TAppConfig& AConfig);
// Why one of the profiles ASoundBefore no longer reaches its jump hosts (a loop, a missing one); empty when all do.
std::string BrokenJumpChain(const TAppConfig& AConfig, const std::vector<std::string>& ASoundBefore);

// Gives the profiles of AUndo that still exist their values before the change (a folder deleted since: the top
// level); the number of profiles restored.
int UndoBulkChange(TAppConfig& AConfig, const TBulkUndo& AUndo);
