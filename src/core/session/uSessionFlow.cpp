/*
 * Drives one SSH session as a chain of manager jobs that Tick polls and Completed dispatches.
 * StartConnecting opens the first profile of the jump chain, and OpenCompleted or HandleTrust
 * settle its host key. StartAuth logs in, and AuthCompleted either moves to the next hop through
 * NextHop or starts the pending command or the queued files. The connect in progress lives in
 * FConnectingId, FHopIds and FHop, and Forget clears it. Every call that may run an event loop (a
 * save, a question box) is followed by a fresh lookup by id, because the profile may be gone by
 * then. A command or transfer run is recorded between StartRecording and FinishRecording.
 */
#include "core/session/uSessionFlow.h"

#include "core/profile/uFolders.h"

#include "core/base/uScopeGuard.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uSeeds.h"
#include "core/openssh/uKnownHosts.h"
#include "core/ssh/uKeyFile.h"
#include "core/ssh/uSSHSession.h"

#include <ctime>
#include <strings.h>
#include <utility>

namespace {

// The default for TimeOfDay. localtime_r fills a local struct rather than shared static storage,
// and 16 bytes hold the eight characters of "HH:MM:SS" plus the terminator.
std::string LocalTimeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

} // namespace

// FLastActivity is initialised from FClock(), which works only because the header declares FClock
// before FLastActivity; reordering those members would call an empty function.
TSessionFlow::TSessionFlow(TAppConfig& AConfig, TSSHManager& AMgr, TSessionView& AView)
    : TimeOfDay(LocalTimeOfDay), FConfig(AConfig), FMgr(AMgr), FView(AView),
      FClock([] { return std::chrono::steady_clock::now(); }), FLastActivity(FClock())
{
    FMgr.SetProfiles(&FConfig);
}

// Resetting FLastActivity here keeps the old clock's timestamp from being compared with the new
// clock, which could otherwise close the session on the next tick.
void TSessionFlow::SetClock(TClock AClock)
{
    FClock = std::move(AClock);
    FLastActivity = FClock();
}

TSSHConnection* TSessionFlow::CurrentConn() const
{
    return FConfig.ActiveConnection();
}

// FTarget and FRecording are left alone, so callers that also want the session's target dropped
// reset FTarget themselves (ProfilesChanged, AuthCompleted).
void TSessionFlow::Forget()
{
    FConnectingId.clear();
    FHopIds.clear();
    FHop = 0;
    FPendingCmd.clear();
    FTransfers.clear();
}

void TSessionFlow::Tick()
{
    // Set by AnswerServerQuestion while the view's box runs its own loop; polling now would report
    // the same prompt again.
    if (FAskingPrompt)
        return;
    TOutputLines lines;
    const TSSHJobResult res = FMgr.Poll(&lines);
    if (lines.HasNews()) {
        if (FRecording) {
            // Lines the window had no room for left before they reached it: the run still counts them.
            FRecording->Capture.AddBlock({}, lines.Dropped());
            lines.ForEachBlock(
                [this](std::string_view AText, size_t ACount) { FRecording->Capture.AddBlock(AText, ACount); });
        }
        FView.OutLines(lines);
        FLastActivity = FClock();
    }
    // A job that runs without printing still counts as activity, so a long silent transfer or
    // command never reaches the idle close.
    if (FMgr.Busy() || res.Completed)
        FLastActivity = FClock();
    if (!res.StatusText.empty())
        FView.ShowStatus(res.StatusText);
    if (res.PromptPending)
        AnswerServerQuestion(res.Prompt);
    if (FMgr.RunningJob() == jkTransfer && res.BytesTotal > 0)
        FView.ShowProgress(
            res.BytesDone, res.BytesTotal,
            TransferProgressText(
                res.BytesDone, res.BytesTotal,
                std::chrono::duration_cast<std::chrono::milliseconds>(FClock() - FTransferStart).count()));
    // Completed may start the next job (login, exec, next file), which is why ShowState below
    // reads Busy again instead of trusting the poll.
    if (res.Completed)
        Completed(res);
    if (FHistory) {
        const std::string error = FHistory->TakeError();
        if (!error.empty())
            FView.OutLine(StrFormat(SOutHistorySkipped, error.c_str()));
    }
    // With no job, no connection and no login, the session is gone, so the target is dropped and
    // ProfilesChanged and StartRecording see none.
    if (!FMgr.Busy() && !res.Connected && !FMgr.Authenticated())
        FTarget.reset();
    // Runs after Completed, so a job Completed has just started makes the manager busy and keeps
    // the session open.
    CloseIfIdle();
    // The poll's flags describe the session before this tick started a job; a job started now shows as busy.
    TSSHJobResult state = res;
    state.Busy = FMgr.Busy();
    FView.ShowState(state);
}

