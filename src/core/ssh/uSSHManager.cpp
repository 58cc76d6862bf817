#include "core/ssh/uSSHManager.h"

#include "core/base/uClock.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uWorkerEnd.h"
#include "core/ssh/uSSHJump.h"
#include "core/ssh/uSSHSession.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <pthread.h>

// The fields a worker writes. The lock guards all of them and is held only for short copies.
struct TSSHManager::TShared
{
    std::mutex Lock;
    TOutputLines Lines;
    std::string StatusText = SStatusNotConnected;
    TSSHJobKind JobKind = jkNone;
    bool JobDone = false;
    bool JobOk = false;
    std::string JobError;
    int32_t JobExitCode = -1;
    std::string TrustNeeded;
    bool JobStopped = false;
    bool JobMayStillRun = false;
    bool JobConnectionLost = false;
    std::string JobWarning;
    // The status a stop request replaced, for a job that ended before the request reached it.
    std::string StatusBeforeStop;
    TKnownHostsMatch KnownHosts = khNotChecked;
    int32_t KnownHostsLine = 0;
    // A keyboard-interactive question for the user: the worker waits on PromptDone until the window answers
    // or the manager goes away.
    bool PromptPending = false;
    TSSHPrompt Prompt;
    bool PromptAnswered = false;
    bool PromptOk = false;
    std::string PromptAnswer;
    bool Abandoned = false;
    std::condition_variable PromptDone;

    // Runs on the worker: shows the question to the window's next poll and waits for the answer.
    bool Ask(const TSSHPrompt& APrompt, std::string& AAnswer)
    {
        std::unique_lock<std::mutex> lock(Lock);
        if (Abandoned)
            return false;
        Prompt = APrompt;
        PromptPending = true;
        PromptAnswered = false;
        PromptDone.wait(lock, [this]() { return PromptAnswered || Abandoned; });
        PromptPending = false;
        bool ok = PromptAnswered && PromptOk;
        if (ok)
            AAnswer.swap(PromptAnswer);
        std::fill(PromptAnswer.begin(), PromptAnswer.end(), '\0');
        PromptAnswer.clear();
        PromptAnswered = false;
        return ok;
    }

    void SetStatus(const std::string& AText)
    {
        std::lock_guard<std::mutex> guard(Lock);
        StatusText = AText;
    }
};

namespace {

struct TJob
{
    TSSHJobKind Kind = jkNone;
    TConnectParams Params;
    // The command of an exec job; the status a close job ends with.
    std::string Command;
    int32_t ConnectTimeoutMs = DefaultConnectTimeoutMs;
    int32_t KeepaliveIntervalMs = DefaultKeepaliveIntervalMs;
    int32_t KeepaliveCountMax = DefaultKeepaliveCountMax;
    int32_t KillGraceMs = DefaultKillGraceMs;
    std::string KnownHostsFile;
    size_t KeepLastLines = 0;
    // The jump hosts the session is reached through (null: direct), and an earlier chain to close first.
    std::shared_ptr<TSSHJump> Jump;
    std::shared_ptr<TSSHJump> Retired;
};

} // namespace

TSSHManager::TSSHManager()
    : ConnectTimeoutMs(DefaultConnectTimeoutMs), KeepaliveIntervalMs(DefaultKeepaliveIntervalMs),
      KeepaliveCountMax(DefaultKeepaliveCountMax), KillGraceMs(DefaultKillGraceMs),
      FShared(std::make_shared<TShared>()), FSession(NewSession())
{
}

std::shared_ptr<TSSHSession> TSSHManager::NewSession() const
{
    auto session = std::make_shared<TSSHSession>();
    session->SetPromptFunc(
        [shared = FShared](const TSSHPrompt& APrompt, std::string& AAnswer) { return shared->Ask(APrompt, AAnswer); });
    return session;
}

TSSHManager::~TSSHManager()
{
    if (FThread.joinable()) {
        {
            // A worker waiting for an answer would wait for ever: the question counts as cancelled.
            std::lock_guard<std::mutex> guard(FShared->Lock);
            FShared->Abandoned = true;
        }
        FShared->PromptDone.notify_all();
        if (FBusy) {
            // Asked to stop, the worker ends within a second instead of running on with its command.
            FSession->RequestStop();
            if (FJump)
                FJump->RequestStop();
            // A stopped command is ended on the server by the worker: the program (a window being closed) waits
            // for that, as long as the stop may take. A worker let go keeps its own references to the shared block
            // and the session; nothing it touches belongs to this object.
            const int64_t waitMs = FRunningKind == jkExec ? KillGraceMs + 2 * StopGraceMs + 500 : 0;
            JoinOrLetGo({&FThread}, waitMs, [this] { return WorkerDone(); });
            return;
        }
        FThread.join();
    }
}

