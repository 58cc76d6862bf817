// Folders of profiles: the chain of folders above a profile, folder paths ("Prod/Web"), a profile's effective values
// (its own, else the nearest folder's), the typed query that finds profiles, and the run targets by folder and tag.
//
// A folder whose links end at a missing folder or come back to themselves (a loop, from a hand-edited file) is
// broken: its profiles show at the top level and inherit nothing, and FolderProblems names it so the user hears once.
#pragma once

#include "core/profile/uProfile.h"

#include <string>
#include <unordered_map>
#include <vector>

// ASCII letters in lower case: the one way folder paths, tags and the query compare, whatever the locale.
std::string LowerAscii(const std::string& AText);

// The folders from AGroupId outwards, the nearest first. False (AChain empty) when a link names a missing folder
// or the chain comes back to a folder it passed; an empty AGroupId is the top level (true, no folders).
[[nodiscard]] bool FolderChain(const TProfileStore& AStore, const std::string& AGroupId,
                               std::vector<const TGroup*>& AChain);

// The path of folder AGroupId with "/" between the names ("Prod/Web"); empty at the top level and when broken.
std::string FolderPath(const TProfileStore& AStore, const std::string& AGroupId);

// Where a profile's inherited values come from: the folder path, empty when the value is the profile's own or unset.
struct TInheritedFrom
{
    std::string User;
    std::string Port;
    std::string PrivateKey;
    std::string JumpHost;
};

// The profile as it connects: user, port, private key file and jump host are its own unless empty (port 0), then
// the nearest folder's that sets them; a port nobody sets is 22. Tags are its own, then each folder's outwards,
// a word repeated (letter case ignored) kept once. AFrom, when given, says which folder each value came from.
TSSHConnection Effective(const TSSHConnection& AConn, const TProfileStore& AStore, TInheritedFrom* AFrom = nullptr);

// The folders that are broken, each named once by its name; empty when none.
std::vector<std::string> FolderProblems(const TProfileStore& AStore);

// Folder paths and inherited tags of every folder, computed once for code that looks at many profiles.
class TFolderIndex
{
public:
    explicit TFolderIndex(const TProfileStore& AStore);
    // As FolderPath, without walking the folders again.
    const std::string& PathOf(const std::string& AGroupId) const;
    // The tags of the folder and every folder above it.
    const std::vector<std::string>& TagsOf(const std::string& AGroupId) const;
    // The folder ids whose path is APath or lies under it (letter case ignored, "/" between names).
    std::vector<std::string> FoldersUnder(const std::string& APath) const;
    // "Prod/Web/web1", or the name alone at the top level: how history, output and exports name a profile.
    std::string ProfilePath(const TSSHConnection& AConn) const;
    // The user the nearest folder above AGroupId gives (empty when none does, or the folder is broken).
    const std::string& UserOf(const std::string& AGroupId) const;
    // As Effective, without walking the folders again: for code that shows or matches many profiles.
    TSSHConnection Effective(const TSSHConnection& AConn) const;

private:
    struct TEntry
    {
        std::string Path;
        std::string LowerPath;
        std::vector<std::string> Tags;
        // The folder and those above it, the nearest first; valid while the store's folders stay as they were.
        std::vector<const TGroup*> Chain;
        std::string User;
    };
    std::unordered_map<std::string, TEntry> FEntries;
};

// Finds the profile named by APath: "folder/sub/name" (letter case ignored), or a name alone, which names a
// top-level profile, else the one profile of that name anywhere. Null with the cause when none or several match.
const TSSHConnection* FindProfileByPath(const TProfileStore& AStore, const std::string& APath, std::string& AError);

// What the user typed to find profiles: words (each must occur, letter case ignored, in the name, host, user,
// folder path or a tag), "tag:WORD" (a tag equal to WORD) and "folder:PATH" (in that folder or one under it).
class TProfileQuery
{
public:
    explicit TProfileQuery(const std::string& AText);
    bool Empty() const { return FWords.empty() && FTags.empty() && FFolders.empty(); }
    // AConn with its effective user; AFolderPath and ATags as TFolderIndex gives them for its folder.
    bool Matches(const TSSHConnection& AConn, const std::string& AFolderPath,
                 const std::vector<std::string>& AFolderTags) const;
    // The same with AUser in place of the profile's own user (the one a folder gives it), no copy of AConn made.
    bool MatchesAs(const TSSHConnection& AConn, const std::string& AUser, const std::string& AFolderPath,
                   const std::vector<std::string>& AFolderTags) const;

private:
    std::vector<std::string> FWords;
    std::vector<std::string> FTags;
    std::vector<std::string> FFolders;
};

// The profiles (indices in AStore, in order) the query finds.
std::vector<int> FindProfiles(const TProfileStore& AStore, const TFolderIndex& AIndex, const TProfileQuery& AQuery);

// True when the folder path APath (lower case) is AUnder or lies below it.
bool PathIsUnder(const std::string& APath, const std::string& AUnder);