void TSessionFlow::Completed(const TSSHJobResult& ARes)
{
    // Only connect and login jobs reach this branch. With a command waiting, the message says the
    // command was stopped, since Run's command is dropped along with the connect.
    if (ARes.Stopped && ARes.Kind != jkExec && ARes.Kind != jkTransfer) {
        // A stopped connect drops the command Run was to run with it.
        FView.OutLine(FPendingCmd.empty() ? SOutConnectCancelled : SOutCommandStopped);
        Forget();
        return;
    }
    // A host-key question takes precedence over the job's own outcome: the login does not start
    // until HandleTrust has an answer.
    if (!ARes.TrustNeeded.empty()) {
        HandleTrust(ARes.TrustNeeded, ARes.KnownHosts, ARes.KnownHostsLine);
        return;
    }
    switch (ARes.Kind) {
    case jkOpen:
        OpenCompleted(ARes);
        break;
    case jkAuth:
        AuthCompleted(ARes);
        break;
    case jkExec:
        ExecCompleted(ARes);
        break;
    case jkTransfer:
        TransferCompleted(ARes);
        break;
    case jkClose:
        FView.OutLine(SOutSessionClosed);
        break;
    case jkNone:
        break;
    }
}

void TSessionFlow::OpenCompleted(const TSSHJobResult& ARes)
{
    if (!ARes.Ok) {
        // A failure without error text prints nothing here; the poll's status text is the only
        // trace.
        if (!ARes.Error.empty()) {
            FView.OutLine(SOutConnectFailed + ARes.Error);
            FView.ShowStatus(SStatusConnectFailed);
        }
        return;
    }
    TSSHConnection* conn = FConfig.FindConnection(FConnectingId);
    // known_hosts already vouches for this key, so the profile takes it without asking and the
    // save is tried.
    if (conn && ARes.KnownHosts == khMatch) {
        TrustKnownHostsKey(*conn, ARes.Fingerprint, ARes.KnownHostsLine);
        // A failed save shows a box with its own event loop.
        conn = FConfig.FindConnection(FConnectingId);
    }
    if (!conn) {
        FView.OutLine(SOutProfileDeleted);
        FConnectingId.clear();
        FMgr.StartClose();
        return;
    }
    FView.OutLine(StrFormat(SOutHostKeyTrusted, conn->User.c_str()));
    StartAuth(*conn);
}

TSessionFlow::TSessionTarget TSessionFlow::TargetOf(const TSSHConnection& AConn) const
{
    // operator== of TSessionTarget compares these three parts, so any change to the id, the
    // effective jump host or the login parameters counts as another session.
    return {AConn.Id, Effective(AConn, FConfig).JumpHostId, ConnectParamsOf(AConn, &FConfig)};
}

bool TSessionFlow::NeedsSecret(const TSSHConnection& AConn, std::string& AQuestion)
{
    // Only key logins with no kept passphrase and an encrypted key file ask here; password logins
    // return false and the server asks instead.
    if (AConn.Auth == akKey && AConn.Passphrase.empty() && KeyFileIsEncrypted(AConn.PrivateKey)) {
        AQuestion = StrFormat(SAskPassphrase, AConn.PrivateKey.c_str(), AConn.Name.c_str());
        return true;
    }
    return false;
}

