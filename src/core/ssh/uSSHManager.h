// Runs the blocking SSH session one step (a job) at a time on a worker thread, so the window stays
// responsive: it starts jobs and polls for their output lines, status text and outcome from a timer.
#pragma once

#include "core/openssh/uKnownHosts.h"
#include "core/openssh/uSSHAuthMethods.h"
#include "core/profile/uProfile.h"
#include "core/ssh/uFileTransfer.h"
#include "core/ssh/uOutputLines.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TSSHSession;
class TSSHJump;

enum TSSHJobKind : int32_t
{
    jkNone = 0,
    jkOpen = 1,
    jkAuth = 2,
    jkExec = 3,
    jkClose = 4,
    jkTransfer = 5,
};

// One file to send or fetch over the logged-in session.
struct TSSHTransferJob
{
    bool Put = true;
    TPutRequest PutReq;
    TGetRequest GetReq;
};

// What one Poll reports. Completed is true in exactly one poll per job.
struct TSSHJobResult
{
    bool Completed = false;
    TSSHJobKind Kind = jkNone;
    bool Ok = false;
    std::string Error;
    int32_t ExitCode = -1;
    std::string StatusText;
    bool Busy = false;
    // The session has logged in.
    bool Authenticated = false;
    bool Connected = false;
    std::string Fingerprint;
    std::string Banner;
    std::string TrustNeeded;
    // The last finished job was ended by Stop (then Ok is false, Error empty and ExitCode -1).
    bool Stopped = false;
    // With Stopped, for a command: it could not be ended on the server and may still be running there.
    bool MayStillRun = false;
    // A warning the last authentication job gave while it went on (a private-key file others may read).
    std::string Warning;
    // The last command job ended because the connection was lost (Error says how); the session is closed.
    bool ConnectionLost = false;
    // How the host key compared with known_hosts, for a profile that trusts no key yet: khMatch trusted it
    // without asking, khMismatch or khRevoked come with TrustNeeded and mean the key has changed.
    TKnownHostsMatch KnownHosts = khNotChecked;
    // The known_hosts line that decided, named with the file in the output pane; 0 for none.
    int32_t KnownHostsLine = 0;
    // The running authentication job waits for the user's answer to Prompt: AnswerPrompt hands it over.
    bool PromptPending = false;
    TSSHPrompt Prompt;
    // A transfer job: bytes done and the total while it runs, the job and its outcome once completed.
    uint64_t BytesDone = 0;
    uint64_t BytesTotal = 0;
    TSSHTransferJob Transfer;
    TTransferResult TransferResult;
};

class TSSHManager
{
public:
    TSSHManager();
    // A job still running is abandoned: its worker finishes on its own and touches only state it shares.
    virtual ~TSSHManager();
    TSSHManager(const TSSHManager&) = delete;
    TSSHManager& operator=(const TSSHManager&) = delete;

    // Each Start returns false and changes nothing while a job is busy.
    // AThroughCurrent: the logged-in session becomes a jump host and AConn's server is reached through it; false
    // when no session is logged in. Without it any earlier chain of jump hosts is closed first.
    bool StartOpen(const TSSHConnection* AConn, bool AThroughCurrent = false);
    // The folders the profiles given to StartOpen and StartAuth take their inherited values from (null: none).
    // The store must outlive the manager's use of it; it is read on the calling thread only.
    void SetProfiles(const TProfileStore* AStore) { FProfiles = AStore; }
    bool StartAuth(const TSSHConnection* AConn);
    bool StartExec(const std::string& ACmd);
    // Sends or fetches one file over the logged-in session; Stop ends it, leaving the old file as it was.
    bool StartTransfer(const TSSHTransferJob& AJob);
    // AFinalStatus: the status once closed ("Disconnected" when null); a close after a failure keeps its cause.
    bool StartClose(const char* AFinalStatus = nullptr);
    // Moves the lines collected so far after those in ALines (when given) and reports the job's state.
    TSSHJobResult Poll(TOutputLines* ALines);
    // Asks the running open, authentication or command job to end; it completes within a second, reported
    // with Stopped. A stopped open or authentication closes the connection; a stopped command keeps the
    // session unless the server does not let its channel go. False when no such job runs.
    bool Stop();
    // The user's answer to the pending keyboard-interactive question (AOk false: cancelled). Does nothing when
    // no question waits.
    void AnswerPrompt(bool AOk, const std::string& AAnswer);
    bool Busy() const { return FBusy; }
    // The kind of the job in progress (until its completion is polled), jkNone when idle.
    TSSHJobKind RunningJob() const { return FRunningKind; }
    bool Authenticated() const;

    // The connect time-out of open jobs; tests shorten it.
    int32_t ConnectTimeoutMs;
    // The keepalive interval and count of command jobs (see DefaultKeepaliveIntervalMs); tests shorten them.
    int32_t KeepaliveIntervalMs;
    int32_t KeepaliveCountMax;
    // How long a stopped command's processes have between TERM and KILL on the server; tests shorten it.
    int32_t KillGraceMs;
    // The OpenSSH known_hosts file asked about profiles without a trusted key; empty (the default) turns the
    // lookup off. The window sets the user's file, so a manager made elsewhere never reads it unasked.
    std::string KnownHostsFile;
    // A poller that shows only the newest lines sets how many it needs: older lines are dropped while they
    // wait, so memory stays small however fast a command writes. 0 keeps every line.
    size_t KeepLastLines = 0;

private:
    struct TShared;
    void StartJob(TSSHJobKind AKind);
    // The running job's worker has finished its work.
    bool WorkerDone() const;
    void CopyCredentials(const TSSHConnection& AConn);
    // Sets the status of a job about to start and forgets the outcome of the last one.
    void PrepareJob(const std::string& AStatus, bool AClearTrust, bool AClearExitCode);
    void SetStatus(const std::string& AText);
    std::shared_ptr<TSSHSession> NewSession() const;

    // Held by the manager and by the running worker, so an abandoned worker never touches freed memory.
    std::shared_ptr<TShared> FShared;
    std::shared_ptr<TSSHSession> FSession;
    // The jump hosts the session is reached through; null for a direct one.
    std::shared_ptr<TSSHJump> FJump;
    // An earlier chain the next job closes before its own work.
    std::shared_ptr<TSSHJump> FRetired;
    std::thread FThread;
    bool FBusy = false;
    TSSHJobKind FRunningKind = jkNone;
    TConnectParams FParams;
    const TProfileStore* FProfiles = nullptr;
    std::string FCommand;
    TSSHTransferJob FTransfer;
};
