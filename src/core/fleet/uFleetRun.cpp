#include "core/fleet/uFleetRun.h"

#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/base/uWorkerEnd.h"
#include "core/crypto/uSha256Stream.h"
#include "core/fleet/uFleetResults.h"
#include "core/fleet/uPlaceholders.h"
#include "core/net/uNet.h"
#include "core/profile/uFolders.h"
#include "core/ssh/uKeyFile.h"
#include "core/ssh/uSSHJump.h"
#include "core/ssh/uSSHSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>

namespace {

// How long closing a runner waits for workers stuck in a connect before letting them go.
constexpr int64_t WorkerLetGoMs = 2000;

std::string LocalDirNameOf(const std::string& APath)
{
    const size_t slash = APath.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : APath.substr(0, slash);
}

bool Terminal(TFleetHostState AState)
{
    return AState == fsDone || AState == fsFailed || AState == fsStopped;
}

struct THost
{
    TConnectParams Params;
    // The jump hosts, the outermost first; empty for a direct connection.
    std::vector<TConnectParams> Jumps;
    std::string Command;
    // A file-transfer run: the files for this host, paths filled in; empty for a command run.
    std::vector<TFleetTransfer> Transfers;
    TFleetHostStatus Status;
    std::deque<std::string> Kept;
    int64_t StartMs = 0;
    // The session while its socket is open; only then may another thread interrupt it.
    std::shared_ptr<TSSHSession> Live;
    // Stop or the time limit ended the host while a worker had it: the worker reports nothing more.
    bool Aborted = false;
    // Its command was stopped while running: the worker is ending it on the server.
    bool Ending = false;
    // A worker is busy with this host (it may already be reported as stopped or failed).
    bool Taken = false;
};

} // namespace

// Everything the workers and the owner share. The lock guards all of it and is held only for short copies
// and for shutting a socket down, never during network work.
struct TFleetRunner::TShared
{
    std::mutex Lock;
    std::condition_variable Wake;
    std::vector<THost> Hosts;
    std::deque<int32_t> Queue;
    std::vector<TFleetLine> Lines;
    TFleetOptions Options;
    int32_t Parked = 0;
    int32_t Active = 0;
    int32_t PeakActive = 0;
    int32_t AliveWorkers = 0;

    int64_t Now() const { return Options.Clock ? Options.Clock() : MonotonicMs(); }

    // Ends a host that no worker will take up again (lock held).
    void End(int32_t AIndex, TFleetHostState AState, int32_t AExitCode, const std::string& AError,
             TFleetFailure AFailure = ffNone)
    {
        THost& h = Hosts[AIndex];
        if (Terminal(h.Status.State))
            return;
        if (h.Status.State == fsNeedsTrust)
            --Parked;
        h.Status.State = AState;
        h.Status.ExitCode = AExitCode;
        h.Status.Error = AError;
        h.Status.Failure = AState == fsFailed ? AFailure : ffNone;
        if (h.StartMs > 0 || h.Taken)
            h.Status.DurationMs = std::max<int64_t>(0, Now() - h.StartMs);
        if (Options.StopOnFirstFailure && (AState == fsFailed || (AState == fsDone && AExitCode != 0)))
            StopStarting();
        Wake.notify_all();
    }

    // Fails a host. A step that failed once the host's time limit had passed failed because of it (the connect
    // time-out is cut to the limit): the limit is the cause to report, not the session's time-out text (lock
    // held).
    void Fail(int32_t AIndex, TFleetFailure AFailure, const std::string& AError)
    {
        int32_t limit = Options.HostTimeLimitMs;
        if (limit > 0 && Now() - Hosts[AIndex].StartMs >= limit)
            End(AIndex, fsFailed, -1, TimeLimitText(), ffTimeLimit);
        else
            End(AIndex, fsFailed, -1, AError, AFailure);
    }

    std::string TimeLimitText() const
    {
        return StrFormat(SFleetTimeLimit, static_cast<double>(Options.HostTimeLimitMs) / 1000.0);
    }