bool TSessionFlow::StartAuth(TSSHConnection& AConn)
{
    // The target is set before any question, so a later profile edit is compared with what this
    // login uses.
    FTarget = TargetOf(AConn);
    std::string question;
    if (!NeedsSecret(Effective(AConn, FConfig), question)) {
        // A failed start is only reported; the return value still says the user did not cancel.
        if (!FMgr.StartAuth(&AConn))
            FView.OutLine(SOutAuthNotStarted);
        return true;
    }
    std::string secret;
    if (!FView.AskSecret(question, secret)) {
        FView.OutLine(SOutLoginCancelled);
        Forget();
        FMgr.StartClose();
        return false;
    }
    // The login gets its own copy; the profile keeps the secret only when it says so.
    const std::unique_ptr<TSSHConnection> login = AConn.Clone();
    // The reference points into the clone, so the wipe below clears the clone's copy; the
    // profile's own field changes only when its save flag is on.
    std::string& field = AConn.Auth == akPassword ? login->Password : login->Passphrase;
    field = secret;
    if (AConn.Auth == akPassword ? AConn.SavePassword : AConn.SavePassphrase) {
        (AConn.Auth == akPassword ? AConn.Password : AConn.Passphrase) = secret;
        (void)FView.SaveConfig();
    }
    if (!FMgr.StartAuth(login.get()))
        FView.OutLine(SOutAuthNotStarted);
    // Both copies are zeroed once the manager has been handed the login; the clone itself is
    // destroyed when the function ends.
    std::fill(secret.begin(), secret.end(), '\0');
    std::fill(field.begin(), field.end(), '\0');
    return true;
}

void TSessionFlow::ProfilesChanged()
{
    // Clearing the id makes the later lookups in OpenCompleted, HandleTrust and NextHop fail, and
    // they then close the session.
    if (!FConnectingId.empty() && !FConfig.FindConnection(FConnectingId))
        FConnectingId.clear();
    // While a job runs, nothing closes here; the handlers look the profile up again when the job
    // ends.
    if (!FTarget || FMgr.Busy())
        return;
    const TSSHConnection* current = CurrentConn();
    // The current profile still names the same server, login and jump host, so the idle session
    // stays.
    if (current && TargetOf(*current) == *FTarget)
        return;
    Forget();
    FTarget.reset();
    FMgr.StartClose();
}

void TSessionFlow::AuthCompleted(const TSSHJobResult& ARes)
{
    if (!ARes.Warning.empty())
        FView.OutLine(StrFormat(SOutAuthWarning, ARes.Warning.c_str()));
    if (!ARes.Ok) {
        // On a jump host, the message names the hop whose login failed, since the target was never
        // reached.
        if (OnJumpHost()) {
            const TSSHConnection* hop = FConfig.FindConnection(FConnectingId);
            FView.OutLine(StrFormat(SOutJumpAuthFailed, hop ? HopName(*hop).c_str() : "", ARes.Error.c_str()));
        } else
            FView.OutLine(StrFormat(SOutAuthFailed, ARes.Error.c_str()));
        // The pending command and the hop chain are dropped, but the queued files stay in
        // FTransfers.
        FHopIds.clear();
        FHop = 0;
        FPendingCmd.clear();
        FView.ShowStatus(SStatusAuthFailed);
        // A session that cannot log in is of no use: closing it leaves the buttons reading "not connected", and
        // the status bar keeps the cause.
        FTarget.reset();
        FMgr.StartClose(SStatusConnectFailed);
        return;
    }
    if (OnJumpHost()) {
        NextHop();
        return;
    }
    FHopIds.clear();
    FHop = 0;
    FView.OutLine(SOutAuthSucceeded);
    if (!ARes.Banner.empty())
        FView.OutLine(SOutServerBanner + ARes.Banner);
    // std::exchange empties FPendingCmd before StartExec runs, so a later login does not run the
    // command again. A waiting command takes precedence over queued files.
    if (!FPendingCmd.empty())
        StartExec(std::exchange(FPendingCmd, std::string()));
    else if (!FTransfers.empty())
        StartNextTransfer();
}

