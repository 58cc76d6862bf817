// Folders for the tests that put profiles in them.
#pragma once

#include "core/config/uAppConfig.h"

#include <string>
#include <utility>
#include <vector>

// A folder named AName inside the folder of id AParentId ("" for the top level), with AUser as its default user
// and ATags as its tags.
inline TGroup* AddFolder(TAppConfig& AConfig, const std::string& AName, const std::string& AParentId,
                         const std::string& AUser = {}, std::vector<std::string> ATags = {})
{
    TGroup* g = AConfig.AddGroup();
    g->Name = AName;
    g->ParentId = AParentId;
    g->User = AUser;
    g->Tags = std::move(ATags);
    return g;
}
