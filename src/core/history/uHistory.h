// The run history: every command run from the window or orvanel-run, with its output, kept in one SQLite file
// beside the settings file. Several programs write it at once (the window and any number of orvanel-run), so
// each write is one short transaction that waits for the others; a reader never blocks a writer (WAL).
//
// A THistoryDb is one connection: use it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

inline constexpr const char* HISTORY_FILE_NAME = "history.sqlite";
// The schema this program writes; an older file is brought up to it when opened.
inline constexpr int32_t HISTORY_SCHEMA_VERSION = 3;
// Output kept per run; the rest is counted but not stored.
inline constexpr size_t DefaultHistoryOutputCap = 10 * 1024 * 1024;
// How long a write waits for another program's write before it gives up.
inline constexpr int32_t DefaultHistoryBusyMs = 5000;
// Runs a listing returns at most.
inline constexpr int32_t DefaultHistoryLimit = 1000;

// The history file beside the settings file AConfigFile.
std::string HistoryFilePath(const std::string& AConfigFile);

// Milliseconds since the Unix epoch, from the system clock.
int64_t HistoryNowMs();

// How a run ended, so a summary counts like with like without reading the failure text. Stored as a number: a
// value never changes its meaning.
enum THistoryEnd : int32_t
{
    heUnknown = 0,   // kept by a version that did not record it: the exit code and the failure text are all there is
    heExit = 1,      // the command ended with ExitCode
    heStopped = 2,   // Stop ended it
    heConnect = 3,   // no connection, or no SSH handshake
    heHostKey = 4,   // the host key was refused, changed or could not be checked
    heLogin = 5,     // the server refused the login, or a secret was not given
    heTimeLimit = 6, // the time limit ended it
    heCommand = 7,   // the command could not start, or its connection was lost while it ran
    heTransfer = 8,  // a file could not be sent or fetched
    heError = 9,     // any other way
};

// One command run on one host.
struct THistoryRun
{
    int64_t Id = 0;
    int64_t StartMs = 0; // Unix epoch milliseconds
    int64_t EndMs = 0;
    std::string Profile;   // the profile's name, or its folder path and name ("Prod/Web/web1")
    std::string ProfileId; // the profile's id; empty in runs kept by a version that did not record it
    std::string Host;
    int32_t Port = 0;
    std::string User;
    std::string Command; // as sent to the server
    // The command's exit code, when it ended with one; else Failure says how it ended.
    bool HasExit = false;
    int32_t ExitCode = 0;
    std::string Failure;
    THistoryEnd End = heUnknown;
    // SHA-256 of the whole output (each line and a line feed), lower-case hex, when the run's runner gave it; the
    // output kept may be cut, this still tells runs with the same output.
    std::string Digest;
    // The output lines, each followed by a line feed (empty in listings).
    std::string Output;
    int64_t OutputLines = 0; // every line the command wrote, those not kept included
    bool Truncated = false;  // the output reached the cap and the rest was not kept
    int64_t FleetId = 0;     // the many-servers run it belongs to; 0 for none

    bool Failed() const { return !HasExit || ExitCode != 0 || !Failure.empty(); }
};

// One many-servers run: its hosts are THistoryRun rows with its Id as FleetId.
struct THistoryFleet
{
    int64_t Id = 0;
    int64_t StartMs = 0;
    std::string Command;
};

// Which runs a listing shows. Empty fields match everything; all given ones must match.
struct THistoryFilter
{
    std::string Host;    // part of the host name or the profile name, letter case ignored
    std::string Command; // part of the command, letter case ignored
    std::string Text;    // words, each found in the command or the output (whole words, letter case ignored)
    bool FailedOnly = false;
    int64_t SinceMs = 0; // started at or after this time; 0 for any
    int32_t Limit = DefaultHistoryLimit;
};

// Collects a run's output up to a cap, whole lines only.
class THistoryCapture
{
public:
    explicit THistoryCapture(size_t ACap = DefaultHistoryOutputCap) : FCap(ACap) {}
    // AText: ALines whole lines, each ending in a line feed.
    void AddBlock(std::string_view AText, size_t ALines);
    // One line without its line feed.
    void AddLine(std::string_view ALine);
    // Moves the collected output into ARun.
    void MoveInto(THistoryRun& ARun);
    size_t Bytes() const { return FText.size(); }

private:
    size_t FCap;
    std::string FText;
    int64_t FLines = 0;
    bool FTruncated = false;
};

