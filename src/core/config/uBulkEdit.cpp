/*
 * Applies one TBulkChange to a list of profiles in a TAppConfig, keeps each changed profile's
 * earlier values in a TBulkUndo, and can put them back. ApplyBulkChange first checks the new
 * values. When the change touches jump host or folder, it also notes which profiles have working
 * jump chains. It then alters only the profiles the change really differs for, and rolls
 * everything back through UndoBulkChange if a chain that worked before no longer does.
 * BulkChangeCount runs the same comparison on copies, to preview the number of profiles the change
 * would alter.
 */
#include "core/config/uBulkEdit.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolders.h"

#include <algorithm>
#include <unordered_set>

namespace {

TBulkUndo::TBefore ValuesOf(const TSSHConnection& AConn)
{
    return {AConn.Id, AConn.User, AConn.Port, AConn.PrivateKey, AConn.JumpHostId, AConn.GroupId, AConn.Tags};
}

// Only fields whose action is not baKeep are written back, so an edit made since to an untouched
// field survives. Tags come back whole whenever either tag list is non-empty.
void Restore(TSSHConnection& AConn, const TBulkUndo::TBefore& ABefore, const TBulkChange& AChange)
{
    if (AChange.User != baKeep)
        AConn.User = ABefore.User;
    if (AChange.Port != baKeep)
        AConn.Port = ABefore.Port;
    if (AChange.PrivateKey != baKeep)
        AConn.PrivateKey = ABefore.PrivateKey;
    if (AChange.JumpHost != baKeep)
        AConn.JumpHostId = ABefore.JumpHostId;
    if (AChange.Folder != baKeep)
        AConn.GroupId = ABefore.GroupId;
    if (!AChange.AddTags.empty() || !AChange.RemoveTags.empty())
        AConn.Tags = ABefore.Tags;
}

// Case is folded through LowerAscii on both sides, so "Prod" and "PROD" match.
bool SameWord(const std::string& A, const std::string& B)
{
    return LowerAscii(A) == LowerAscii(B);
}

// The profile's values after the change (into AConn, a copy).
void Change(TSSHConnection& AConn, const TBulkChange& AChange)
{
    // baClear empties the field; baSet takes the given value.
    auto apply = [](TBulkAction AAction, std::string& AField, const std::string& AValue) {
        if (AAction != baKeep)
            AField = AAction == baSet ? AValue : std::string();
    };
    apply(AChange.User, AConn.User, AChange.UserValue);
    apply(AChange.PrivateKey, AConn.PrivateKey, AChange.PrivateKeyValue);
    apply(AChange.JumpHost, AConn.JumpHostId, AChange.JumpHostValue);
    apply(AChange.Folder, AConn.GroupId, AChange.GroupValue);
    if (AChange.Port != baKeep)
        AConn.Port = AChange.Port == baSet ? AChange.PortValue : 0;
    // Removal runs before adding, so a tag named in both lists ends up present in the added
    // spelling: tags {"Web"}, remove "web", add "WEB" gives {"WEB"}.
    std::erase_if(AConn.Tags, [&](const std::string& ATag) {
        return std::any_of(AChange.RemoveTags.begin(), AChange.RemoveTags.end(),
                           [&](const std::string& ARemove) { return SameWord(ATag, ARemove); });
    });
    // A tag already present in any case is skipped; a tag repeated in AddTags is added once,
    // because the second copy finds the first.
    for (const std::string& tag : AChange.AddTags)
        if (std::none_of(AConn.Tags.begin(), AConn.Tags.end(),
                         [&](const std::string& AHas) { return SameWord(AHas, tag); }))
            AConn.Tags.push_back(tag);
}

// Compares a changed copy on the six editable fields, so setting a value a profile already has
// counts as no change.
bool Differs(const TSSHConnection& AConn, const TBulkChange& AChange)
{
    TSSHConnection after = AConn;
    Change(after, AChange);
    return after.User != AConn.User || after.Port != AConn.Port || after.PrivateKey != AConn.PrivateKey ||
           after.JumpHostId != AConn.JumpHostId || after.GroupId != AConn.GroupId || after.Tags != AConn.Tags;
}

// Returns the message of the first failed check, or empty. A folder set with an empty GroupValue
// means the top level and needs no lookup.
std::string InvalidValue(const TAppConfig& AConfig, const TBulkChange& AChange)
{
    if (AChange.User == baSet && AChange.UserValue.empty())
        return SConnErrUser;
    if (AChange.Port == baSet && (AChange.PortValue < 1 || AChange.PortValue > 65535))
        return SConnErrPort;
    if (AChange.PrivateKey == baSet && AChange.PrivateKeyValue.empty())
        return SConnErrKeyPath;
    if (AChange.JumpHost == baSet && !AConfig.FindConnection(AChange.JumpHostValue))
        return SBulkNoJumpHost;
    if (AChange.Folder == baSet && !AChange.GroupValue.empty() && !AConfig.FindGroup(AChange.GroupValue))
        return SBulkNoFolder;
    return {};
}

} // namespace

