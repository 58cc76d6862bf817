// The session workflow of the main window without the window: connect, the host-key question, login, run, the
// hand-over of output and the idle close. A timer drives it through Tick; it speaks to whatever shows it
// through TSessionView, so it runs the same under a window and in a test.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "core/ssh/uSSHManager.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TOutputLines;
struct TSSHPrompt;

// What the workflow needs from the window that shows it. Every call comes from the thread that calls Tick.
class TSessionView
{
public:
    virtual ~TSessionView() = default;
    // One line, or several separated by line breaks, after the output pane's last line.
    virtual void OutLine(const std::string& ALine) = 0;
    // A batch of command output.
    virtual void OutLines(const TOutputLines& ALines) = 0;
    virtual void ShowStatus(const std::string& AText) = 0;
    // Asks whether to trust a host key; AChanged warns that another key was known and makes No the default.
    virtual bool AskTrust(const std::string& AQuestion, bool AChanged) = 0;
    // Asks the server's keyboard-interactive question; false when the user cancels.
    virtual bool AskPrompt(const TSSHPrompt& APrompt, std::string& AAnswer) = 0;
    // Asks for a password or passphrase the profile does not keep, shown as bullets; false when cancelled.
    virtual bool AskSecret(const std::string& AQuestion, std::string& AAnswer) = 0;
    // Saves the configuration; a file that cannot be written is reported to the user and false returned.
    virtual bool SaveConfig() = 0;
    // The session's state after a tick or an action, for the buttons.
    virtual void ShowState(const TSSHJobResult& AState) = 0;
    // A file transfer's progress (ATotal 0: none runs, hide it), with its text ("12.4 MB of 256.0 MB, ...").
    virtual void ShowProgress(uint64_t ADone, uint64_t ATotal, const std::string& AText)
    {
        (void)ADone, (void)ATotal, (void)AText;
    }
};

// Why an action the user asked for did not start.
enum TFlowRefusal
{
    frNone,         // it started (or said in the output pane why it could not)
    frBusy,         // a job runs
    frNoConnection, // no profile to connect to
    frEmptyCommand, // nothing to run
};

class TSessionFlow
{
public:
    // Monotonic, so a change of the system time neither closes a session nor keeps one open.
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    TSessionFlow(TAppConfig& AConfig, TSSHManager& AMgr, TSessionView& AView);

    // Replaces the clock of the idle close; the idle time starts anew from the new clock's present.
    void SetClock(TClock AClock);
    // The time of day the echo line of a command shows ("HH:MM:SS"); tests put their own in its place.
    std::function<std::string()> TimeOfDay;