bool TSSHManager::WorkerDone() const
{
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->JobDone;
}

bool TSSHManager::Authenticated() const
{
    return FSession && FSession->Authenticated();
}

void TSSHManager::SetStatus(const std::string& AText)
{
    FShared->SetStatus(AText);
}

void TSSHManager::StartJob(TSSHJobKind AKind)
{
    auto job = std::make_shared<TJob>();
    job->Kind = AKind;
    job->Params = FParams;
    job->Command = FCommand;
    job->ConnectTimeoutMs = ConnectTimeoutMs;
    job->KeepaliveIntervalMs = KeepaliveIntervalMs;
    job->KeepaliveCountMax = KeepaliveCountMax;
    job->KillGraceMs = KillGraceMs;
    // No worker runs now, so a stop meant for the last job cannot reach this one.
    FSession->ResetStop();
    job->KnownHostsFile = KnownHostsFile;
    job->KeepLastLines = KeepLastLines;
    job->Jump = FJump;
    job->Retired = std::move(FRetired);

    FThread = std::thread([shared = FShared, session = FSession, job]() {
        // Named so a debugger, top or a test can tell the job workers apart.
        ::pthread_setname_np(::pthread_self(), "ssh-job");
        bool ok = false;
        bool lost = false;
        bool mayStillRun = false;
        std::string warning;
        std::string error;
        int32_t exitCode = -1;
        const TConnectParams& p = job->Params;
        try {
            if (job->Retired)
                job->Retired->Close();
            switch (job->Kind) {
            case jkOpen: {
                TSSHJump direct;
                if (!OpenThrough(job->Jump ? *job->Jump : direct, *session, p.Host, p.Port, job->ConnectTimeoutMs,
                                 error)) {
                    // A hop that cannot go on leaves no jump host connected behind it.
                    if (job->Jump)
                        job->Jump->Close();
                    shared->SetStatus(SStatusConnectFailed);
                    break;
                }
                switch (DecideTrust(session->Fingerprint(), p.Trusted, session->FingerprintSha1())) {
                case tdTrusted:
                    ok = true;
                    break;
                case tdAskUser: {
                    // A profile that trusts no key yet takes the user's OpenSSH trust: a key known_hosts holds
                    // for the host is trusted without asking, a different one is reported as changed.
                    TKnownHostsResult checked;
                    if (p.Trusted.Count() == 0 && !job->KnownHostsFile.empty())
                        checked = session->CheckKnownHosts(job->KnownHostsFile);
                    const TKnownHostsMatch known = checked.Match;
                    std::lock_guard<std::mutex> guard(shared->Lock);
                    shared->KnownHosts = known;
                    shared->KnownHostsLine = checked.Line;
                    if (known == khMatch)
                        ok = true;
                    else
                        shared->TrustNeeded = session->Fingerprint();
                    break;
                }
                case tdUnverifiable:
                    session->Close();
                    if (job->Jump)
                        job->Jump->Close();
                    error = SSshHostKeyUnverifiable;
                    shared->SetStatus(SStatusConnectFailed);
                    break;
                }
                break;
            }
            case jkAuth:
                ok = session->Authenticate(p.User, p.Auth, p.Password, p.PrivateKey, p.Passphrase, error);
                warning = session->AuthWarning();
                shared->SetStatus(ok ? StrFormat(SStatusConnected, p.User.c_str(), p.Host.c_str(), p.Port)
                                     : std::string(SStatusConnectFailed));
                break;
            case jkExec: {
                // Lines are collected here and handed over once per block of output: one lock per block
                // instead of one per line, held only to move the block's chunk.
                TOutputLines batch;
                std::string partial;
                auto handOver = [&shared, &batch, &partial, keep = job->KeepLastLines](std::string_view APartial) {
                    std::string now = PartialLineToStr(APartial, lvTerminal);
                    if (batch.Empty() && now == partial)
                        return;
                    // Whole lines end the partial line shown before them, so it is handed on with them.
                    partial = std::move(now);
                    batch.SetPartial(partial);
                    std::lock_guard<std::mutex> guard(shared->Lock);
                    shared->Lines.Append(batch);
                    if (keep > 0)
                        shared->Lines.DropOldest(keep);
                    batch.TakeSpares(shared->Lines);
                };
                session->SetKeepalive(job->KeepaliveIntervalMs, job->KeepaliveCountMax);
                session->SetRunAsTyped(p.RunAsTyped);
                session->SetKillGrace(job->KillGraceMs);
                // The pane shows what a terminal would: progress output that overwrites itself is one line.
                exitCode = session->Exec(job->Command, batch, error, handOver, lvTerminal);
                handOver({});
                lost = session->ConnectionLost();
                if (lost && job->Jump) {
                    // The target's connection ended because a jump host's did: that hop is the cause.
                    if (std::string via = job->Jump->Lost(); !via.empty())
                        error = via;
                    job->Jump->Close();
                }
                shared->SetStatus(error.empty() ? StrFormat(SStatusFinished, p.Host.c_str(), exitCode)
                                  : lost        ? std::string(SStatusConnectionLost)
                                                : std::string(SStatusCommandFailed));
                ok = error.empty();
                break;
            }
            case jkClose:
                session->Close();
                if (job->Jump)
                    job->Jump->Close();
                shared->SetStatus(job->Command);
                ok = true;
                break;
            case jkNone:
                break;
            }
        } catch (const std::exception& e) {
            ok = false;
            error = std::string(SSshInternalError) + e.what();
            exitCode = -1;
        } catch (...) {
            ok = false;
            error = std::string(SSshInternalError) + "unknown exception";
            exitCode = -1;
        }
        const bool stopped = job->Kind != jkClose && job->Kind != jkNone && session->StopRequested();
        if (stopped) {
            // A stopped open or authentication leaves nothing half connected. A stopped command keeps the
            // session when its channel could be closed; otherwise the session has closed itself.
            if (job->Kind != jkExec) {
                session->Close();
                if (job->Jump)
                    job->Jump->Close();
            }
            ok = false;
            error.clear();
            exitCode = -1;
            mayStillRun = job->Kind == jkExec && !session->StopEndedCommand();
            shared->SetStatus(job->Kind != jkExec ? SStatusConnectCancelled
                              : mayStillRun       ? SStatusCommandMayRun
                                                  : SStatusCommandStopped);
        }
        std::lock_guard<std::mutex> guard(shared->Lock);
        if (stopped)
            shared->TrustNeeded.clear();
        else if (shared->StatusText == SStatusStopping)
            shared->StatusText = shared->StatusBeforeStop;
        shared->JobStopped = stopped;
        shared->JobMayStillRun = mayStillRun;
        shared->JobConnectionLost = lost && !stopped;
        shared->JobWarning = warning;
        shared->JobKind = job->Kind;
        shared->JobOk = ok;
        shared->JobError = error;
        shared->JobExitCode = exitCode;
        shared->JobDone = true;
    });
    FBusy = true;
    FRunningKind = AKind;
}