std::vector<std::string> SoundJumpChains(const TAppConfig& AConfig)
{
    std::vector<std::string> sound;
    std::vector<const TSSHConnection*> chain;
    std::string error;
    for (int i = 0; i < AConfig.GetConnectionCount(); ++i)
        if (AConfig.JumpChain(*AConfig.GetConnection(i), chain, error))
            sound.push_back(AConfig.GetConnection(i)->Id);
    return sound;
}

// Profiles that were broken before the change are not in ASoundBefore, so they cannot block it.
// Only the first new error is returned.
std::string BrokenJumpChain(const TAppConfig& AConfig, const std::vector<std::string>& ASoundBefore)
{
    std::vector<const TSSHConnection*> chain;
    std::string error;
    for (const std::string& id : ASoundBefore) {
        const TSSHConnection* conn = AConfig.FindConnection(id);
        if (conn && !AConfig.JumpChain(*conn, chain, error))
            return error;
    }
    return {};
}

int BulkChangeCount(const TProfileStore& AStore, const std::vector<std::string>& AIds, const TBulkChange& AChange)
{
    // A set, because AIds may list a profile twice; ApplyBulkChange also changes such a profile
    // once.
    std::unordered_set<std::string> counted;
    for (const std::string& id : AIds)
        if (const TSSHConnection* conn = AStore.FindConnection(id); conn && Differs(*conn, AChange))
            counted.insert(id);
    return static_cast<int>(counted.size());
}

bool ApplyBulkChange(TAppConfig& AConfig, const std::vector<std::string>& AIds, const TBulkChange& AChange,
                     TBulkUndo& AUndo, std::string& AError)
{
    // Reset first, so a failed call leaves no stale items.
    AUndo = {};
    AUndo.Change = AChange;
    AError = InvalidValue(AConfig, AChange);
    if (!AError.empty())
        return false;
    // Only a change of jump host or folder can change where a profile's jump hosts lead.
    const bool jumps = AChange.JumpHost != baKeep || AChange.Folder != baKeep;
    // Without a jump-related change the list stays empty, and BrokenJumpChain then finds nothing.
    const std::vector<std::string> soundBefore = jumps ? SoundJumpChains(AConfig) : std::vector<std::string>();
    for (const std::string& id : AIds) {
        TSSHConnection* conn = AConfig.FindConnection(id);
        if (!conn || !Differs(*conn, AChange))
            continue;
        // A profile listed twice is changed, and remembered, once (the second time it differs no more).
        AUndo.Items.push_back(ValuesOf(*conn));
        Change(*conn, AChange);
    }
    AError = BrokenJumpChain(AConfig, soundBefore);
    if (!AError.empty()) {
        // Restores every profile changed so far. Items are cleared afterwards, so the caller
        // cannot undo a second time.
        UndoBulkChange(AConfig, AUndo);
        AUndo.Items.clear();
        return false;
    }
    return true;
}

int UndoBulkChange(TAppConfig& AConfig, const TBulkUndo& AUndo)
{
    int count = 0;
    for (const TBulkUndo::TBefore& before : AUndo.Items)
        if (TSSHConnection* conn = AConfig.FindConnection(before.Id)) {
            Restore(*conn, before, AUndo.Change);
            // A folder deleted since the change leaves the profile at the top level.
            if (!conn->GroupId.empty() && !AConfig.FindGroup(conn->GroupId))
                conn->GroupId.clear();
            // Counts every profile found, even one whose values were already equal to the saved
            // ones.
            ++count;
        }
    return count;
}