class THistoryDb
{
public:
    explicit THistoryDb(std::string APath, int32_t ABusyMs = DefaultHistoryBusyMs);
    ~THistoryDb();
    THistoryDb(const THistoryDb&) = delete;
    THistoryDb& operator=(const THistoryDb&) = delete;

    const std::string& Path() const { return FPath; }
    // Opens (creating it with mode 0600) and brings the schema up to date. False with a message naming the file
    // and the cause: a file that is not a database, one locked longer than the busy time, a folder not writable.
    [[nodiscard]] bool Open(std::string& AError);
    bool IsOpen() const { return FDb != nullptr; }
    // The schema version the file has (0 when not open).
    int32_t SchemaVersion();

    // Stores ARun and sets its Id.
    [[nodiscard]] bool Add(THistoryRun& ARun, std::string& AError);
    // Stores a many-servers run and its hosts in one transaction; sets AFleet.Id and every run's Id and FleetId.
    [[nodiscard]] bool AddFleet(THistoryFleet& AFleet, std::vector<THistoryRun>& ARuns, std::string& AError);
    // The matching runs, newest first, without their output.
    [[nodiscard]] bool Find(const THistoryFilter& AFilter, std::vector<THistoryRun>& AOut, std::string& AError);
    // One run with its output; false with a message when there is none with AId.
    [[nodiscard]] bool Get(int64_t AId, THistoryRun& AOut, std::string& AError);
    // A many-servers run and its hosts (with their output) in the order they were stored.
    [[nodiscard]] bool GetFleet(int64_t AFleetId, THistoryFleet& AFleet, std::vector<THistoryRun>& ARuns,
                                std::string& AError);
    // Deletes runs that started more than ADays days before ANowMs, then the oldest runs until the stored
    // commands and output take at most AMaxBytes. A limit of 0 or less keeps everything on that count.
    [[nodiscard]] bool Prune(int32_t ADays, int64_t AMaxBytes, int64_t ANowMs, std::string& AError);
    // Deletes every run.
    [[nodiscard]] bool Clear(std::string& AError);
    // The bytes the stored commands and outputs take (what the size limit counts).
    int64_t StoredBytes();
    int64_t RunCount();

private:
    bool Exec(const char* ASql, std::string& AError);
    // Puts the file in write-ahead-log mode; false when it is no database or stays locked longer than FBusyMs.
    bool EnterWalMode();
    bool Migrate(std::string& AError);
    enum TErrorKind
    {
        ekOpen,
        ekRead,
        ekWrite,
    };
    // The message for AKind with SQLite's last error as the cause.
    std::string ErrorText(TErrorKind AKind) const;

    std::string FPath;
    int32_t FBusyMs;
    sqlite3* FDb = nullptr;
};

// Writes finished runs on a thread of its own, so the output path of a run never waits for the disk or for
// another program's write. Runs submitted are written in order; a failure is kept for TakeError.
class THistoryWriter
{
public:
    explicit THistoryWriter(std::string APath, int32_t ABusyMs = DefaultHistoryBusyMs);
    // Writes what is still queued, then ends the thread.
    ~THistoryWriter();
    THistoryWriter(const THistoryWriter&) = delete;
    THistoryWriter& operator=(const THistoryWriter&) = delete;

    const std::string& Path() const { return FPath; }
    // Opens the file once on the caller's thread to say at a run's start whether it can be recorded.
    [[nodiscard]] bool Check(std::string& AError);
    // Queues ARun; after it is written, runs beyond ADays / AMaxBytes are deleted (0: no limit on that count).
    void Submit(THistoryRun ARun, int32_t ADays, int64_t AMaxBytes);
    void SubmitFleet(THistoryFleet AFleet, std::vector<THistoryRun> ARuns, int32_t ADays, int64_t AMaxBytes);
    // Queues deleting what is beyond ADays / AMaxBytes.
    void SubmitPrune(int32_t ADays, int64_t AMaxBytes);
    // Waits until everything queued is written.
    void Flush();
    // The last write's failure, once; empty when none.
    std::string TakeError();
    // The time retention measures from; tests put their own clock in its place before the first Submit.
    std::function<int64_t()> Now = HistoryNowMs;

    struct TShared;

private:
    std::string FPath;
    int32_t FBusyMs;
    std::shared_ptr<TShared> FShared;
};