void TSSHManager::CopyCredentials(const TSSHConnection& AConn)
{
    // Where the open job connected (its name, host, port and trusted keys) stays as it was.
    TConnectParams params = ConnectParamsOf(AConn, FProfiles);
    params.Name = std::move(FParams.Name);
    params.Host = std::move(FParams.Host);
    params.Port = FParams.Port;
    params.Trusted = std::move(FParams.Trusted);
    FParams = std::move(params);
}

void TSSHManager::PrepareJob(const std::string& AStatus, bool AClearTrust, bool AClearExitCode)
{
    std::lock_guard<std::mutex> guard(FShared->Lock);
    if (AClearTrust) {
        FShared->TrustNeeded.clear();
        FShared->KnownHosts = khNotChecked;
    }
    if (AClearExitCode)
        FShared->JobExitCode = -1;
    FShared->JobError.clear();
    FShared->JobStopped = false;
    FShared->JobMayStillRun = false;
    FShared->JobConnectionLost = false;
    FShared->JobWarning.clear();
    FShared->JobDone = false;
    FShared->StatusText = AStatus;
}

bool TSSHManager::StartOpen(const TSSHConnection* AConn, bool AThroughCurrent)
{
    if (FBusy || !AConn)
        return false;
    if (AConn->Host.empty()) {
        SetStatus(SStatusSetHostFirst);
        return false;
    }
    std::shared_ptr<TSSHJump> retired;
    if (AThroughCurrent) {
        if (!FSession->Authenticated())
            return false;
        if (!FJump)
            FJump = std::make_shared<TSSHJump>();
        FJump->Add(FSession, FParams.Name);
        FSession = NewSession();
    } else
        retired = std::move(FJump);
    FParams = ConnectParamsOf(*AConn, FProfiles);
    PrepareJob(StrFormat(SStatusConnecting, FParams.Host.c_str(), FParams.Port), true, false);
    FRetired = std::move(retired);
    StartJob(jkOpen);
    return true;
}