    // No host starts any more; the queued and parked ones end as stopped (lock held).
    void StopStarting()
    {
        Queue.clear();
        for (auto& h : Hosts)
            if (h.Status.State == fsQueued || h.Status.State == fsNeedsTrust) {
                h.Status.State = fsStopped;
                h.Status.DurationMs = 0;
            }
        Parked = 0;
        Wake.notify_all();
    }

    // A host a worker has taken up ends early: reported at once, its connection shut down (lock held).
    void Abort(int32_t AIndex, TFleetHostState AState, const std::string& AError, TFleetFailure AFailure = ffNone)
    {
        THost& h = Hosts[AIndex];
        const bool running = h.Status.State == fsRunning;
        h.Aborted = true;
        End(AIndex, AState, -1, AError, AFailure);
        if (!h.Live)
            return;
        // A running command is ended on the server before its session closes, and a running transfer removes its
        // temporary file; a connect or login is cut off.
        if (running) {
            h.Ending = true;
            h.Live->RequestStop();
        } else
            h.Live->Interrupt();
    }
};

TFleetRunner::TFleetRunner() = default;

TFleetRunner::~TFleetRunner()
{
    if (!FShared)
        return;
    Stop();
    // A worker inside a connect cannot be interrupted; it holds the shared block and ends on its own.
    std::vector<std::thread*> workers;
    for (auto& t : FThreads)
        workers.push_back(&t);
    JoinOrLetGo(workers, WorkerLetGoMs, [this] {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        return FShared->AliveWorkers == 0;
    });
}

void TFleetRunner::JoinWorkers()
{
    for (auto& t : FThreads)
        if (t.joinable())
            t.join();
    FThreads.clear();
}