void TSessionFlow::ExecCompleted(const TSSHJobResult& ARes)
{
    // The run is recorded first, so a lost connection still leaves its history entry.
    FinishRecording(ARes);
    // No exit status came: the pane says so instead of an exit code, and the next Run connects anew.
    if (ARes.ConnectionLost) {
        FView.OutLine(StrFormat(SOutConnectionLost, ARes.Error.c_str()));
        FView.ShowStatus(SStatusConnectionLost);
        return;
    }
    if (ARes.Stopped)
        FView.OutLine(ARes.MayStillRun ? SOutCommandMayRun : SOutCommandStopped);
    if (!ARes.Error.empty())
        FView.OutLine(SOutCommandFailed + ARes.Error);
    // An exit code only when the server sent one: a stopped command or one that could not start has none.
    if (!ARes.Stopped && ARes.ExitCode >= 0)
        FView.OutLine(StrFormat(SOutCommandFinished, ARes.ExitCode));
    if (ARes.Stopped) {
        FView.ShowStatus(ARes.MayStillRun ? SStatusCommandMayRun : SStatusCommandStopped);
        // The server did not let the channel go, so the connection was closed with it.
        if (!ARes.Connected)
            FView.OutLine(SOutSessionClosed);
    } else
        FView.ShowStatus(StrFormat(SStatusDone, ARes.ExitCode));
}

std::string TSessionFlow::FolderProfilePath(const TSSHConnection& AConn) const
{
    const std::string folder = FolderPath(FConfig, AConn.GroupId);
    // A top-level profile gives an empty string, which callers use to choose the plain message
    // over the one with a path.
    return folder.empty() ? std::string() : folder + "/" + HopName(AConn);
}

std::string TSessionFlow::ViaName() const
{
    // With FHopIds {J1, J2, T} and FHop 2, the current hop T is reached through FHopIds[1], J2;
    // FHop 0 is the first hop and has no via.
    if (FHop == 0 || FHop > FHopIds.size())
        return {};
    const TSSHConnection* via = FConfig.FindConnection(FHopIds[FHop - 1]);
    return via ? HopName(*via) : std::string();
}

void TSessionFlow::NextHop()
{
    // The hop that has just logged in is announced before FHop moves past it.
    if (const TSSHConnection* hop = FConfig.FindConnection(FConnectingId))
        FView.OutLine(StrFormat(SOutJumpReady, HopName(*hop).c_str()));
    ++FHop;
    // OnJumpHost held in AuthCompleted, so FHop + 1 < size and this index is in range.
    TSSHConnection* next = FConfig.FindConnection(FHopIds[FHop]);
    if (!next) {
        FView.OutLine(SOutProfileDeleted);
        Forget();
        FMgr.StartClose();
        return;
    }
    // The next hop's own host key and login now go through the same handlers under this id.
    FConnectingId = next->Id;
    const TSSHConnection nextAs = Effective(*next, FConfig);
    const std::string nextPath = FolderProfilePath(*next);
    FView.OutLine(nextPath.empty() ? StrFormat(SOutConnectingVia, nextAs.User.c_str(), nextAs.Host.c_str(), nextAs.Port,
                                               ViaName().c_str())
                                   : StrFormat(SOutConnectingViaProfile, nextAs.User.c_str(), nextAs.Host.c_str(),
                                               nextAs.Port, nextPath.c_str(), ViaName().c_str()));
    if (!FMgr.StartOpen(next, true)) {
        // The jump host's session must not stand in for the server it leads to.
        FView.OutLine(SOutOpenNotStarted);
        Forget();
        FMgr.StartClose();
    }
}

// Only a logged-in, idle session is closed; a connect that never logged in is not timed.
void TSessionFlow::CloseIfIdle()
{
    // Measured from the end of the last job or the last output line.
    if (!FMgr.Authenticated() || FMgr.Busy())
        return;
    const std::chrono::duration<double, std::ratio<60>> idle = FClock() - FLastActivity;
    // The idle time is a fractional number of minutes. With KeepAliveMinutes 10 and the last
    // activity 10.5 minutes ago, 10 <= 10.5 closes the session; a setting of 0 closes it at the
    // first idle tick.
    if (FConfig.KeepAliveMinutes <= idle.count()) {
        Forget();
        FMgr.StartClose();
    }
}

void TSessionFlow::AnswerServerQuestion(const TSSHPrompt& APrompt)
{
    std::string answer;
    bool ok;
    {
        // The block limits the flag to the question itself, so AnswerPrompt and the next tick run
        // without it.
        const auto asking = ScopedFlag(FAskingPrompt, true);
        ok = FView.AskPrompt(APrompt, answer);
    }
    FMgr.AnswerPrompt(ok, answer);
    // The typed answer is zeroed once the manager has it.
    std::fill(answer.begin(), answer.end(), '\0');
}