bool TSSHManager::StartAuth(const TSSHConnection* AConn)
{
    if (FBusy || !AConn)
        return false;
    // Host, port and the trusted fingerprints stay those of the open job.
    CopyCredentials(*AConn);
    PrepareJob(StrFormat(SStatusAuthenticating, FParams.User.c_str()), true, false);
    StartJob(jkAuth);
    return true;
}

bool TSSHManager::StartExec(const std::string& ACmd)
{
    if (FBusy || ACmd.empty())
        return false;
    FCommand = ACmd;
    PrepareJob(StrFormat(SStatusRunning, ACmd.c_str()), false, true);
    StartJob(jkExec);
    return true;
}

bool TSSHManager::StartClose(const char* AFinalStatus)
{
    if (FBusy)
        return false;
    PrepareJob(SStatusDisconnecting, false, false);
    FCommand = AFinalStatus ? AFinalStatus : SStatusDisconnected;
    StartJob(jkClose);
    return true;
}

bool TSSHManager::Stop()
{
    if (!FBusy || FRunningKind == jkClose)
        return false;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        // Finished already: its outcome stands and waits for the next poll.
        if (FShared->JobDone)
            return false;
        if (FShared->StatusText != SStatusStopping)
            FShared->StatusBeforeStop = FShared->StatusText;
        FShared->StatusText = SStatusStopping;
    }
    FSession->RequestStop();
    // A connect through jump hosts may wait on the last of them.
    if (FJump && FRunningKind == jkOpen)
        FJump->RequestStop();
    return true;
}

void TSSHManager::AnswerPrompt(bool AOk, const std::string& AAnswer)
{
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        if (!FShared->PromptPending || FShared->PromptAnswered)
            return;
        FShared->PromptAnswered = true;
        FShared->PromptOk = AOk;
        FShared->PromptAnswer = AOk ? AAnswer : std::string();
    }
    FShared->PromptDone.notify_all();
}

TSSHJobResult TSSHManager::Poll(TOutputLines* ALines)
{
    TSSHJobResult result;
    bool done = false;
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        // The lines move without a copy; the buffers of lines the caller has cleared since go back to the worker.
        if (ALines) {
            ALines->Append(FShared->Lines);
            FShared->Lines.TakeSpares(*ALines);
        }
        done = FShared->JobDone;
        result.Kind = FShared->JobKind;
        result.Ok = FShared->JobOk;
        result.Error = FShared->JobError;
        result.ExitCode = FShared->JobExitCode;
        result.StatusText = FShared->StatusText;
        result.TrustNeeded = FShared->TrustNeeded;
        result.Stopped = FShared->JobStopped;
        result.MayStillRun = FShared->JobMayStillRun;
        result.ConnectionLost = FShared->JobConnectionLost;
        result.Warning = FShared->JobWarning;
        result.KnownHosts = FShared->KnownHosts;
        result.KnownHostsLine = FShared->KnownHostsLine;
        // An answered question is no longer pending, though the worker may not have taken the answer yet: the
        // window must not ask it a second time.
        result.PromptPending = FShared->PromptPending && !FShared->PromptAnswered;
        if (result.PromptPending)
            result.Prompt = FShared->Prompt;
        if (done) {
            FShared->JobDone = false;
            FShared->TrustNeeded.clear();
            FShared->KnownHosts = khNotChecked;
            FShared->KnownHostsLine = 0;
        }
    }
    if (done) {
        if (FThread.joinable())
            FThread.join();
        FBusy = false;
        FRunningKind = jkNone;
    }
    result.Completed = done;
    result.Busy = FBusy;
    if (!FBusy) {
        result.Connected = FSession->Handshaken();
        result.Authenticated = FSession->Authenticated();
        result.Fingerprint = FSession->Fingerprint();
        result.Banner = FSession->Banner();
    }
    return result;
}
