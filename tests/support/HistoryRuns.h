// A run as the history keeps it, for tests that fill a history file by hand.
#pragma once

#include "core/history/uHistory.h"

#include <algorithm>
#include <optional>
#include <string>

// A run of ACommand on AHost (profile AProfile, as user ops on port 22) that started at AStartMs and took
// ADurationMs; without AExit it ended with "Connection lost".
inline THistoryRun MakeRun(const std::string& AProfile, const std::string& AHost, const std::string& ACommand,
                           const std::string& AOutput, std::optional<int32_t> AExit, int64_t AStartMs,
                           int64_t ADurationMs = 1500)
{
    THistoryRun run;
    run.StartMs = AStartMs;
    run.EndMs = AStartMs + ADurationMs;
    run.Profile = AProfile;
    run.Host = AHost;
    run.Port = 22;
    run.User = "ops";
    run.Command = ACommand;
    run.HasExit = AExit.has_value();
    run.ExitCode = AExit.value_or(0);
    run.Failure = AExit ? "" : "Connection lost";
    run.Output = AOutput;
    run.OutputLines = static_cast<int64_t>(std::count(AOutput.begin(), AOutput.end(), '\n'));
    return run;
}
