// Runs one command on many servers at once: every host gets its own SSH session (open, host-key check,
// authentication, exec, close) on a bounded pool of worker threads, and the caller polls the runner from a
// timer as it polls the job manager.
#pragma once

#include "core/config/uAppConfig.h"
#include "core/ssh/uFileTransfer.h"
#include "core/ssh/uSSHManager.h"
#include "core/ssh/uSSHSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

inline constexpr int32_t DefaultFleetParallel = 8;
inline constexpr int32_t MaxFleetParallel = 256;
// Lines of output kept per host, like the output pane; the digest still covers the whole output.
inline constexpr size_t FleetKeptLines = 3000;

enum TFleetHostState : int32_t
{
    fsQueued = 0,
    fsConnecting = 1,
    fsNeedsTrust = 2, // the host key is unknown: the caller resumes (trusts) or skips the host
    fsRunning = 3,
    fsDone = 4,    // the command ran; ExitCode tells how it ended
    fsFailed = 5,  // connect, host key, authentication, time limit or the command's start failed
    fsStopped = 6, // Stop, or stop-on-first-failure, ended it before it finished
};

// Why a host failed, so a summary counts like with like without reading the error text.
enum TFleetFailure : int32_t
{
    ffNone = 0,
    ffConnect = 1,   // no TCP connection or no SSH handshake
    ffHostKey = 2,   // the host key was refused, changed or cannot be checked
    ffLogin = 3,     // the server refused the login, or a password or key passphrase was not given
    ffTimeLimit = 4, // the per-host time limit ended it
    ffCommand = 5,   // the command could not start, or its connection was lost while it ran
    ffTransfer = 6,  // a file could not be sent or fetched (Files says which and why)
};

enum TFleetTransferKind : int32_t
{
    ftPut = 0, // send a local file to every host
    ftGet = 1, // fetch a file from every host into a folder of its own
};

// One file to send to or fetch from every host of a run.
struct TFleetTransfer
{
    TFleetTransferKind Kind = ftPut;
    // Put: the local file. Get: the local folder; each host's file goes to <folder>/<profile name>/<file name>.
    std::string Local;
    // The remote path; may use the placeholders of commands, inserted as they are (a "/" in a value becomes "_").
    // Put: a path ending in "/" keeps the local file's name.
    std::string Remote;
    // Put: the remote mode, -1 for the local file's. Get: the local mode, -1 for 0600.
    int32_t Mode = -1;
    bool SkipSame = false;  // put: a host with the same size and SHA-256 already is not sent the file
    bool Overwrite = false; // get: an existing local file may be replaced
};

// What became of one file on one host.
struct TFleetFileResult
{
    TFleetTransferKind Kind = ftPut;
    std::string Local;  // the local file (a get's is the file written)
    std::string Remote; // the remote path, placeholders filled in
    TTransferResult Result;
};

// Milliseconds of a monotonic clock; tests inject their own to reach time limits without waiting.
using TFleetClock = std::function<int64_t()>;

struct TFleetOptions
{
    int32_t Parallel = DefaultFleetParallel;
    // Per host, from the moment a worker takes it up to its end; 0 means no limit. Checked on every Poll, as
    // the caller's timer drives the run.
    int32_t HostTimeLimitMs = 0;
    // After the first host that fails or exits non-zero no further host starts; those running finish.
    bool StopOnFirstFailure = false;
    int32_t ConnectTimeoutMs = DefaultConnectTimeoutMs;
    // Keepalives while a command is silent (see DefaultKeepaliveIntervalMs); tests shorten them.
    int32_t KeepaliveIntervalMs = DefaultKeepaliveIntervalMs;
    int32_t KeepaliveCountMax = DefaultKeepaliveCountMax;
    // How long a stopped command's processes have between TERM and KILL on the server; tests shorten it.
    int32_t KillGraceMs = DefaultKillGraceMs;
    TFleetClock Clock; // empty: the monotonic clock
    // The profiles jump hosts are looked up in; null: every host is reached directly.
    const TAppConfig* Profiles = nullptr;
    // Every host is reached through this profile (and the jump hosts it has itself) instead of its own.
    std::string JumpHostId;
};

// One output line as the server sent it (carriage returns kept), tagged with the index of its host in the list
// given to Start.
struct TFleetLine
{
    int32_t Host = 0;
    std::string Text;
};

struct TFleetHostStatus
{
    std::string Name;    // the profile's name
    std::string Address; // user@host:port
    TFleetHostState State = fsQueued;
    int32_t ExitCode = -1;
    std::string Error;
    // Set with fsFailed; ffNone otherwise.
    TFleetFailure Failure = ffNone;
    // A warning the login gave while it went on (a private-key file others may read).
    std::string Warning;
    // The host key's fingerprint once known; what the caller is asked to trust in fsNeedsTrust.
    std::string Fingerprint;
    // The host presented a key other than the trusted one: never resumed by a bulk answer.
    bool KeyChanged = false;
    int64_t DurationMs = 0;
    int64_t LineCount = 0;
    // The output after the last whole line (a prompt, a progress bar), as sent with its carriage returns; empty
    // when there is none.
    std::string Partial;
    // SHA-256 of the whole output (each line and a line feed), lower-case hex; set when the host is done.
    std::string Digest;
    // A file-transfer run: bytes done and the total of the file in progress, and every file handled so far.
    uint64_t BytesDone = 0;
    uint64_t BytesTotal = 0;
    std::vector<TFleetFileResult> Files;
    // Stop or the time limit ended a running command here but not on the server: it may still be running there
    // (commands run exactly as typed, or a server that did not let it be ended).
    bool MayStillRun = false;
};

