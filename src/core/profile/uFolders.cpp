/*
 * Resolves profile folders from each folder's ParentId link. ChainThrough walks a folder outwards,
 * nearest first, and fails on a missing parent or a loop. Every path, inherited value and tag list
 * is built from such a chain. Effective walks the store for one profile. TFolderIndex walks every
 * folder once and keeps its path, tags, user and chain for code that handles many profiles, and
 * its stored TGroup pointers hold only while the store's folders stay unchanged. TProfileQuery
 * parses the typed search once, and FindProfiles tests each profile against it with the index's
 * values.
 */
#include "core/profile/uFolders.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <algorithm>

namespace {

// Membership test with letter case ignored, comparing ASCII-lowered copies.
bool HasWord(const std::vector<std::string>& AWords, const std::string& AWord)
{
    const std::string lower = LowerAscii(AWord);
    return std::any_of(AWords.begin(), AWords.end(), [&](const std::string& W) { return LowerAscii(W) == lower; });
}

// Appends each non-empty tag of AFrom not yet in ATo (letter case ignored), keeping order and the
// first spelling.
void AddTags(std::vector<std::string>& ATo, const std::vector<std::string>& AFrom)
{
    for (const auto& t : AFrom)
        if (!t.empty() && !HasWord(ATo, t))
            ATo.push_back(t);
}

// The chain is nearest first, so it is read backwards: [Web, Prod] gives "Prod/Web".
std::string PathOfChain(const std::vector<const TGroup*>& AChain)
{
    std::string path;
    for (auto it = AChain.rbegin(); it != AChain.rend(); ++it)
        path += (path.empty() ? "" : "/") + (*it)->Name;
    return path;
}

bool Contains(const std::string& AHaystackLower, const std::string& ANeedleLower)
{
    return AHaystackLower.find(ANeedleLower) != std::string::npos;
}

// Empty values whose references the index lookups return on a miss; they live as long as the
// program.
const std::string NoText;
const std::vector<std::string> NoTags;

} // namespace