namespace {

// One host from open to close, on a worker thread. Returns with the host ended or parked for trust.
// Sends or fetches a host's files in their order over its logged-in session; the host's end is reported by the caller
// from the error this gives (empty: every file went through).
std::string RunTransfers(TFleetRunner::TShared& AShared, int32_t AIndex, TSSHSession& ASession,
                         const std::vector<TFleetTransfer>& ATransfers, const std::function<bool()>& AStarted);

void RunHost(const std::shared_ptr<TFleetRunner::TShared>& S, int32_t AIndex, const TConnectParams& P,
             const std::vector<TConnectParams>& AJumps, const std::string& ACommand,
             const std::vector<TFleetTransfer>& ATransfers)
{
    auto& shared = *S;
    auto session = std::make_shared<TSSHSession>();
    // Closed after the session, whose goodbye goes through it.
    TSSHJump jump;
    std::string error;
    int32_t connectMs = shared.Options.ConnectTimeoutMs;
    if (shared.Options.HostTimeLimitMs > 0)
        connectMs = std::min(connectMs, shared.Options.HostTimeLimitMs);

    // Closes the session after taking it out of reach of Interrupt, so no other thread shuts down a socket
    // number the system may already have handed to another host.
    auto closeSession = [&]() {
        {
            std::lock_guard<std::mutex> guard(shared.Lock);
            shared.Hosts[AIndex].Live.reset();
        }
        session->Close();
        jump.Close();
    };
    auto endHost = [&](TFleetHostState AState, int32_t AExitCode, const std::string& AError, TFleetFailure AFailure) {
        std::lock_guard<std::mutex> guard(shared.Lock);
        shared.End(AIndex, AState, AExitCode, AError, AFailure);
    };

    bool opened =
        OpenJumpChain(AJumps, connectMs, jump, error) && OpenThrough(jump, *session, P.Host, P.Port, connectMs, error);
    {
        std::lock_guard<std::mutex> guard(shared.Lock);
        THost& h = shared.Hosts[AIndex];
        if (!h.Aborted && opened) {
            h.Live = session;
            h.Status.Fingerprint = session->Fingerprint();
        }
        if (h.Aborted)
            opened = false;
        else if (!opened)
            shared.Fail(AIndex, ffConnect, error);
    }
    if (!opened) {
        session->Close();
        jump.Close();
        return;
    }

    const std::string fingerprint = session->Fingerprint();
    switch (DecideTrust(fingerprint, P.Trusted, session->FingerprintSha1())) {
    case tdTrusted:
        break;
    case tdUnverifiable:
        closeSession();
        endHost(fsFailed, -1, SSshHostKeyUnverifiable, ffHostKey);
        return;
    case tdAskUser:
        closeSession();
        // A profile that trusts some other key, of whatever hash kind, sees a changed key, not a new one: it must
        // never be accepted by an answer that covers many hosts.
        if (P.Trusted.Count() > 0) {
            std::lock_guard<std::mutex> guard(shared.Lock);
            shared.Hosts[AIndex].Status.KeyChanged = true;
            shared.End(AIndex, fsFailed, -1, StrFormat(SFleetHostKeyChanged, fingerprint.c_str()), ffHostKey);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(shared.Lock);
            THost& h = shared.Hosts[AIndex];
            if (Terminal(h.Status.State))
                return;
            h.Status.State = fsNeedsTrust;
            h.Status.DurationMs = std::max<int64_t>(0, shared.Now() - h.StartMs);
            ++shared.Parked;
        }
        return;
    }

    if (!session->Authenticate(P.User, P.Auth, P.Password, P.PrivateKey, P.Passphrase, error)) {
        closeSession();
        std::lock_guard<std::mutex> guard(shared.Lock);
        shared.Hosts[AIndex].Status.Warning = session->AuthWarning();
        shared.Fail(AIndex, ffLogin, error);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(shared.Lock);
        THost& h = shared.Hosts[AIndex];
        h.Status.Warning = session->AuthWarning();
        if (!Terminal(h.Status.State))
            h.Status.State = fsRunning;
    }

    TSha256Stream digest;
    std::vector<std::string> batch;
    int64_t lineCount = 0;
    auto sink = [&](std::string_view ALine) {
        digest.Update(ALine);
        digest.Update("\n");
        ++lineCount;
        batch.emplace_back(ALine);
    };
    // Lines are handed over once per block of output: one lock per block, not per line.
    std::string partial;
    auto handOver = [&](std::string_view APartial) {
        std::string now = PartialLineToStr(APartial, lvRaw);
        if (batch.empty() && now == partial)
            return;
        partial = std::move(now);
        std::lock_guard<std::mutex> guard(shared.Lock);
        THost& h = shared.Hosts[AIndex];
        h.Status.Partial = partial;
        h.Status.LineCount = lineCount;
        // The lines handed on stay as sent (orvanel-run --json shows them so); the kept ones, which a window
        // shows, as a terminal leaves them.
        for (auto& line : batch) {
            h.Kept.emplace_back(TerminalLine(line));
            shared.Lines.push_back({AIndex, std::move(line)});
        }
        while (h.Kept.size() > FleetKeptLines)
            h.Kept.pop_front();
        batch.clear();
    };
    int32_t exitCode = -1;
    bool started;
    {
        std::lock_guard<std::mutex> guard(shared.Lock);
        started = !Terminal(shared.Hosts[AIndex].Status.State);
    }
    if (!ATransfers.empty()) {
        if (started)
            error = RunTransfers(shared, AIndex, *session, ATransfers, [&]() {
                std::lock_guard<std::mutex> guard(shared.Lock);
                return !Terminal(shared.Hosts[AIndex].Status.State);
            });
        if (!error.empty() && session->ConnectionLost())
            if (std::string via = jump.Lost(); !via.empty())
                error = via;
        closeSession();
        std::lock_guard<std::mutex> guard(shared.Lock);
        THost& h = shared.Hosts[AIndex];
        if (Terminal(h.Status.State))
            return;
        if (!started)
            return;
        if (!error.empty())
            shared.Fail(AIndex, ffTransfer, error);
        else
            shared.End(AIndex, fsDone, 0, "");
        return;
    }
    if (started) {
        session->SetKeepalive(shared.Options.KeepaliveIntervalMs, shared.Options.KeepaliveCountMax);
        session->SetRunAsTyped(P.RunAsTyped);
        session->SetKillGrace(shared.Options.KillGraceMs);
        exitCode = session->Exec(ACommand, sink, error, handOver);
    }
    {
        std::lock_guard<std::mutex> guard(shared.Lock);
        THost& h = shared.Hosts[AIndex];
        if (h.Ending) {
            h.Ending = false;
            h.Status.MayStillRun = session->StopRequested() && !session->StopEndedCommand();
            // The time limit's failure says so too; a stopped host's state does.
            if (h.Status.MayStillRun && h.Status.State == fsFailed)
                h.Status.Error += std::string("; ") + SRunResultMayRun;
        }
    }
    handOver({});
    // The target's connection ended because a jump host's did: that hop is the cause.
    if (exitCode < 0 && session->ConnectionLost())
        if (std::string via = jump.Lost(); !via.empty())
            error = via;
    closeSession();

    std::lock_guard<std::mutex> guard(shared.Lock);
    THost& h = shared.Hosts[AIndex];
    if (Terminal(h.Status.State))
        return;
    if (exitCode < 0) {
        shared.Fail(AIndex, ffCommand, error);
        return;
    }
    h.Status.Digest = digest.HexDigest();
    // A command ended by a signal keeps its exit code (128 + signal) and names the signal in Error.
    shared.End(AIndex, fsDone, exitCode, error);
}

std::string RunTransfers(TFleetRunner::TShared& AShared, int32_t AIndex, TSSHSession& ASession,
                         const std::vector<TFleetTransfer>& ATransfers, const std::function<bool()>& AStarted)
{
    TFileTransfer transfer(ASession);
    std::string error;
    for (const TFleetTransfer& t : ATransfers) {
        if (!AStarted())
            break;
        TFleetFileResult file;
        file.Kind = t.Kind;
        file.Local = t.Local;
        file.Remote = t.Remote;
        auto progress = [&](uint64_t ADone, uint64_t ATotal) {
            std::lock_guard<std::mutex> guard(AShared.Lock);
            AShared.Hosts[AIndex].Status.BytesDone = ADone;
            AShared.Hosts[AIndex].Status.BytesTotal = ATotal;
        };
        bool ok;
        if (t.Kind == ftPut)
            ok = transfer.Put({t.Local, t.Remote, t.Mode, t.SkipSame}, file.Result, progress);
        else {
            const std::string folder = LocalDirNameOf(t.Local);
            if (!MakeDirs(folder, 0700)) {
                file.Result.Failure = tfLocal;
                file.Result.Error = StrFormat(SXferLocalCannotWrite, folder.c_str(), std::strerror(errno));
                ok = false;
            } else
                ok = transfer.Get({t.Remote, t.Local, t.Mode >= 0 ? t.Mode : DefaultFetchMode, t.Overwrite},
                                  file.Result, progress);
        }
        const std::string line = TransferLine(file);
        {
            std::lock_guard<std::mutex> guard(AShared.Lock);
            THost& h = AShared.Hosts[AIndex];
            h.Kept.emplace_back(line);
            while (h.Kept.size() > FleetKeptLines)
                h.Kept.pop_front();
            ++h.Status.LineCount;
            AShared.Lines.push_back({AIndex, line});
            h.Status.Files.push_back(file);
        }
        if (!ok) {
            error = file.Result.Error.empty() ? std::string(SFleetTransferStopped) : file.Result.Error;
            break;
        }
    }
    transfer.Close();
    return error;
}

void WorkerMain(std::shared_ptr<TFleetRunner::TShared> S)
{
    // Named so a debugger, top or a test can tell the workers apart.
    ::pthread_setname_np(::pthread_self(), "fleet-run");
    auto& shared = *S;
    for (;;) {
        int32_t index = -1;
        TConnectParams params;
        std::vector<TConnectParams> jumps;
        std::string command;
        std::vector<TFleetTransfer> transfers;
        {
            std::unique_lock<std::mutex> lock(shared.Lock);
            // Parked hosts may come back when the caller answers, so the pool waits for them.
            shared.Wake.wait(lock, [&] { return !shared.Queue.empty() || shared.Parked == 0; });
            if (shared.Queue.empty()) {
                --shared.AliveWorkers;
                shared.Wake.notify_all();
                return;
            }
            index = shared.Queue.front();
            shared.Queue.pop_front();
            THost& h = shared.Hosts[index];
            h.Status.State = fsConnecting;
            h.Status.Error.clear();
            h.Status.Failure = ffNone;
            h.StartMs = shared.Now();
            h.Aborted = false;
            h.Taken = true;
            ++shared.Active;
            shared.PeakActive = std::max(shared.PeakActive, shared.Active);
            params = h.Params;
            jumps = h.Jumps;
            command = h.Command;
            transfers = h.Transfers;
        }
        try {
            RunHost(S, index, params, jumps, command, transfers);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(shared.Lock);
            shared.End(index, fsFailed, -1, std::string(SSshInternalError) + e.what(), ffCommand);
        }
        std::lock_guard<std::mutex> guard(shared.Lock);
        shared.Hosts[index].Taken = false;
        // A stop that came after the command's end had nothing left to end.
        shared.Hosts[index].Ending = false;
        --shared.Active;
    }
}

} // namespace