    // One poll of the running job: output, status, questions, the next step, the idle close.
    void Tick();
    // Connects to the active profile (else the first).
    TFlowRefusal Connect();
    TFlowRefusal Disconnect();
    // Runs ACommand on the signed-in session, or connects first and runs it once signed in.
    TFlowRefusal Run(const std::string& ACommand);
    // Stops the running command, transfer or connect; false when nothing can be stopped. A stopped transfer drops
    // the files queued behind it.
    bool Stop();
    // Sends ALocal to ARemote (a path ending in "/" keeps the local name) with AMode (-1: the local file's), or
    // fetches ARemote into ALocal, over the signed-in session, connecting first when none is; files queue up
    // behind a transfer that runs and go in order. Each gives one line in the output pane and a run in the
    // history.
    TFlowRefusal SendFile(const std::string& ALocal, const std::string& ARemote, int32_t AMode = -1);
    TFlowRefusal FetchFile(const std::string& ARemote, const std::string& ALocal, bool AOverwrite);
    // The profile a connect would use: the active one, else the first; null when there is none.
    TSSHConnection* CurrentConn() const;
    // The profiles changed (edited, deleted, another made current). An idle session that no longer matches the
    // current profile (another profile, or its address, user or credentials edited since) is closed, so the
    // next Run connects to the profile the window shows.
    void ProfilesChanged();
    // Records every run in AWriter's history while the settings keep history on; null records nothing. The
    // writer must outlive this object or be replaced first.
    void SetHistory(THistoryWriter* AWriter) { FHistory = AWriter; }

private:
    // What a session was opened with: a change to any of it means another server or login.
    struct TSessionTarget
    {
        std::string Id;
        std::string JumpHostId;
        TConnectParams Params;
        bool operator==(const TSessionTarget& AOther) const
        {
            return Id == AOther.Id && JumpHostId == AOther.JumpHostId && Params.SameLogin(AOther.Params);
        }
    };
    TSessionTarget TargetOf(const TSSHConnection& AConn) const;
    // Starts the login on AConn and remembers what it logs in with. A key passphrase the profile does not keep
    // is asked for first (a missing password is asked for by the session, as the server's own question); false
    // when the user cancelled (the session is then closed).
    bool StartAuth(TSSHConnection& AConn);
    // The secret AConn's login still needs before it starts (its key's passphrase), with the question to ask;
    // false when it needs none.
    static bool NeedsSecret(const TSSHConnection& AConn, std::string& AQuestion);
    void StartConnecting(TSSHConnection& AConn, const std::string& APendingCmd);
    // ALine: the known_hosts line that decided, named with the file; 0 for none.
    // The server a host-key question is about: its address, and on the way through jump hosts its profile too.
    std::string TrustWhere(const TSSHConnection& AConn) const;
    void HandleTrust(const std::string& AFingerprint, TKnownHostsMatch AKnown, int32_t ALine);
    void TrustKnownHostsKey(TSSHConnection& AConn, const std::string& AFingerprint, int32_t ALine);
    // Asks once whether the key just trusted for AConn is to be trusted by the other profiles of the same host and
    // port that trust no key yet, and adds it to them on Yes (the caller saves). Their names, for the output pane.
    std::vector<std::string> OfferTrustToOthers(const TSSHConnection& AConn, const std::string& AFingerprint);
    void AnswerServerQuestion(const TSSHPrompt& APrompt);
    void Completed(const TSSHJobResult& ARes);
    void OpenCompleted(const TSSHJobResult& ARes);
    void AuthCompleted(const TSSHJobResult& ARes);
    void ExecCompleted(const TSSHJobResult& ARes);
    TFlowRefusal QueueTransfer(const TSSHTransferJob& AJob);
    void StartNextTransfer();
    void TransferCompleted(const TSSHJobResult& ARes);
    void StartExec(const std::string& ACommand);
    void CloseIfIdle();
    // A jump host of the connect logged in: the next profile is connected through it.
    void NextHop();
    bool OnJumpHost() const { return FHop + 1 < FHopIds.size(); }
    // The name of the jump host the current hop is reached through; empty for the first.
    std::string ViaName() const;
    // "Prod/Web/web1" for a profile in a folder; empty at the top level (and in a broken folder).
    std::string FolderProfilePath(const TSSHConnection& AConn) const;
    // A run's record starts with its command and ends with its result; the pane says when it cannot be kept.
    void StartRecording(const std::string& ACommand);
    void FinishRecording(const TSSHJobResult& ARes);
    // Forgets the connect in progress and the command it was to run.
    void Forget();

    TAppConfig& FConfig;
    TSSHManager& FMgr;
    TSessionView& FView;
    // The profile of the open or opening session; empty when there is none.
    std::optional<TSessionTarget> FTarget;
    TClock FClock;
    std::chrono::steady_clock::time_point FLastActivity;
    std::string FConnectingId;
    // The profiles of the connect in progress, the outermost jump host first and the target last, and the index
    // of the one FConnectingId names.
    std::vector<std::string> FHopIds;
    size_t FHop = 0;
    std::string FPendingCmd;
    // Files waiting for the session or for the transfer before them, and when the running one started.
    std::deque<TSSHTransferJob> FTransfers;
    std::chrono::steady_clock::time_point FTransferStart;
    // True while the keyboard-interactive question is up: a tick from inside its event loop would ask again.
    bool FAskingPrompt = false;
    THistoryWriter* FHistory = nullptr;
    struct TRecording
    {
        THistoryRun Run;
        THistoryCapture Capture;
    };
    std::unique_ptr<TRecording> FRecording;
};