void TSessionFlow::TrustKnownHostsKey(TSSHConnection& AConn, const std::string& AFingerprint, int32_t ALine)
{
    // The output pane names the known_hosts file and line that matched, so the user can see why no
    // question was asked.
    FView.OutLine(KnownHostsOutLine(khMatch, AFingerprint, FMgr.KnownHostsFile, ALine));
    AConn.AddTrust(AFingerprint);
    // A failed save is shown and the login goes on: known_hosts vouches for the key either way, and the next
    // connection simply looks it up again.
    (void)FView.SaveConfig();
}

std::string TSessionFlow::TrustWhere(const TSSHConnection& AConn) const
{
    const TSSHConnection as = Effective(AConn, FConfig);
    // Fewer than two profiles means a direct connect, where the address alone names the server, as
    // in host and port 22.
    if (FHopIds.size() < 2)
        return StrFormat(SAskTrustHost, as.Host.c_str(), as.Port);
    // On the way through jump hosts an address alone does not say which hop asks: the profile names it.
    const std::string hop =
        StrFormat(OnJumpHost() ? SAskTrustJumpHost : SAskTrustTarget, HopName(AConn).c_str(), as.Host.c_str(), as.Port);
    const std::string via = ViaName();
    return via.empty() ? hop : StrFormat(SAskTrustVia, hop.c_str(), via.c_str());
}

void TSessionFlow::HandleTrust(const std::string& AFingerprint, TKnownHostsMatch AKnown, int32_t ALine)
{
    // Without its profile, the question cannot be saved anywhere, so the session is simply closed.
    TSSHConnection* conn = FConfig.FindConnection(FConnectingId);
    if (!conn) {
        FMgr.StartClose();
        return;
    }
    const std::string knownLine = KnownHostsOutLine(AKnown, AFingerprint, FMgr.KnownHostsFile, ALine);
    if (!knownLine.empty())
        FView.OutLine(knownLine);
    if (AKnown == khRevoked) {
        // A key its owner has revoked is not the user's to trust: no question, the connection ends.
        FView.OutLine(SOutHostKeyRejected);
        Forget();
        FMgr.StartClose();
        return;
    }
    // The profile or known_hosts knew this server by another key: the question says so plainly.
    const bool changed = conn->Trusts.Count() != 0 || AKnown == khMismatch;
    const std::string note = std::string(SAskTrustDeclineNote) + "\n";
    const std::string where = TrustWhere(*conn);
    const std::string question =
        changed ? StrFormat(SAskTrustChanged, where.c_str(), AFingerprint.c_str())
                : StrFormat(SAskTrust, where.c_str(), "\n", AFingerprint.c_str(), "\n", "\n", note.c_str());
    const bool accepted = FView.AskTrust(question, changed);
    // The box runs its own event loop: the profile may have been deleted meanwhile.
    conn = FConfig.FindConnection(FConnectingId);
    // Only FConnectingId is cleared here, so the close that follows ends this connect.
    if (!accepted || !conn) {
        FView.OutLine(SOutHostKeyRejected);
        FConnectingId.clear();
        FMgr.StartClose();
        return;
    }
    conn->AddTrust(AFingerprint);
    const std::vector<std::string> others = OfferTrustToOthers(*conn, AFingerprint);
    // The second box ran an event loop too.
    conn = FConfig.FindConnection(FConnectingId);
    // A failed save stops here, and no login starts; the trust added in memory stays in the
    // profile.
    if (!FView.SaveConfig() || !conn)
        return;
    FView.OutLine(SOutTrustedHostKey + AFingerprint);
    if (!others.empty()) {
        std::string names;
        for (const std::string& name : others)
            names += (names.empty() ? "" : ", ") + name;
        FView.OutLine(StrFormat(SOutTrustedForOthers, names.c_str()));
    }
    StartAuth(*conn);
}

