// What a many-servers run's results say: the state words, the one-line summary, the servers grouped by output or
// error, and the CSV and JSON exports. Shared by the window, the history and anything else that reports a run.
#pragma once

#include "core/fleet/uFleetRun.h"

#include <cstdint>
#include <string>
#include <vector>

// The text of one state in the results table ("queued", "running", ...).
std::string FleetStateText(TFleetHostState AState);
// A failure in the sense of the failure filter: the host could not run the command, or it exited non-zero.
bool IsFleetFailure(const TFleetHostStatus& AHost);
// Indexes of the hosts that are done, grouped by identical output (digest) and exit code; the largest group first,
// groups of one size in the order of their first host.
std::vector<std::vector<int32_t>> FleetOutputGroups(const std::vector<TFleetHostStatus>& AHosts);
// Indexes of the hosts that failed, grouped by identical error text, in the same order.
std::vector<std::vector<int32_t>> FleetFailureGroups(const std::vector<TFleetHostStatus>& AHosts);
// "12 servers: 9 succeeded, 1 failed (exit 2), 1 failed to log in, 1 unreachable"; parts that count nobody are
// left out; empty for no server.
std::string FleetSummary(const std::vector<TFleetHostStatus>& AHosts);
// The results as CSV (a header line, then one line per server) and as JSON (with each server's kept output,
// AOutputs[i] for AHosts[i]).
std::string FleetResultsCsv(const std::vector<TFleetHostStatus>& AHosts);
std::string FleetResultsJson(const std::string& ACommand, const std::vector<TFleetHostStatus>& AHosts,
                             const std::vector<std::vector<std::string>>& AOutputs);