struct TFleetSnapshot
{
    std::vector<TFleetHostStatus> Hosts;
    // Every host has reached fsDone, fsFailed or fsStopped, and every stopped command has been ended on its server
    // (or given up on: MayStillRun).
    bool Finished = false;
};

// The output line of one file, its SHA-256 after it (see TransferLine of the file-transfer unit).
std::string TransferLine(const TFleetFileResult& AFile);
// AText usable as one file name: "/" becomes "_", and "", "." and ".." become "_".
std::string FileNameSafe(const std::string& AText);
// How the history, the summary and an export name a file-transfer run: "put LOCAL -> REMOTE; get REMOTE -> LOCALDIR".
std::string FleetTransfersText(const std::vector<TFleetTransfer>& ATransfers);
// The remote path of APut for AConn: placeholders filled in, the local file's name added after a trailing "/".
[[nodiscard]] bool PutTargetFor(const TFleetTransfer& APut, const TSSHConnection& AConn, std::string& ARemote,
                                std::string& AError);

// The password or key passphrase a profile's login lacks because it is not saved (the message a host without it
// fails with); null when the login has what it needs.
const char* FleetMissingSecret(const TSSHConnection& AConn);

class TFleetRunner
{
public:
    TFleetRunner();
    // Stops the run; workers still inside a connect are left to finish on their own.
    ~TFleetRunner();
    TFleetRunner(const TFleetRunner&) = delete;
    TFleetRunner& operator=(const TFleetRunner&) = delete;

    // Copies the profiles, fills in the command's placeholders for each and starts the workers. False, with
    // nothing started, when a run is already going, there is no host, the command is empty, a placeholder
    // is wrong or a profile has no host.
    [[nodiscard]] bool Start(const std::vector<const TSSHConnection*>& AHosts, const std::string& ACommand,
                             const TFleetOptions& AOptions, std::string& AError);
    // As Start, but each host is sent or asked for the files of ATransfers, in their order, instead of running a
    // command; a host ends with the first file that fails. Each file gives one output line (TransferLine). False,
    // with nothing started, for the reasons of Start or a transfer without a local or remote path.
    [[nodiscard]] bool StartTransfers(const std::vector<const TSSHConnection*>& AHosts,
                                      const std::vector<TFleetTransfer>& ATransfers, const TFleetOptions& AOptions,
                                      std::string& AError);
    // Moves the output lines collected since the last poll into ALines (when given), enforces the time
    // limit and reports every host.
    TFleetSnapshot Poll(std::vector<TFleetLine>* ALines);
    // A host in fsNeedsTrust: trusts its fingerprint for this run and queues it again. The caller saves the
    // fingerprint into the profile when the user wants it kept. False for a host in any other state.
    bool ResumeTrust(int32_t AHost) { return AnswerTrust(AHost, true); }
    // A host in fsNeedsTrust: fails it with "not trusted". False for a host in any other state.
    bool SkipTrust(int32_t AHost) { return AnswerTrust(AHost, false); }
    // Ends every host that has not finished: queued ones never start, running ones have their connection
    // shut down. All of them are reported as stopped.
    void Stop();
    // The last FleetKeptLines lines of one host's output, each as a terminal leaves it (TerminalLine).
    std::vector<std::string> HostOutput(int32_t AHost) const;
    // Hosts that are done, grouped by identical output and exit code; the largest group first.
    std::vector<std::vector<int32_t>> OutputGroups() const;
    // Hosts that failed, grouped by identical error text; the largest group first.
    std::vector<std::vector<int32_t>> FailureGroups() const;
    // A worker of the last run is still alive (it may be finishing a host that was already reported stopped);
    // Start refuses while this holds.
    bool Busy() const;
    // Worker threads started for the current run (at most the concurrency limit).
    int32_t WorkerCount() const { return static_cast<int32_t>(FThreads.size()); }
    // The largest number of hosts that were between connecting and their end at one time.
    int32_t PeakActive() const;

    // What the owner and the workers share; defined in the source file.
    struct TShared;

private:
    bool StartRun(const std::vector<const TSSHConnection*>& AHosts, const std::string& ACommand,
                  const std::vector<TFleetTransfer>* ATransfers, const TFleetOptions& AOptions, std::string& AError);
    bool AnswerTrust(int32_t AHost, bool ATrust);
    // Every host's status as it is now.
    std::vector<TFleetHostStatus> Statuses() const;
    void JoinWorkers();

    std::shared_ptr<TShared> FShared;
    std::vector<std::thread> FThreads;
};