std::vector<std::string> TSessionFlow::OfferTrustToOthers(const TSSHConnection& AConn, const std::string& AFingerprint)
{
    // Only profiles that trust no key yet: for one that trusts another key this key is a change, which is never
    // accepted for several profiles at once.
    auto sameServer = [&](const TSSHConnection& AOther) {
        // The match uses each profile's own Host and Port, not the effective values, and compares
        // host names without regard to case.
        return AOther.Id != AConn.Id && AOther.Port == AConn.Port && AOther.Trusts.Count() == 0 &&
               ::strcasecmp(AOther.Host.c_str(), AConn.Host.c_str()) == 0;
    };
    std::vector<std::string> ids;
    std::string names;
    for (int i = 0; i < FConfig.GetConnectionCount(); ++i) {
        const TSSHConnection& other = *FConfig.GetConnection(i);
        if (sameServer(other)) {
            ids.push_back(other.Id);
            // Names are joined with line breaks, one per line in the question.
            names += (names.empty() ? "" : "\n") + other.Name;
        }
    }
    if (ids.empty() ||
        !FView.AskTrust(StrFormat(SAskTrustOthers, AConn.Host.c_str(), AConn.Port, names.c_str()), false))
        return {};
    std::vector<std::string> trusted;
    // The box ran an event loop, so each id is looked up and tested again, and only profiles that
    // still match take the key and are named in the result.
    for (const std::string& id : ids)
        if (TSSHConnection* other = FConfig.FindConnection(id); other && sameServer(*other)) {
            other->AddTrust(AFingerprint);
            trusted.push_back(other->Name);
        }
    return trusted;
}

void TSessionFlow::StartConnecting(TSSHConnection& AConn, const std::string& APendingCmd)
{
    // A demonstration profile points at a documentation address: say so at once instead of waiting for the
    // connect time-out.
    if (IsExampleHost(AConn.Host)) {
        FView.OutLine(StrFormat(SOutExampleProfile, AConn.Name.c_str()));
        FView.ShowStatus(SStatusExampleProfile);
        return;
    }
    std::vector<const TSSHConnection*> chain;
    std::string chainError;
    // JumpChain fills chain with the outermost jump host first and the target last, and a direct
    // profile gives a chain of one; a loop or a missing hop comes back as chainError.
    if (!FConfig.JumpChain(AConn, chain, chainError)) {
        FView.OutLine(SOutConnectFailed + chainError);
        FView.ShowStatus(SStatusConnectFailed);
        return;
    }
    // From here on by id only: the save may unlist a profile another program deleted, and may have shown a box
    // with its own event loop.
    const std::string targetId = AConn.Id;
    std::vector<std::string> hopIds;
    for (const TSSHConnection* hop : chain)
        hopIds.push_back(hop->Id);
    FConfig.ActiveConnectionId = targetId;
    // A failed save leaves all connect state untouched, so nothing starts and Tick sees no job.
    if (!FView.SaveConfig())
        return;
    FHopIds = std::move(hopIds);
    FHop = 0;
    TSSHConnection* first = FConfig.FindConnection(FHopIds.front());
    const TSSHConnection* target = FConfig.FindConnection(targetId);
    if (!first || !target) {
        // A profile that vanished during the save ends the connect without a message, and the
        // queued files go with it.
        Forget();
        return;
    }
    FConnectingId = first->Id;
    FPendingCmd = APendingCmd;
    FTarget = TargetOf(*target);
    const TSSHConnection firstAs = Effective(*first, FConfig);
    const std::string firstPath = FolderProfilePath(*first);
    FView.OutLine(firstPath.empty()
                      ? StrFormat(SOutConnecting, firstAs.User.c_str(), firstAs.Host.c_str(), firstAs.Port)
                      : StrFormat(SOutConnectingProfile, firstAs.User.c_str(), firstAs.Host.c_str(), firstAs.Port,
                                  firstPath.c_str()));
    // The queued files are not cleared here; QueueTransfer sees the manager idle and drops them
    // itself.
    if (!FMgr.StartOpen(first)) {
        FPendingCmd.clear();
        FView.OutLine(SOutOpenNotStarted);
    }
}

void TSessionFlow::StartExec(const std::string& ACommand)
{
    // The echo line comes before the recording starts, so the history holds only the command's
    // output.
    FView.OutLine(StrFormat(SOutEcho, TimeOfDay().c_str(), ACommand.c_str()));
    StartRecording(ACommand);
    // A command that did not start leaves no history entry.
    if (!FMgr.StartExec(ACommand)) {
        FRecording.reset();
        FView.OutLine(SOutExecNotStarted);
    }
}

