/*
 * Turns a run's host statuses into its reports: state words, a one-line summary, groups of hosts
 * by output or by error, and CSV and JSON exports. Every function reads a vector of
 * TFleetHostStatus and refers to hosts by their index in it. Both kinds of group come from one
 * template. It buckets the hosts of one state by a key and puts the larger groups first. The JSON
 * export carries the summary line and each host's kept output.
 */
#include "core/fleet/uFleetResults.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace {

// One CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& AText)
{
    // Text without a comma, quote or line break is returned as it is. Otherwise it is quoted with
    // inner quotes doubled: a,"b becomes "a,""b".
    if (AText.find_first_of(",\"\r\n") == std::string::npos)
        return AText;
    std::string out = "\"";
    for (char c : AText) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Seconds(int64_t AMs)
{
    // Milliseconds to seconds with three decimals: 1500 gives 1.500.
    return StrFormat("%.3f", static_cast<double>(AMs) / 1000.0);
}

// The hosts in AState grouped by the key AKeyOf gives their status; the largest group first.
template <typename TKeyOf>
std::vector<std::vector<int32_t>> GroupHosts(const std::vector<TFleetHostStatus>& AHosts, TFleetHostState AState,
                                             TKeyOf AKeyOf)
{
    std::vector<std::vector<int32_t>> groups;
    // The key type is whatever AKeyOf returns. The first host with a new key opens a group, so
    // groups start in the order of their first host.
    std::map<decltype(AKeyOf(TFleetHostStatus())), size_t> byKey;
    for (size_t i = 0; i < AHosts.size(); ++i) {
        if (AHosts[i].State != AState)
            continue;
        auto [it, added] = byKey.emplace(AKeyOf(AHosts[i]), groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(static_cast<int32_t>(i));
    }
    // The stable sort keeps that first-host order among groups of equal size: sizes 1, 3, 1 become
    // 3, 1, 1 with the two single groups in their old order.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& A, const auto& B) { return A.size() > B.size(); });
    return groups;
}

} // namespace

std::vector<std::vector<int32_t>> FleetOutputGroups(const std::vector<TFleetHostStatus>& AHosts)
{
    // Done hosts share a group only when both digest and exit code match, so the same output with
    // exits 0 and 1 forms two groups.
    return GroupHosts(AHosts, fsDone, [](const TFleetHostStatus& S) { return std::make_pair(S.Digest, S.ExitCode); });
}

std::vector<std::vector<int32_t>> FleetFailureGroups(const std::vector<TFleetHostStatus>& AHosts)
{
    // Failed hosts are grouped by exact error text; stopped, queued and running hosts appear in
    // neither kind of group.
    return GroupHosts(AHosts, fsFailed, [](const TFleetHostStatus& S) { return S.Error; });
}

std::string FleetStateText(TFleetHostState AState)
{
    switch (AState) {
    case fsQueued:
        return SFleetStateQueued;
    case fsConnecting:
        return SFleetStateConnecting;
    case fsNeedsTrust:
        return SFleetStateNeedsTrust;
    case fsRunning:
        return SFleetStateRunning;
    case fsDone:
        return SFleetStateDone;
    case fsFailed:
        return SFleetStateFailed;
    case fsStopped:
        return SFleetStateStopped;
    }
    // Reached only for a value outside the enum.
    return {};
}

bool IsFleetFailure(const TFleetHostStatus& AHost)
{
    // Stopped hosts do not count as failures.
    return AHost.State == fsFailed || (AHost.State == fsDone && AHost.ExitCode != 0);
}

std::string FleetSummary(const std::vector<TFleetHostStatus>& AHosts)
{
    if (AHosts.empty())
        return {};
    int succeeded = 0, failed = 0, stopped = 0, running = 0, queued = 0, trust = 0;
    // Hosts that could not run the command, by cause.
    int login = 0, unreachable = 0, hostKey = 0, timedOut = 0, errors = 0;
    // Distinct non-zero exit codes, in ascending order: exits 2, 1, 2 are listed as "1, 2".
    std::set<int32_t> codes;
    for (const auto& h : AHosts) {
        // Each host is counted once by its state; done hosts are split by exit code and failed
        // hosts by failure kind.
        switch (h.State) {
        case fsDone:
            if (h.ExitCode == 0)
                ++succeeded;
            else {
                ++failed;
                codes.insert(h.ExitCode);
            }
            break;
        case fsFailed:
            switch (h.Failure) {
            case ffLogin:
                ++login;
                break;
            case ffConnect:
                ++unreachable;
                break;
            case ffHostKey:
                ++hostKey;
                break;
            case ffTimeLimit:
                ++timedOut;
                break;
            case ffCommand:
            case ffTransfer:
            case ffNone:
                // Command, transfer and kindless failures are counted together as errors.
                ++errors;
                break;
            }
            break;
        case fsStopped:
            ++stopped;
            break;
        case fsConnecting:
        case fsRunning:
            ++running;
            break;
        case fsQueued:
            ++queued;
            break;
        case fsNeedsTrust:
            ++trust;
            break;
        }
    }
    std::string exits;
    for (int32_t code : codes)
        exits += (exits.empty() ? "" : ", ") + std::to_string(code);
    const int count = static_cast<int>(AHosts.size());
    std::string text = count == 1 ? std::string(SFleetSumOne) : StrFormat(SFleetSumMany, count);
    std::string parts;
    // Only non-zero counts are added, comma-separated, in the fixed order of the calls below.
    auto part = [&](int ACount, const std::string& AText) {
        if (ACount > 0)
            parts += (parts.empty() ? "" : ", ") + AText;
    };
    part(succeeded, StrFormat(SFleetSumSucceeded, succeeded));
    part(failed, StrFormat(SFleetSumFailed, failed, exits.c_str()));
    part(login, StrFormat(SFleetSumLoginFailed, login));
    part(unreachable, StrFormat(SFleetSumUnreachable, unreachable));
    part(hostKey, StrFormat(SFleetSumHostKey, hostKey));
    part(timedOut, StrFormat(SFleetSumTimedOut, timedOut));
    part(errors, StrFormat(SFleetSumError, errors));
    part(stopped, StrFormat(SFleetSumStopped, stopped));
    part(running, StrFormat(SFleetSumRunning, running));
    part(queued, StrFormat(SFleetSumQueued, queued));
    part(trust, StrFormat(SFleetSumNeedsTrust, trust));
    // The header and the parts are joined with nothing between them.
    return text + parts;
}

std::string FleetResultsCsv(const std::vector<TFleetHostStatus>& AHosts)
{
    // Lines end with CR LF, starting with a header line.
    std::string out = "server,address,state,exit_code,seconds,lines,error\r\n";
    for (const auto& h : AHosts) {
        // The exit code is left empty unless the host is done; the state word and the numbers are
        // written without CsvField.
        out += CsvField(h.Name) + "," + CsvField(h.Address) + "," + FleetStateText(h.State) + "," +
               (h.State == fsDone ? std::to_string(h.ExitCode) : std::string()) + "," + Seconds(h.DurationMs) + "," +
               std::to_string(h.LineCount) + "," + CsvField(h.Error) + "\r\n";
    }
    return out;
}

std::string FleetResultsJson(const std::string& ACommand, const std::vector<TFleetHostStatus>& AHosts,
                             const std::vector<std::vector<std::string>>& AOutputs)
{
    TJson hosts = TJson::array();
    for (size_t i = 0; i < AHosts.size(); ++i) {
        const auto& h = AHosts[i];
        // The exit code is null unless the host is done, and the output is an empty array when
        // AOutputs has no entry for this host.
        TJson host = {
            {"server", h.Name},
            {"address", h.Address},
            {"state", FleetStateText(h.State)},
            {"exit_code", h.State == fsDone ? TJson(h.ExitCode) : TJson(nullptr)},
            {"seconds", static_cast<double>(h.DurationMs) / 1000.0},
            {"lines", h.LineCount},
            {"error", h.Error},
            {"fingerprint", h.Fingerprint},
            {"output", i < AOutputs.size() ? TJson(AOutputs[i]) : TJson::array()},
        };
        hosts.push_back(std::move(host));
    }
    TJson root = {{"command", ACommand}, {"summary", FleetSummary(AHosts)}, {"hosts", hosts}};
    // Output that is not valid UTF-8 must not make the export fail: such bytes become U+FFFD.
    return root.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
}
