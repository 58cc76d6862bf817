/*
 * Runs one update on a worker thread: first the check and then, only when a newer version is
 * offered, the installer's download. The worker writes its phase, progress, the offered info and a
 * final outcome into a mutex-guarded shared block, which Snapshot copies for the window to poll.
 * Start hands the static body its own shared_ptr and options, so the body can outlive this object.
 * Cancel only sets a flag that the blocking functions poll through the cancel callback.
 */
#include "core/update/uUpdateThread.h"

#include "core/base/uStrings.h"
#include "core/base/uWorkerEnd.h"

#include <chrono>
#include <exception>

bool TUpdateThread::TShared::IsCancelled() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FCancel;
}

void TUpdateThread::TShared::SetPhase(TUpdatePhase APhase)
{
    std::lock_guard<std::mutex> lock(FLock);
    FPhase = APhase;
}

void TUpdateThread::TShared::SetInfo(const TUpdateInfo& AInfo)
{
    std::lock_guard<std::mutex> lock(FLock);
    FInfo = AInfo;
}

void TUpdateThread::TShared::ReportProgress(int32_t APct)
{
    std::lock_guard<std::mutex> lock(FLock);
    FPct = APct;
}

void TUpdateThread::TShared::Finish(TUpdateOutcome AOutcome, const std::string& AError, const std::string& AInstaller)
{
    std::lock_guard<std::mutex> lock(FLock);
    FOutcome = AOutcome;
    FError = AError;
    FInstaller = AInstaller;
    FFinished = true;
}

TUpdateThread::TUpdateThread(TUpdateRunOptions AOptions)
    : FOptions(std::move(AOptions)), FShared(std::make_shared<TShared>())
{
}

TUpdateThread::~TUpdateThread()
{
    Cancel();
    Dispose();
}

void TUpdateThread::Start()
{
    // A second Start does nothing while a thread is joinable, so a running worker is never
    // replaced.
    if (FThread.joinable())
        return;
    // The body gets its own copies: it may outlive this object.
    FThread = std::thread(&TUpdateThread::Execute, FShared, FOptions);
}

void TUpdateThread::Cancel()
{
    std::lock_guard<std::mutex> lock(FShared->FLock);
    FShared->FCancel = true;
}

TUpdateSnapshot TUpdateThread::Snapshot() const
{
    std::lock_guard<std::mutex> lock(FShared->FLock);
    return {FShared->FPhase, FShared->FPct, FShared->FOutcome, FShared->FError, FShared->FInstaller, FShared->FInfo};
}

bool TUpdateThread::Finished() const
{
    std::lock_guard<std::mutex> lock(FShared->FLock);
    return FShared->FFinished;
}

bool TUpdateThread::Dispose(int AWaitMs)
{
    // With no thread to join, because it was never started or was already joined, only the
    // recorded end decides.
    if (!FThread.joinable())
        return Finished();
    return JoinOrLetGo({&FThread}, AWaitMs, [this] { return Finished(); });
}

void TUpdateThread::Execute(const std::shared_ptr<TShared>& AShared, const TUpdateRunOptions& AOptions)
{
    // Nothing may leave the body: every failure becomes an outcome with a text.
    try {
        TShared& s = *AShared;
        const TIsCancelled isCancelled = [&s] { return s.IsCancelled(); };
        s.SetPhase(upChecking);
        TUpdateInfo info;
        if (!CheckForUpdate(info, AOptions.Service, isCancelled)) {
            // A check that failed while the cancel flag was set counts as cancelled, since the
            // callback may have stopped it.
            if (s.IsCancelled())
                s.Finish(uoCancelled, {}, {});
            else
                s.Finish(uoCheckFailed, info.Error, {});
            return;
        }
        // A cancel that came too late to interrupt the check still stops the run before the info
        // is published or anything is downloaded.
        if (s.IsCancelled()) {
            s.Finish(uoCancelled, {}, {});
            return;
        }
        s.SetInfo(info);
        if (!info.HasUpdate) {
            s.Finish(uoNoUpdate, {}, {});
            return;
        }
        s.SetPhase(upDownloading);
        std::string installer, error;
        if (DownloadInstaller(
                info, AOptions.InstallerDir, [&s](int32_t APct) { s.ReportProgress(APct); }, isCancelled, installer,
                error, AOptions.Service))
            s.Finish(uoReady, {}, installer);
        else if (s.IsCancelled())
            s.Finish(uoCancelled, {}, {});
        else
            s.Finish(uoError, error, {});
    } catch (const std::exception& e) {
        // Each path ends in Finish, so Finished turns true and Dispose's wait can end.
        AShared->Finish(uoError, e.what(), {});
    } catch (...) {
        AShared->Finish(uoError, SUpdErrInternal, {});
    }
}
