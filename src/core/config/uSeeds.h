// First-run seeding of the configuration in memory; none of these saves: the settings file gets the seeds with
// the next save.
#pragma once

#include "core/config/uAppConfig.h"

// Appends the seven seed commands, each with a fresh Id.
void SeedCommands(TAppConfig& AConfig);
// True exactly when the command list is the older three-command seed set, in any order, and nothing else.
bool IsLegacySeedSet(const TAppConfig& AConfig);
// Deletes every command (from the last) and seeds the current set.
void ReplaceSeeds(TAppConfig& AConfig);
// Appends the two demonstration connections and makes the first connection of the list the active one.
void SeedDemoConnections(TAppConfig& AConfig);
// What every start does after loading: seeds commands into an empty library, replaces the older seed set
// found unchanged, and adds the demonstration connections when there is no profile. True when it added them:
// the user has yet to add a server of their own.
bool SeedFirstRun(TAppConfig& AConfig);
// True for the documentation addresses the demonstration profiles use (192.0.2.0/24, 198.51.100.0/24,
// 203.0.113.0/24): examples that never reach a machine.
bool IsExampleHost(const std::string& AHost);