void TSessionFlow::StartRecording(const std::string& ACommand)
{
    // Any earlier record is discarded, so only one run is ever open at a time.
    FRecording.reset();
    if (!FHistory || !FConfig.HistoryOn() || !FTarget)
        return;
    std::string error;
    if (!FHistory->Check(error)) {
        FView.OutLine(StrFormat(SOutHistorySkipped, error.c_str()));
        return;
    }
    FRecording = std::make_unique<TRecording>();
    THistoryRun& run = FRecording->Run;
    run.StartMs = HistoryNowMs();
    const TSSHConnection* conn = FConfig.FindConnection(FTarget->Id);
    // A profile in a folder is kept by its path, so two "web1" in different folders stay apart.
    const std::string path = conn ? FolderProfilePath(*conn) : std::string();
    // The folder path is preferred, then the plain name, then empty when the profile is gone;
    // host, port and user come from the target the session was opened with.
    run.Profile = !path.empty() ? path : conn ? conn->Name : std::string();
    run.ProfileId = FTarget->Id;
    run.Host = FTarget->Params.Host;
    run.Port = FTarget->Params.Port;
    run.User = FTarget->Params.User;
    run.Command = ACommand;
}

void TSessionFlow::FinishRecording(const TSSHJobResult& ARes)
{
    if (!FRecording)
        return;
    // Moving the record out leaves FRecording empty even if Submit fails, so one run is submitted
    // at most once.
    const std::unique_ptr<TRecording> rec = std::move(FRecording);
    THistoryRun& run = rec->Run;
    run.EndMs = HistoryNowMs();
    if (ARes.ConnectionLost) {
        run.Failure = ARes.Error.empty() ? std::string(SHistNoExit) : ARes.Error;
        run.End = heCommand;
    } else if (ARes.Stopped) {
        run.Failure = ARes.MayStillRun ? SHistStoppedMayRun : SHistStopped;
        run.End = heStopped;
    } else {
        run.End = heExit;
        run.HasExit = true;
        run.ExitCode = ARes.ExitCode;
        run.Failure = ARes.Error;
    }
    rec->Capture.MoveInto(run);
    // The megabyte limit is widened before it is multiplied, for example 4096 MB becomes
    // 4294967296 bytes, which would overflow a 32-bit int.
    FHistory->Submit(std::move(run), FConfig.HistoryDays, int64_t(FConfig.HistoryMB) * 1024 * 1024);
}

TFlowRefusal TSessionFlow::SendFile(const std::string& ALocal, const std::string& ARemote, int32_t AMode)
{
    TSSHTransferJob job;
    job.Put = true;
    job.PutReq.Local = ALocal;
    job.PutReq.Remote = ARemote;
    if (!ARemote.empty() && ARemote.back() == '/')
        job.PutReq.Remote += ALocal.substr(ALocal.find_last_of('/') + 1);
    job.PutReq.Mode = AMode;
    return QueueTransfer(job);
}

TFlowRefusal TSessionFlow::FetchFile(const std::string& ARemote, const std::string& ALocal, bool AOverwrite)
{
    TSSHTransferJob job;
    job.Put = false;
    job.GetReq.Remote = ARemote;
    job.GetReq.Local = ALocal;
    job.GetReq.Overwrite = AOverwrite;
    return QueueTransfer(job);
}

TFlowRefusal TSessionFlow::QueueTransfer(const TSSHTransferJob& AJob)
{
    // Files join the queue while a transfer runs or while the connect started for the files before them is under
    // way (several files dropped at once on a window not yet connected).
    const bool forFiles = FMgr.RunningJob() == jkTransfer || !FTransfers.empty();
    // A running command or connect that was not started for files refuses the transfer.
    if (FMgr.Busy() && !forFiles)
        return frBusy;
    FTransfers.push_back(AJob);
    if (FMgr.Busy())
        return frNone;
    if (FMgr.Authenticated()) {
        StartNextTransfer();
        return frNone;
    }
    TSSHConnection* conn = CurrentConn();
    if (!conn) {
        FTransfers.clear();
        return frNoConnection;
    }
    // When two files are dropped on a window that is not connected, the first starts the connect
    // and is put back once the manager is busy; the second then finds FTransfers non-empty and
    // waits in the queue.
    auto waiting = std::move(FTransfers);
    StartConnecting(*conn, {});
    // A connect that could not start takes the files with it.
    if (FMgr.Busy())
        FTransfers = std::move(waiting);
    return frNone;
}

