/*
 * Turns a live many-servers run into history records and reads kept records back. TFleetHistory is
 * built with the hosts in the runner's order. AddLines takes each Poll's lines into per-host
 * captures, and Observe, fed every snapshot, notes when each host ends. Finish is called once with
 * the last snapshot; it fills the records and moves them and the captured output out. FleetHostsOf
 * rebuilds host statuses from kept records for the summary and the groups, and FindRunProfile
 * finds the profile a record ran on.
 */
#include "core/fleet/uFleetHistory.h"

#include "core/base/uStrings.h"
#include "core/crypto/uSha256Stream.h"
#include "core/fleet/uPlaceholders.h"
#include "core/profile/uFolders.h"

#include <algorithm>
#include <memory>

namespace {

// A done host ends by its exit and a stopped one by the stop; a failed host is told apart by its
// failure kind. A state that is not final, or a failure with no kind, ends as heError.
THistoryEnd EndOf(const TFleetHostStatus& AHost)
{
    switch (AHost.State) {
    case fsDone:
        return heExit;
    case fsStopped:
        return heStopped;
    case fsFailed:
        break;
    case fsQueued:
    case fsConnecting:
    case fsNeedsTrust:
    case fsRunning:
        return heError;
    }
    switch (AHost.Failure) {
    case ffConnect:
        return heConnect;
    case ffHostKey:
        return heHostKey;
    case ffLogin:
        return heLogin;
    case ffTimeLimit:
        return heTimeLimit;
    case ffCommand:
        return heCommand;
    case ffTransfer:
        return heTransfer;
    case ffNone:
        break;
    }
    return heError;
}

// Only ends that name a failure kind give one back; an exit, a stop, an unknown end or a plain
// error give ffNone.
TFleetFailure FailureOf(THistoryEnd AEnd)
{
    switch (AEnd) {
    case heConnect:
        return ffConnect;
    case heHostKey:
        return ffHostKey;
    case heLogin:
        return ffLogin;
    case heTimeLimit:
        return ffTimeLimit;
    case heCommand:
        return ffCommand;
    case heTransfer:
        return ffTransfer;
    case heUnknown:
    case heExit:
    case heStopped:
    case heError:
        break;
    }
    return ffNone;
}

} // namespace

// FRuns and FCaptures hold one entry per host at the host's index in AHosts, which is also the
// runner's host index; each capture is limited by ACap.
TFleetHistory::TFleetHistory(const std::vector<const TSSHConnection*>& AHosts, const std::string& ACommand,
                             int64_t AStartMs, size_t ACap, const TProfileStore* AStore)
    : FCaptures(AHosts.size(), THistoryCapture(ACap))
{
    // Built only when a store is given; without one every record keeps the bare profile name.
    const std::unique_ptr<TFolderIndex> folders = AStore ? std::make_unique<TFolderIndex>(*AStore) : nullptr;
    FFleet.StartMs = AStartMs;
    FFleet.Command = ACommand;
    for (const TSSHConnection* c : AHosts) {
        THistoryRun& run = FRuns.emplace_back();
        run.Profile = folders && !folders->PathOf(c->GroupId).empty() ? folders->ProfilePath(*c) : c->Name;
        run.ProfileId = c->Id;
        run.Host = c->Host;
        run.Port = c->Port;
        run.User = c->User;
        // What the host was sent; the runner refused the run before any host when this cannot be filled in.
        std::string error;
        if (!ExpandPlaceholders(ACommand, *c, run.Command, error))
            run.Command = ACommand;
    }
}

void TFleetHistory::AddLines(const std::vector<TFleetLine>& ALines)
{
    // A line whose host index lies outside the hosts given at construction is dropped.
    for (const TFleetLine& line : ALines)
        if (line.Host >= 0 && static_cast<size_t>(line.Host) < FCaptures.size())
            FCaptures[line.Host].AddLine(line.Text);
}

void TFleetHistory::Observe(const TFleetSnapshot& ASnap, int64_t ANowMs)
{
    // EndMs of 0 means not yet ended, so only the first snapshot showing a host done, failed or
    // stopped sets its end; later snapshots leave it alone.
    for (size_t i = 0; i < ASnap.Hosts.size() && i < FRuns.size(); ++i) {
        const TFleetHostState state = ASnap.Hosts[i].State;
        if (FRuns[i].EndMs == 0 && (state == fsDone || state == fsFailed || state == fsStopped))
            FRuns[i].EndMs = ANowMs;
    }
}

