// The three-way merge a save makes when another program changed the settings file since this one read it.
#include "core/config/uAppConfig.h"
#include "core/config/uSettingsTable.h"
#include "core/profile/uProfileFields.h"

#include <unordered_map>
#include <unordered_set>

namespace {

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
// The objects of items that leave the list move to ARetired, alive, and their ids to ARemoved.
template <typename T>
void TakeItems(TItems<T>& AItems, TItems<T>& AMerged, TItems<T>& ARetired, std::vector<std::string>& ARemoved)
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
    for (auto& item : AItems)
        if (item) {
            ARemoved.push_back(item->Id);
            ARetired.push_back(std::move(item));
        }
    AItems = std::move(result);
}

} // namespace

std::unique_ptr<TAppConfig> TAppConfig::MergedWith(const TAppConfig& ATheirs) const
{
    // Never loaded: everything here was added here, everything on disk elsewhere.
    TAppConfig base{TNoResolve{}};
    if (!FBaseText.empty())
        (void)base.LoadFromText(FBaseText);
    std::unique_ptr<TAppConfig> merged(new TAppConfig(TNoResolve{}));
    merged->FConnections = MergeItems(FConnections, base.FConnections, ATheirs.FConnections);
    merged->FCommands = MergeItems(FCommands, base.FCommands, ATheirs.FCommands);
    merged->FGroups = MergeItems(FGroups, base.FGroups, ATheirs.FGroups);
    for (const auto& def : SettingsTable())
        CopySetting(*merged, SameSetting(*this, base, def) ? ATheirs : *this, def);
    merged->FUnknown = FUnknown == base.FUnknown ? ATheirs.FUnknown : FUnknown;
    return merged;
}

void TAppConfig::TakeMerged(TAppConfig& AMerged)
{
    FLastSave.Merged = true;
    TakeItems(FConnections, AMerged.FConnections, FRetiredConnections, FLastSave.RemovedConnections);
    TakeItems(FCommands, AMerged.FCommands, FRetiredCommands, FLastSave.RemovedCommands);
    TakeItems(FGroups, AMerged.FGroups, FRetiredGroups, FLastSave.RemovedGroups);
    for (const auto& def : SettingsTable())
        CopySetting(*this, AMerged, def);
    FUnknown = AMerged.FUnknown;
}