void TSessionFlow::StartNextTransfer()
{
    if (FTransfers.empty())
        return;
    // The job is copied before pop_front, since the reference would dangle afterwards; the start
    // time feeds Tick's progress text.
    const TSSHTransferJob job = FTransfers.front();
    FTransfers.pop_front();
    FTransferStart = FClock();
    StartRecording(job.Put ? StrFormat(SHistPut, job.PutReq.Local.c_str(), job.PutReq.Remote.c_str())
                           : StrFormat(SHistGet, job.GetReq.Remote.c_str(), job.GetReq.Local.c_str()));
    // A transfer that cannot start drops the rest of the queue too, so the files are never
    // half-sent in order.
    if (!FMgr.StartTransfer(job)) {
        FRecording.reset();
        FTransfers.clear();
        FView.OutLine(SOutTransferNotStarted);
    }
}

void TSessionFlow::TransferCompleted(const TSSHJobResult& ARes)
{
    // A total of 0 tells the view to hide the progress bar.
    FView.ShowProgress(0, 0, "");
    const TSSHTransferJob& job = ARes.Transfer;
    TTransferResult result = ARes.TransferResult;
    if (ARes.Stopped)
        result.Failure = tfStopped;
    const std::string line = job.Put ? TransferLine(true, job.PutReq.Local, job.PutReq.Remote, result, false)
                                     : TransferLine(false, job.GetReq.Local, job.GetReq.Remote, result, false);
    FView.OutLine(StrFormat(SOutTransfer, line.c_str()));
    if (FRecording) {
        FRecording->Capture.AddLine(job.Put ? TransferLine(true, job.PutReq.Local, job.PutReq.Remote, result, true)
                                            : TransferLine(false, job.GetReq.Local, job.GetReq.Remote, result, true));
        TSSHJobResult recorded = ARes;
        // The transfer is recorded as a command: success becomes exit code 0. A failure that was
        // not a stop is recorded as a lost connection, carrying the transfer's own error when the
        // job gave none.
        recorded.ExitCode = ARes.Ok ? 0 : -1;
        recorded.ConnectionLost = !ARes.Ok && !ARes.Stopped;
        if (recorded.ConnectionLost && recorded.Error.empty())
            recorded.Error = result.Error;
        FinishRecording(recorded);
    }
    // A lost connection ends the queue, because there is no session left to send over.
    if (ARes.ConnectionLost) {
        FTransfers.clear();
        FView.ShowStatus(SStatusConnectionLost);
        FView.OutLine(SOutSessionClosed);
        return;
    }
    if (ARes.Stopped) {
        FTransfers.clear();
        return;
    }
    // After a success the next queued file starts; an empty queue makes this do nothing.
    StartNextTransfer();
}

TFlowRefusal TSessionFlow::Connect()
{
    TSSHConnection* conn = CurrentConn();
    if (!conn)
        return frNoConnection;
    // A command, transfer or connect already running refuses a new connect.
    if (FMgr.Busy())
        return frBusy;
    StartConnecting(*conn, {});
    return frNone;
}

TFlowRefusal TSessionFlow::Disconnect()
{
    if (FMgr.Busy())
        return frBusy;
    // The connect state is dropped before the close, so a command waiting for login never runs.
    Forget();
    if (!FMgr.StartClose())
        FView.OutLine(SOutNoSessionToClose);
    return frNone;
}

TFlowRefusal TSessionFlow::Run(const std::string& ACommand)
{
    // The empty check comes first, so an empty command reports frEmptyCommand even while a job
    // runs.
    if (ACommand.empty())
        return frEmptyCommand;
    if (FMgr.Busy())
        return frBusy;
    if (FMgr.Authenticated()) {
        StartExec(ACommand);
        return frNone;
    }
    TSSHConnection* conn = CurrentConn();
    if (!conn)
        return frNoConnection;
    // The command waits in FPendingCmd until AuthCompleted reaches the last hop.
    StartConnecting(*conn, ACommand);
    return frNone;
}

bool TSessionFlow::Stop()
{
    return FMgr.Stop();
}