void TFleetHistory::Finish(const TFleetSnapshot& ASnap, int64_t ANowMs, THistoryFleet& AFleet,
                           std::vector<THistoryRun>& ARuns)
{
    // The last snapshot is observed too, so a host that ends only there gets ANowMs; any host
    // never seen ending also gets ANowMs below.
    Observe(ASnap, ANowMs);
    for (size_t i = 0; i < FRuns.size(); ++i) {
        THistoryRun& run = FRuns[i];
        if (run.EndMs == 0)
            run.EndMs = ANowMs;
        // The start is worked back from the end. With the fleet started at 1000, EndMs 5000 and
        // DurationMs 3000, the record starts at 2000. The max keeps a start from falling before
        // the fleet's.
        if (i < ASnap.Hosts.size()) {
            const TFleetHostStatus& host = ASnap.Hosts[i];
            // A host that never started took no time: it starts and ends together.
            run.StartMs = std::max(FFleet.StartMs, run.EndMs - host.DurationMs);
            run.HasExit = host.State == fsDone;
            run.ExitCode = run.HasExit ? host.ExitCode : 0;
            run.Failure = host.Error;
            run.End = EndOf(host);
            run.Digest = host.Digest;
            // Every record without an exit code names a reason. A stopped host with no error says
            // whether its command may still run, and any other host without one gets the no-exit
            // text.
            if (host.State == fsStopped && run.Failure.empty())
                run.Failure = host.MayStillRun ? SHistStoppedMayRun : SHistStopped;
            else if (!run.HasExit && run.Failure.empty())
                run.Failure = SHistNoExit;
        } else
            run.StartMs = FFleet.StartMs;
        // The capture is emptied into the record and is not used again.
        FCaptures[i].MoveInto(run);
    }
    AFleet = FFleet;
    // FRuns is left empty, so a second Finish gives the fleet with no records.
    ARuns = std::move(FRuns);
    FRuns.clear();
}

std::vector<TFleetHostStatus> FleetHostsOf(const std::vector<THistoryRun>& ARuns)
{
    std::vector<TFleetHostStatus> hosts;
    for (const THistoryRun& run : ARuns) {
        TFleetHostStatus& h = hosts.emplace_back();
        h.Name = run.Profile;
        h.Address = run.User + "@" + run.Host + ":" + std::to_string(run.Port);
        // An exit code means done, a stop means stopped, and anything else means failed, so no
        // record comes back queued or running.
        h.State = run.HasExit ? fsDone : run.End == heStopped ? fsStopped : fsFailed;
        h.ExitCode = run.HasExit ? run.ExitCode : -1;
        h.Failure = h.State == fsFailed ? FailureOf(run.End) : ffNone;
        // The record names how a stop ended a host; the runner gave such a host no error.
        h.Error = h.State == fsStopped ? std::string() : run.Failure;
        // Whether the command may still run is read back from the text Finish stored for a stopped
        // host.
        h.MayStillRun = h.State == fsStopped && run.Failure == SHistStoppedMayRun;
        h.DurationMs = run.EndMs - run.StartMs;
        h.LineCount = run.OutputLines;
        h.Digest = run.Digest;
        // An older record has no digest: its kept output, the same lines the runner hashed, gives one.
        if (h.State == fsDone && run.End == heUnknown) {
            TSha256Stream digest;
            digest.Update(run.Output);
            h.Digest = digest.HexDigest();
        }
    }
    return hosts;
}

const TSSHConnection* FindRunProfile(const TAppConfig& AConfig, const THistoryRun& ARun)
{
    // A record with an id is looked up by id alone, with no check of its host.
    if (!ARun.ProfileId.empty())
        return AConfig.FindConnection(ARun.ProfileId);
    std::string notFound;
    const TSSHConnection* conn = FindProfileByPath(AConfig, ARun.Profile, notFound);
    // The lookup's error text is dropped; a profile found by path or name counts only when its
    // host equals the record's.
    return conn && conn->Host == ARun.Host ? conn : nullptr;
}
