/*
 * Serves the folder-editing windows with data read from the store, which no function here changes.
 * SplitTags and JoinTags convert between typed tag text and a tag list. FolderChoices uses
 * TFolderIndex paths, and FolderIsWithin follows the ParentId links itself. ProfilesUnder and
 * ProposedProfile build on FolderChain and Effective.
 */
#include "core/profile/uFolderEdit.h"

#include "core/base/uStrings.h"
#include "core/profile/uFolders.h"

#include <algorithm>

namespace {

bool IsBlank(char AChar)
{
    return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
}

} // namespace

std::vector<std::string> SplitTags(const std::string& AText)
{
    std::vector<std::string> tags;
    std::vector<std::string> lower;
    size_t start = 0;
    // The bound is <= so the piece after the last comma is read too. Example: "web, Prod ,db,WEB"
    // gives web, Prod, db, since WEB has the same lower-case key as web.
    while (start <= AText.size()) {
        size_t end = AText.find(',', start);
        if (end == std::string::npos)
            end = AText.size();
        size_t first = start;
        size_t last = end;
        while (first < last && IsBlank(AText[first]))
            ++first;
        while (last > first && IsBlank(AText[last - 1]))
            --last;
        std::string tag = AText.substr(first, last - first);
        std::string key = LowerAscii(tag);
        if (!tag.empty() && std::find(lower.begin(), lower.end(), key) == lower.end()) {
            tags.push_back(std::move(tag));
            lower.push_back(std::move(key));
        }
        start = end + 1;
    }
    return tags;
}

std::string JoinTags(const std::vector<std::string>& ATags)
{
    std::string text;
    for (const std::string& tag : ATags)
        text += (text.empty() ? "" : ", ") + tag;
    return text;
}

std::vector<TFolderChoice> FolderChoices(const TProfileStore& AStore)
{
    const TFolderIndex index(AStore);
    std::vector<TFolderChoice> choices;
    for (int i = 0; i < AStore.GetGroupCount(); ++i) {
        const TGroup* g = AStore.GetGroup(i);
        const std::string& path = index.PathOf(g->Id);
        // A broken folder has no index entry, so its empty path keeps it out of the choices.
        if (!path.empty())
            choices.push_back({g->Id, path});
    }
    // Stable, so paths that differ only in letter case keep store order.
    std::stable_sort(choices.begin(), choices.end(), [](const TFolderChoice& A, const TFolderChoice& B) {
        return LowerAscii(A.Path) < LowerAscii(B.Path);
    });
    return choices;
}

bool FolderIsWithin(const TProfileStore& AStore, const std::string& AGroupId, const std::string& AAncestorId)
{
    if (AAncestorId.empty())
        return false;
    if (AGroupId == AAncestorId)
        return true;
    // Walked by hand rather than through FolderChain: a folder of a broken chain still lies below its parents.
    std::vector<std::string> passed;
    // Example: C is in B, which is in A. FolderIsWithin(C, A) sees parent B, then A, and is true.
    // A missing parent ends the walk with false, and passed stops a loop.
    for (const TGroup* g = AStore.FindGroup(AGroupId); g && !g->ParentId.empty();) {
        if (g->ParentId == AAncestorId)
            return true;
        if (std::find(passed.begin(), passed.end(), g->ParentId) != passed.end())
            return false;
        passed.push_back(g->ParentId);
        g = AStore.FindGroup(g->ParentId);
    }
    return false;
}

std::vector<std::string> ProfilesUnder(const TProfileStore& AStore, const std::string& AGroupId)
{
    std::vector<std::string> ids;
    std::vector<const TGroup*> chain;
    for (int i = 0; i < AStore.GetConnectionCount(); ++i) {
        const TSSHConnection* c = AStore.GetConnection(i);
        // The chain starts with the folder itself, so profiles directly in AGroupId count.
        // Top-level profiles and those in broken folders are skipped.
        if (c->GroupId.empty() || !FolderChain(AStore, c->GroupId, chain))
            continue;
        if (std::any_of(chain.begin(), chain.end(), [&](const TGroup* AGroup) { return AGroup->Id == AGroupId; }))
            ids.push_back(c->Id);
    }
    return ids;
}

TSSHConnection ProposedProfile(const TProfileStore& AStore, const std::string& AGroupId)
{
    TSSHConnection conn;
    conn.Host = SConnNewHost;
    conn.GroupId = AStore.FindGroup(AGroupId) ? AGroupId : std::string();
    TInheritedFrom from;
    // Port 0 is unset, so from.Port tells whether a folder gives one, and only otherwise is the
    // default written. Effective's returned copy is unused.
    conn.Port = 0;
    if (Effective(conn, AStore, &from); from.Port.empty())
        conn.Port = DefaultSSHPort;
    return conn;
}
