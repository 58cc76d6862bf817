// What a many-servers run's results say as text: the state words, the one-line summary and the CSV and JSON
// exports. Shared by the window, the history and anything else that reports a run.
#pragma once

#include "core/fleet/uFleetRun.h"

#include <string>
#include <vector>

// The text of one state in the results table ("queued", "running", ...).
std::string FleetStateText(TFleetHostState AState);
// A failure in the sense of the failure filter: the host could not run the command, or it exited non-zero.
bool IsFleetFailure(const TFleetHostStatus& AHost);
// "12 servers: 9 succeeded, 1 failed (exit 2), 1 failed to log in, 1 unreachable"; parts that count nobody are
// left out; empty for no server.
std::string FleetSummary(const std::vector<TFleetHostStatus>& AHosts);
// The results as CSV (a header line, then one line per server) and as JSON (with each server's kept output,
// AOutputs[i] for AHosts[i]).
std::string FleetResultsCsv(const std::vector<TFleetHostStatus>& AHosts);
std::string FleetResultsJson(const std::string& ACommand, const std::vector<TFleetHostStatus>& AHosts,
                             const std::vector<std::vector<std::string>>& AOutputs);
