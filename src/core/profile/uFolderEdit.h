// What the windows that arrange profiles in folders need from the model: the tags as the user types them, the
// folders to choose from, where a folder may move, the profiles a folder holds, and what a new profile starts as.
#pragma once

#include "core/profile/uProfile.h"

#include <string>
#include <vector>

// The tags typed as "web, Prod ,db": split at commas, blanks trimmed off each, empty ones dropped, a word repeated
// (letter case ignored) kept once as first typed.
std::vector<std::string> SplitTags(const std::string& AText);
// The tags as the user types them back: ", " between them.
std::string JoinTags(const std::vector<std::string>& ATags);

struct TFolderChoice
{
    std::string Id;
    std::string Path;
};

// Every folder that is not broken with its path ("Prod/Web"), ordered by path (letter case ignored).
std::vector<TFolderChoice> FolderChoices(const TProfileStore& AStore);

// True when folder AGroupId is AAncestorId or lies somewhere below it: such a folder cannot take AAncestorId in.
bool FolderIsWithin(const TProfileStore& AStore, const std::string& AGroupId, const std::string& AAncestorId);

// The ids of the profiles in folder AGroupId and every folder below it, in store order.
std::vector<std::string> ProfilesUnder(const TProfileStore& AStore, const std::string& AGroupId);

// A new profile as New proposes it in folder AGroupId (the top level when no such folder exists), not yet in AStore:
// the documentation host, and no port of its own where a folder gives one, so it takes the folder's until the user
// types one. The name is the caller's to propose.
TSSHConnection ProposedProfile(const TProfileStore& AStore, const std::string& AGroupId);
