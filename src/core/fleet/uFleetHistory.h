// A many-servers run as the history keeps it: every host's output collected while the run goes on, and one
// record per host, tied to the run, when it ends; and a kept run read back as the runner reported it, with the
// profile each record names.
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

// Each kept host of a many-servers run as the runner reported it when the run ended: its state, exit code, error,
// failure kind and output digest, so the summary and the output groups come out as they did live. A record from a
// version that kept no digest gets one from its kept output.
std::vector<TFleetHostStatus> FleetHostsOf(const std::vector<THistoryRun>& ARuns);

// The profile a kept run ran on: the one with the record's profile id; for a record without an id, the one its
// folder path or name finds, and only when it has the record's host, so Run again never goes to another server.
// Null when there is none.
const TSSHConnection* FindRunProfile(const TAppConfig& AConfig, const THistoryRun& ARun);
