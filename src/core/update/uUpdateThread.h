// The worker that runs one update: the check and, when a newer version is offered, the installer's download.
// The window that shows it polls a snapshot; the two share nothing else.
#pragma once

#include "core/base/uFileUtil.h"
#include "core/update/uUpdate.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The longest time the check (not the download) may take before the window gives it up.
inline constexpr int UPDATE_WATCHDOG_MS = 15000;
// How long disposing of a worker waits for it to end.
inline constexpr int UPDATE_DISPOSE_WAIT_MS = 3000;

enum TUpdatePhase : int32_t
{
    upIdle = 0,
    upChecking = 1,
    upDownloading = 2,
};

enum TUpdateOutcome : int32_t
{
    uoNone = 0,        // not ended
    uoNoUpdate = 1,    // the service offers nothing newer
    uoError = 2,       // the download failed
    uoCancelled = 3,   // the user stopped it
    uoReady = 4,       // the installer is downloaded and verified
    uoCheckFailed = 5, // the service could not be asked or gave no usable answer
};

// Where an update run asks, where the installer goes and how long the check may take.
struct TUpdateRunOptions
{
    TUpdateOptions Service;
    std::string InstallerDir = TempDir();
    int WatchdogMs = UPDATE_WATCHDOG_MS;
};

// One consistent copy of the worker's state.
struct TUpdateSnapshot
{
    TUpdatePhase Phase = upIdle;
    int32_t Pct = 0;
    TUpdateOutcome Outcome = uoNone;
    std::string Error;
    std::string Installer;
    TUpdateInfo Info;
};

class TUpdateThread
{
public:
    explicit TUpdateThread(TUpdateRunOptions AOptions = {});
    // Cancels and disposes of the worker (see Dispose).
    ~TUpdateThread();
    TUpdateThread(const TUpdateThread&) = delete;
    TUpdateThread& operator=(const TUpdateThread&) = delete;

    void Start();
    void Cancel();
    TUpdateSnapshot Snapshot() const;
    // True once the body has ended (its outcome is set then).
    bool Finished() const;
    // Waits up to AWaitMs for the body to end and joins it. A body still running then is left to end on its own:
    // it only touches state it shares with this object, which lives as long as either needs it. True when the
    // body had ended.
    bool Dispose(int AWaitMs = UPDATE_DISPOSE_WAIT_MS);
    // The state the worker holds: it expires once neither the owner nor the worker needs it (tests watch it).
    std::weak_ptr<const void> SharedState() const { return FShared; }

private:
    // Everything the worker touches, guarded by FLock.
    struct TShared
    {
        mutable std::mutex FLock;
        TUpdatePhase FPhase = upIdle;
        int32_t FPct = 0;
        TUpdateOutcome FOutcome = uoNone;
        std::string FError;
        std::string FInstaller;
        TUpdateInfo FInfo;
        bool FCancel = false;
        bool FFinished = false;

        bool IsCancelled() const;
        void SetPhase(TUpdatePhase APhase);
        void SetInfo(const TUpdateInfo& AInfo);
        void ReportProgress(int32_t APct);
        // Sets the outcome and marks the body as ended.
        void Finish(TUpdateOutcome AOutcome, const std::string& AError, const std::string& AInstaller);
    };

    static void Execute(const std::shared_ptr<TShared>& AShared, const TUpdateRunOptions& AOptions);

    TUpdateRunOptions FOptions;
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};
