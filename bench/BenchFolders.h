// The many-servers setup the folder benchmarks share: profiles spread over folders two levels deep, each folder
// with a default user and a tag, each profile with a tag of its own.
#pragma once

#include "core/config/uAppConfig.h"

#include <string>
#include <vector>

// AProfiles profiles in AFolders folders (none: all at the top level); every tenth folder at the top, the others
// inside the top folder before them.
inline void FillFolders(TAppConfig& AConfig, int AProfiles, int AFolders)
{
    std::vector<std::string> folders;
    for (int i = 0; i < AFolders; ++i) {
        TGroup* g = AConfig.AddGroup();
        g->Name = "Site " + std::to_string(i);
        g->ParentId = i % 10 == 0 ? std::string() : folders[static_cast<size_t>(i - i % 10)];
        g->User = "ops";
        g->Tags = {"zone" + std::to_string(i % 7)};
        folders.push_back(g->Id);
    }
    for (int i = 0; i < AProfiles; ++i) {
        TSSHConnection* c = AConfig.AddConnection();
        c->Name = "web" + std::to_string(i);
        c->Host = "host" + std::to_string(i) + ".example.org";
        c->User = folders.empty() ? "ops" : "";
        c->Tags = {"tier" + std::to_string(i % 3)};
        if (!folders.empty())
            c->GroupId = folders[static_cast<size_t>(i) % folders.size()];
    }
}