std::string FleetTransfersText(const std::vector<TFleetTransfer>& ATransfers)
{
    std::string text;
    for (const TFleetTransfer& t : ATransfers) {
        if (!text.empty())
            text += "; ";
        text += t.Kind == ftPut ? "put " + t.Local + " -> " + t.Remote : "get " + t.Remote + " -> " + t.Local;
    }
    return text;
}

std::string FileNameSafe(const std::string& AText)
{
    if (AText.empty() || AText == "." || AText == "..")
        return "_";
    std::string out = AText;
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::string TransferLine(const TFleetFileResult& AFile)
{
    return TransferLine(AFile.Kind == ftPut, AFile.Local, AFile.Remote, AFile.Result, true);
}

bool PutTargetFor(const TFleetTransfer& APut, const TSSHConnection& AConn, std::string& ARemote, std::string& AError)
{
    if (!ExpandPathPlaceholders(APut.Remote, AConn, ARemote, AError))
        return false;
    if (!ARemote.empty() && ARemote.back() == '/')
        ARemote += APut.Local.substr(APut.Local.find_last_of('/') + 1);
    return true;
}

const char* FleetMissingSecret(const TSSHConnection& AConn)
{
    if (AConn.Auth == akPassword && AConn.Password.empty() && !AConn.SavePassword)
        return SFleetPasswordNotSaved;
    if (AConn.Auth == akKey && AConn.Passphrase.empty() && !AConn.SavePassphrase &&
        KeyFileIsEncrypted(AConn.PrivateKey))
        return SFleetPassphraseNotSaved;
    return nullptr;
}

bool TFleetRunner::Start(const std::vector<const TSSHConnection*>& AHosts, const std::string& ACommand,
                         const TFleetOptions& AOptions, std::string& AError)
{
    return StartRun(AHosts, ACommand, nullptr, AOptions, AError);
}

bool TFleetRunner::StartTransfers(const std::vector<const TSSHConnection*>& AHosts,
                                  const std::vector<TFleetTransfer>& ATransfers, const TFleetOptions& AOptions,
                                  std::string& AError)
{
    AError.clear();
    if (ATransfers.empty()) {
        AError = SFleetNoTransfers;
        return false;
    }
    for (const TFleetTransfer& t : ATransfers)
        if (t.Local.empty() || t.Remote.empty() || (t.Kind == ftGet && t.Remote.back() == '/')) {
            AError = StrFormat(SFleetBadTransfer, t.Local.c_str(), t.Remote.c_str());
            return false;
        }
    return StartRun(AHosts, "", &ATransfers, AOptions, AError);
}

bool TFleetRunner::StartRun(const std::vector<const TSSHConnection*>& AHosts, const std::string& ACommand,
                            const std::vector<TFleetTransfer>* ATransfers, const TFleetOptions& AOptions,
                            std::string& AError)
{
    AError.clear();
    if (Busy()) {
        AError = SFleetAlreadyRunning;
        return false;
    }
    if (AHosts.empty()) {
        AError = SFleetNoHosts;
        return false;
    }
    if (!ATransfers && ACommand.empty()) {
        AError = SSshCommandEmpty;
        return false;
    }
    if (AOptions.Parallel < 1 || AOptions.Parallel > MaxFleetParallel) {
        AError = StrFormat(SFleetBadParallel, MaxFleetParallel, AOptions.Parallel);
        return false;
    }
    if (!CheckPlaceholders(ACommand, AError))
        return false;

    auto shared = std::make_shared<TShared>();
    shared->Options = AOptions;
    shared->Hosts.resize(AHosts.size());
    std::vector<std::pair<int32_t, const char*>> noSecret;
    std::vector<std::pair<int32_t, std::string>> noChain;
    const TSSHConnection* sharedJump = nullptr;
    if (!AOptions.JumpHostId.empty()) {
        sharedJump = AOptions.Profiles ? AOptions.Profiles->FindConnection(AOptions.JumpHostId) : nullptr;
        if (!sharedJump) {
            AError = StrFormat(SJumpHostMissing, SFleetRunName);
            return false;
        }
    }
    for (size_t i = 0; i < AHosts.size(); ++i) {
        const TSSHConnection* c = AHosts[i];
        if (!c || c->Host.empty()) {
            AError = StrFormat(SFleetNoHostAddress, c ? c->Name.c_str() : "");
            return false;
        }
        THost& h = shared->Hosts[i];
        // The server as it connects: its own values, else its folders'.
        const TSSHConnection eff = AOptions.Profiles ? Effective(*c, *AOptions.Profiles) : *c;
        h.Params = ConnectParamsOf(*c, AOptions.Profiles);
        h.Status.Name = c->Name;
        h.Status.Address = eff.User + "@" + eff.Host + ":" + std::to_string(h.Params.Port);
        if (!ATransfers && !ExpandPlaceholders(ACommand, eff, h.Command, AError))
            return false;
        for (size_t k = 0; ATransfers && k < ATransfers->size(); ++k) {
            TFleetTransfer t = (*ATransfers)[k];
            if (t.Kind == ftPut) {
                if (!PutTargetFor((*ATransfers)[k], eff, t.Remote, AError))
                    return false;
            } else {
                if (!ExpandPathPlaceholders((*ATransfers)[k].Remote, eff, t.Remote, AError))
                    return false;
                // Each host's file in a folder of its own, so no host's file replaces another's.
                t.Local = PathJoin(PathJoin(t.Local, FileNameSafe(c->Name)), FileNameSafe(RemoteBaseName(t.Remote)));
            }
            h.Transfers.push_back(std::move(t));
        }
        std::vector<const TSSHConnection*> chain;
        std::string chainError;
        const TSSHConnection* first = sharedJump ? sharedJump : c;
        if (AOptions.Profiles && (sharedJump || !eff.JumpHostId.empty())) {
            if (!AOptions.Profiles->JumpChain(*first, chain, chainError)) {
                noChain.emplace_back(static_cast<int32_t>(i), chainError);
                continue;
            }
            // The host's own chain ends with the host itself.
            if (!sharedJump)
                chain.pop_back();
            for (const TSSHConnection* hop : chain)
                h.Jumps.push_back(ConnectParamsOf(*hop, AOptions.Profiles));
        }
        // A password or key passphrase that is not saved cannot be asked for here; the caller fills it in when
        // it can.
        if (const char* missing = FleetMissingSecret(eff))
            noSecret.emplace_back(static_cast<int32_t>(i), missing);
        else
            shared->Queue.push_back(static_cast<int32_t>(i));
    }

    JoinWorkers();
    FShared = shared;
    for (const auto& [i, message] : noSecret) {
        FShared->Hosts[i].Status.State = fsFailed;
        FShared->Hosts[i].Status.Error = message;
        FShared->Hosts[i].Status.Failure = ffLogin;
    }
    for (const auto& [i, why] : noChain) {
        FShared->Hosts[i].Status.State = fsFailed;
        FShared->Hosts[i].Status.Error = why;
        FShared->Hosts[i].Status.Failure = ffConnect;
    }
    if (AOptions.StopOnFirstFailure && (!noSecret.empty() || !noChain.empty()))
        FShared->StopStarting();
    int32_t workers = std::min<int32_t>(AOptions.Parallel, static_cast<int32_t>(FShared->Queue.size()));
    FShared->AliveWorkers = workers;
    for (int32_t i = 0; i < workers; ++i)
        FThreads.emplace_back(WorkerMain, FShared);
    return true;
}

TFleetSnapshot TFleetRunner::Poll(std::vector<TFleetLine>* ALines)
{
    TFleetSnapshot snap;
    if (!FShared) {
        snap.Finished = true;
        return snap;
    }
    auto& shared = *FShared;
    std::lock_guard<std::mutex> guard(shared.Lock);
    if (ALines && !shared.Lines.empty()) {
        if (ALines->empty())
            ALines->swap(shared.Lines);
        else {
            ALines->insert(ALines->end(), std::make_move_iterator(shared.Lines.begin()),
                           std::make_move_iterator(shared.Lines.end()));
            shared.Lines.clear();
        }
    }
    int64_t now = shared.Now();
    int32_t limit = shared.Options.HostTimeLimitMs;
    for (size_t i = 0; i < shared.Hosts.size(); ++i) {
        THost& h = shared.Hosts[i];
        TFleetHostState state = h.Status.State;
        if (limit > 0 && (state == fsConnecting || state == fsRunning) && now - h.StartMs >= limit)
            shared.Abort(static_cast<int32_t>(i), fsFailed, shared.TimeLimitText(), ffTimeLimit);
    }
    snap.Finished = true;
    snap.Hosts.reserve(shared.Hosts.size());
    for (const auto& h : shared.Hosts) {
        snap.Hosts.push_back(h.Status);
        if (h.Status.State == fsConnecting || h.Status.State == fsRunning)
            snap.Hosts.back().DurationMs = std::max<int64_t>(0, now - h.StartMs);
        snap.Finished = snap.Finished && Terminal(h.Status.State) && !h.Ending;
    }
    return snap;
}

bool TFleetRunner::AnswerTrust(int32_t AHost, bool ATrust)
{
    if (!FShared)
        return false;
    std::lock_guard<std::mutex> guard(FShared->Lock);
    if (AHost < 0 || AHost >= static_cast<int32_t>(FShared->Hosts.size()))
        return false;
    THost& h = FShared->Hosts[AHost];
    if (h.Status.State != fsNeedsTrust)
        return false;
    if (!ATrust) {
        FShared->End(AHost, fsFailed, -1, StrFormat(SFleetTrustRefused, h.Status.Fingerprint.c_str()), ffHostKey);
        return true;
    }
    // Only this fingerprint: should the host show another key when it is opened again, that is a change.
    h.Params.Trusted.Add(h.Status.Fingerprint);
    h.Status.State = fsQueued;
    --FShared->Parked;
    FShared->Queue.push_front(AHost);
    FShared->Wake.notify_all();
    return true;
}

void TFleetRunner::Stop()
{
    if (!FShared)
        return;
    std::lock_guard<std::mutex> guard(FShared->Lock);
    FShared->StopStarting();
    for (size_t i = 0; i < FShared->Hosts.size(); ++i) {
        TFleetHostState state = FShared->Hosts[i].Status.State;
        if (state == fsConnecting || state == fsRunning)
            FShared->Abort(static_cast<int32_t>(i), fsStopped, "");
    }
}

std::vector<std::string> TFleetRunner::HostOutput(int32_t AHost) const
{
    if (!FShared)
        return {};
    std::lock_guard<std::mutex> guard(FShared->Lock);
    if (AHost < 0 || AHost >= static_cast<int32_t>(FShared->Hosts.size()))
        return {};
    const auto& kept = FShared->Hosts[AHost].Kept;
    return {kept.begin(), kept.end()};
}

std::vector<TFleetHostStatus> TFleetRunner::Statuses() const
{
    std::vector<TFleetHostStatus> hosts;
    if (!FShared)
        return hosts;
    std::lock_guard<std::mutex> guard(FShared->Lock);
    for (const auto& h : FShared->Hosts)
        hosts.push_back(h.Status);
    return hosts;
}

std::vector<std::vector<int32_t>> TFleetRunner::OutputGroups() const
{
    return FleetOutputGroups(Statuses());
}

std::vector<std::vector<int32_t>> TFleetRunner::FailureGroups() const
{
    return FleetFailureGroups(Statuses());
}

bool TFleetRunner::Busy() const
{
    if (!FShared)
        return false;
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->AliveWorkers > 0;
}

int32_t TFleetRunner::PeakActive() const
{
    if (!FShared)
        return 0;
    std::lock_guard<std::mutex> guard(FShared->Lock);
    return FShared->PeakActive;
}
