// A many-servers run as the history keeps it: every host's output collected while the run goes on, and one
// record per host, tied to the run, when it ends.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/fleet/uFleetRun.h"
#include "core/history/uHistory.h"

#include <cstdint>
#include <string>
#include <vector>

class TFleetHistory
{
public:
    // AHosts: the profiles given to the runner, in its order; ACommand: the command before its placeholders are
    // filled in per host; AStore, when given, holds their folders: a profile in one is kept by its path
    // ("Prod/Web/web1").
    TFleetHistory(const std::vector<const TSSHConnection*>& AHosts, const std::string& ACommand, int64_t AStartMs,
                  size_t ACap = DefaultHistoryOutputCap, const TProfileStore* AStore = nullptr);
    // The lines one Poll of the runner returned.
    void AddLines(const std::vector<TFleetLine>& ALines);
    // Notes when each host ends, from every snapshot the runner gives.
    void Observe(const TFleetSnapshot& ASnap, int64_t ANowMs);
    // The records of the finished run, from the runner's last snapshot; the collected output moves into them.
    void Finish(const TFleetSnapshot& ASnap, int64_t ANowMs, THistoryFleet& AFleet, std::vector<THistoryRun>& ARuns);

private:
    THistoryFleet FFleet;
    std::vector<THistoryRun> FRuns;
    std::vector<THistoryCapture> FCaptures;
};