std::string LowerAscii(const std::string& AText)
{
    std::string out = AText;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

bool PathIsUnder(const std::string& APath, const std::string& AUnder)
{
    if (AUnder.empty())
        return true;
    // The "/" check stops a name prefix from counting: "prod/web" is under "prod", "production" is
    // not. An empty AUnder is the top level, which holds everything.
    return APath == AUnder || (APath.size() > AUnder.size() && APath.compare(0, AUnder.size(), AUnder) == 0 &&
                               APath[AUnder.size()] == '/');
}

namespace {

using TGroupsById = std::unordered_map<std::string, const TGroup*>;

// Every folder by its id, looked up once for code that walks many chains; of folders sharing an id (a hand edit),
// the first, as the store's FindGroup finds it.
TGroupsById GroupsById(const TProfileStore& AStore)
{
    TGroupsById byId;
    byId.reserve(static_cast<size_t>(AStore.GetGroupCount()));
    for (int i = 0; i < AStore.GetGroupCount(); ++i)
        byId.emplace(AStore.GetGroup(i)->Id, AStore.GetGroup(i));
    return byId;
}

// FolderChain with AFind(id) looking a folder up (null: none has that id).
template <typename TFind>
bool ChainThrough(const TFind& AFind, const std::string& AGroupId, std::vector<const TGroup*>& AChain)
{
    AChain.clear();
    // id points into the last folder's ParentId, so the walk copies no strings. Loops are found by
    // comparing folder pointers already passed.
    const std::string* id = &AGroupId;
    while (!id->empty()) {
        const TGroup* g = AFind(*id);
        const bool loop = g && std::find(AChain.begin(), AChain.end(), g) != AChain.end();
        if (!g || loop) {
            // Emptied on failure, so a caller that ignores the result sees the top level, and a
            // broken folder passes nothing on.
            AChain.clear();
            return false;
        }
        AChain.push_back(g);
        id = &g->ParentId;
    }
    return true;
}

} // namespace

bool FolderChain(const TProfileStore& AStore, const std::string& AGroupId, std::vector<const TGroup*>& AChain)
{
    return ChainThrough([&](const std::string& AId) { return AStore.FindGroup(AId); }, AGroupId, AChain);
}

std::string FolderPath(const TProfileStore& AStore, const std::string& AGroupId)
{
    std::vector<const TGroup*> chain;
    return FolderChain(AStore, AGroupId, chain) ? PathOfChain(chain) : std::string();
}

namespace {

// A profile's effective values from the folders above it (AChain, the nearest first; empty at the top level).
TSSHConnection EffectiveInChain(const TSSHConnection& AConn, const std::vector<const TGroup*>& AChain,
                                TInheritedFrom* AFrom)
{
    TSSHConnection e = AConn;
    if (AFrom)
        *AFrom = {};
    const std::vector<const TGroup*>& chain = AChain;
    if (!chain.empty()) {
        // Fills AValue only when the profile leaves it empty, from the first folder in the chain
        // that sets it. AWhere gets that folder's path from the chain's tail starting there.
        // Example: chain [Web, Prod] with User only on Prod gives i = 1, tail [Prod], source
        // "Prod".
        auto inherit = [&](std::string& AValue, std::string TGroup::*AField, std::string* AWhere) {
            if (!AValue.empty())
                return;
            for (size_t i = 0; i < chain.size(); ++i)
                if (!(chain[i]->*AField).empty()) {
                    AValue = chain[i]->*AField;
                    if (AWhere)
                        *AWhere = PathOfChain({chain.begin() + static_cast<long>(i), chain.end()});
                    return;
                }
        };
        inherit(e.User, &TGroup::User, AFrom ? &AFrom->User : nullptr);
        inherit(e.PrivateKey, &TGroup::PrivateKey, AFrom ? &AFrom->PrivateKey : nullptr);
        inherit(e.JumpHostId, &TGroup::JumpHostId, AFrom ? &AFrom->JumpHost : nullptr);
        // A port of 0 or below counts as unset, as an empty string does above.
        if (e.Port <= 0)
            for (size_t i = 0; i < chain.size(); ++i)
                if (chain[i]->Port > 0) {
                    e.Port = chain[i]->Port;
                    if (AFrom)
                        AFrom->Port = PathOfChain({chain.begin() + static_cast<long>(i), chain.end()});
                    break;
                }
        // Tags are rebuilt only inside a folder: the profile's own, then each folder's outwards,
        // repeats dropped. At the top level the profile's tags stay as they are.
        e.Tags.clear();
        AddTags(e.Tags, AConn.Tags);
        for (const TGroup* g : chain)
            AddTags(e.Tags, g->Tags);
    }
    // This also runs at the top level, so any profile without a port gets DefaultSSHPort.
    if (e.Port <= 0)
        e.Port = DefaultSSHPort;
    return e;
}

const std::vector<const TGroup*> NoChain;

} // namespace

TSSHConnection Effective(const TSSHConnection& AConn, const TProfileStore& AStore, TInheritedFrom* AFrom)
{
    std::vector<const TGroup*> chain;
    if (!AConn.GroupId.empty())
        (void)FolderChain(AStore, AConn.GroupId, chain);
    return EffectiveInChain(AConn, chain, AFrom);
}

std::vector<std::string> FolderProblems(const TProfileStore& AStore)
{
    // Looked up by id once: a load checks every folder and every profile, thousands of them.
    const TGroupsById byId = GroupsById(AStore);
    std::vector<std::string> names;
    for (int i = 0; i < AStore.GetGroupCount(); ++i) {
        const TGroup* g = AStore.GetGroup(i);
        std::vector<const TGroup*> passed;
        // Walks up from g through the id map. passed holds the folders seen, and one seen twice
        // means a loop. A folder whose chain only leads into a loop is named too, as is one whose
        // parent id matches no folder.
        for (const TGroup* at = g; at;) {
            if (std::find(passed.begin(), passed.end(), at) != passed.end()) {
                names.push_back(g->Name.empty() ? g->Id : g->Name); // a loop
                break;
            }
            passed.push_back(at);
            if (at->ParentId.empty())
                break;
            auto up = byId.find(at->ParentId);
            if (up == byId.end()) {
                names.push_back(g->Name.empty() ? g->Id : g->Name); // a missing folder
                break;
            }
            at = up->second;
        }
    }
    // A profile that names a folder that does not exist at all.
    for (int i = 0; i < AStore.GetConnectionCount(); ++i) {
        const TSSHConnection* c = AStore.GetConnection(i);
        // The find keeps one missing id from being listed again for each further profile that
        // names it.
        if (!c->GroupId.empty() && byId.count(c->GroupId) == 0 &&
            std::find(names.begin(), names.end(), c->GroupId) == names.end())
            names.push_back(c->GroupId);
    }
    return names;
}

TFolderIndex::TFolderIndex(const TProfileStore& AStore)
{
    // Lookups go through the id map, so each step of each chain is one hash lookup instead of a
    // search of the store.
    const TGroupsById byId = GroupsById(AStore);
    auto find = [&](const std::string& AId) {
        auto it = byId.find(AId);
        return it == byId.end() ? nullptr : it->second;
    };
    std::vector<const TGroup*> chain;
    FEntries.reserve(byId.size());
    for (int i = 0; i < AStore.GetGroupCount(); ++i) {
        const TGroup* g = AStore.GetGroup(i);
        // Broken folders get no entry, so PathOf, TagsOf and UserOf give empty values for them and
        // Effective treats their profiles as top-level.
        if (!ChainThrough(find, g->Id, chain))
            continue;
        TEntry e;
        e.Path = PathOfChain(chain);
        e.LowerPath = LowerAscii(e.Path);
        // Tags collect from the folder itself outwards; User keeps the nearest non-empty one.
        for (const TGroup* up : chain) {
            AddTags(e.Tags, up->Tags);
            if (e.User.empty())
                e.User = up->User;
        }
        e.Chain = chain;
        FEntries.emplace(g->Id, std::move(e));
    }
}

const std::string& TFolderIndex::PathOf(const std::string& AGroupId) const
{
    auto it = FEntries.find(AGroupId);
    return it == FEntries.end() ? NoText : it->second.Path;
}

const std::vector<std::string>& TFolderIndex::TagsOf(const std::string& AGroupId) const
{
    auto it = FEntries.find(AGroupId);
    return it == FEntries.end() ? NoTags : it->second.Tags;
}

const std::string& TFolderIndex::UserOf(const std::string& AGroupId) const
{
    auto it = FEntries.find(AGroupId);
    return it == FEntries.end() ? NoText : it->second.User;
}

TSSHConnection TFolderIndex::Effective(const TSSHConnection& AConn) const
{
    // A profile at the top level or in an unindexed folder walks an empty chain and gains only the
    // default port.
    auto it = AConn.GroupId.empty() ? FEntries.end() : FEntries.find(AConn.GroupId);
    return EffectiveInChain(AConn, it == FEntries.end() ? NoChain : it->second.Chain, nullptr);
}

std::vector<std::string> TFolderIndex::FoldersUnder(const std::string& APath) const
{
    std::string want = LowerAscii(APath);
    // Slashes at both ends are trimmed, so "/Prod/" looks for "prod" and finds "prod" and
    // "prod/web" but not "production". An empty request finds nothing rather than every folder,
    // and ids come in the map's unspecified order.
    while (!want.empty() && want.back() == '/')
        want.pop_back();
    while (!want.empty() && want.front() == '/')
        want.erase(0, 1);
    std::vector<std::string> ids;
    if (want.empty())
        return ids;
    for (const auto& [id, e] : FEntries)
        if (PathIsUnder(e.LowerPath, want))
            ids.push_back(id);
    return ids;
}

std::string TFolderIndex::ProfilePath(const TSSHConnection& AConn) const
{
    const std::string& folder = PathOf(AConn.GroupId);
    const std::string name = HopName(AConn);
    return folder.empty() ? name : folder + "/" + name;
}

const TSSHConnection* FindProfileByPath(const TProfileStore& AStore, const std::string& APath, std::string& AError)
{
    AError.clear();
    const TFolderIndex index(AStore);
    const std::string want = LowerAscii(APath);
    // A path with "/" must equal a full profile path. A name alone may equal a top-level profile's
    // path, or else any profile's name.
    const bool hasFolder = want.find('/') != std::string::npos;
    std::vector<const TSSHConnection*> exact;
    std::vector<const TSSHConnection*> byName;
    for (int i = 0; i < AStore.GetConnectionCount(); ++i) {
        const TSSHConnection* c = AStore.GetConnection(i);
        if (LowerAscii(index.ProfilePath(*c)) == want)
            exact.push_back(c);
        else if (!hasFolder && LowerAscii(c->Name) == want)
            byName.push_back(c);
    }
    // Exact matches win: "web1" finds a top-level web1 even when Prod/web1 exists. With only
    // Prod/web1 and Test/web1, the request is ambiguous and both paths go into the error.
    const auto& found = exact.empty() ? byName : exact;
    if (found.size() == 1)
        return found.front();
    if (found.empty()) {
        AError = StrFormat(SProfilePathNotFound, APath.c_str());
        return nullptr;
    }
    std::string paths;
    for (const TSSHConnection* c : found)
        paths += (paths.empty() ? "" : ", ") + index.ProfilePath(*c);
    AError = StrFormat(SProfilePathAmbiguous, APath.c_str(), paths.c_str());
    return nullptr;
}

TProfileQuery::TProfileQuery(const std::string& AText)
{
    std::string word;
    // Each blank-separated word is lowered and sorted into a tag filter, a folder filter or a
    // plain word. A bare "tag:" is dropped, "folder:Prod/" becomes "prod", and a "folder:" of only
    // slashes adds nothing.
    auto flush = [&] {
        if (word.empty())
            return;
        const std::string lower = LowerAscii(word);
        if (lower.rfind("tag:", 0) == 0) {
            if (lower.size() > 4)
                FTags.push_back(lower.substr(4));
        } else if (lower.rfind("folder:", 0) == 0) {
            std::string path = lower.substr(7);
            while (!path.empty() && path.back() == '/')
                path.pop_back();
            if (!path.empty())
                FFolders.push_back(path);
        } else {
            FWords.push_back(lower);
        }
        word.clear();
    };
    for (char c : AText) {
        if (c == ' ' || c == '\t')
            flush();
        else
            word += c;
    }
    flush();
}

bool TProfileQuery::Matches(const TSSHConnection& AConn, const std::string& AFolderPath,
                            const std::vector<std::string>& AFolderTags) const
{
    return MatchesAs(AConn, AConn.User, AFolderPath, AFolderTags);
}

bool TProfileQuery::MatchesAs(const TSSHConnection& AConn, const std::string& AUser, const std::string& AFolderPath,
                              const std::vector<std::string>& AFolderTags) const
{
    if (Empty())
        return true;
    const std::string path = LowerAscii(AFolderPath);
    // Every folder filter must hold. A top-level profile has an empty path and passes none of
    // them.
    for (const auto& f : FFolders)
        if (!PathIsUnder(path, f) || path.empty())
            return false;
    auto hasTag = [&](const std::string& AWord) { return HasWord(AConn.Tags, AWord) || HasWord(AFolderTags, AWord); };
    // Each tag filter must equal a tag of the profile or its folders, letter case ignored.
    for (const auto& t : FTags)
        if (!hasTag(t))
            return false;
    if (FWords.empty())
        return true;
    const std::string name = LowerAscii(AConn.Name);
    const std::string host = LowerAscii(AConn.Host);
    const std::string user = LowerAscii(AUser);
    // Each word need only occur inside the name, host, user, folder path or any tag. So "pro"
    // matches the tag "prod", while tag:pro would not.
    for (const auto& w : FWords) {
        if (Contains(name, w) || Contains(host, w) || Contains(user, w) || Contains(path, w))
            continue;
        auto inTag = [&](const std::string& T) { return Contains(LowerAscii(T), w); };
        if (std::any_of(AConn.Tags.begin(), AConn.Tags.end(), inTag) ||
            std::any_of(AFolderTags.begin(), AFolderTags.end(), inTag))
            continue;
        return false;
    }
    return true;
}

std::vector<int> FindProfiles(const TProfileStore& AStore, const TFolderIndex& AIndex, const TProfileQuery& AQuery)
{
    std::vector<int> found;
    for (int i = 0; i < AStore.GetConnectionCount(); ++i) {
        const TSSHConnection* c = AStore.GetConnection(i);
        // An empty query lists every profile without any lookups.
        if (AQuery.Empty()) {
            found.push_back(i);
            continue;
        }
        // Only the user is inherited among the fields a word is looked for in; the index has it, so no profile
        // is copied and no folder walked at each keystroke.
        const std::string& user = c->User.empty() ? AIndex.UserOf(c->GroupId) : c->User;
        if (AQuery.MatchesAs(*c, user, AIndex.PathOf(c->GroupId), AIndex.TagsOf(c->GroupId)))
            found.push_back(i);
    }
    return found;
}
