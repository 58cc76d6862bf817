/*
 * Keeps the run history in an SQLite database file in the settings file's folder. THistoryDb opens
 * it lazily on first use: it creates the file with mode 0600, switches it to write-ahead logging
 * and applies the Migrations steps up to HISTORY_SCHEMA_VERSION. Each add, prune and clear then
 * runs in a BEGIN IMMEDIATE transaction, so several programs can share the file. THistoryCapture
 * collects a run's output up to a byte cap, and MoveInto hands it to a THistoryRun. THistoryWriter
 * performs adds and prunes in submission order on one background thread with its own THistoryDb,
 * keeping only the last error for TakeError.
 */
#include "core/history/uHistory.h"

#include "core/base/uClock.h"
#include "core/base/uFileUtil.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fnmatch.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Each step brings the file from the version before it to its own number (its index + 1). A step never
// changes once released: a new schema is a new step.
const char* const Migrations[] = {
    // 1: the runs
    "CREATE TABLE runs(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " profile TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL, user TEXT NOT NULL, command TEXT NOT NULL,"
    " exit_code INTEGER, failure TEXT NOT NULL, output_lines INTEGER NOT NULL, truncated INTEGER NOT NULL,"
    " output TEXT NOT NULL);"
    "CREATE INDEX runs_start ON runs(start_ms);",
    // 2: many-servers runs, the size each run takes, full-text search. The output moves to the end of the row
    // so a listing never reads it.
    "CREATE TABLE fleets(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, command TEXT NOT NULL);"
    "CREATE TABLE runs2(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " fleet_id INTEGER NOT NULL DEFAULT 0, profile TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,"
    " user TEXT NOT NULL, exit_code INTEGER, failure TEXT NOT NULL, output_lines INTEGER NOT NULL,"
    " truncated INTEGER NOT NULL, bytes INTEGER NOT NULL, command TEXT NOT NULL, output TEXT NOT NULL);"
    "INSERT INTO runs2(id, start_ms, end_ms, profile, host, port, user, exit_code, failure, output_lines, truncated,"
    " bytes, command, output) SELECT id, start_ms, end_ms, profile, host, port, user, exit_code, failure,"
    " output_lines, truncated, length(CAST(command AS BLOB)) + length(CAST(output AS BLOB)), command, output"
    " FROM runs;"
    "DROP TABLE runs;"
    "ALTER TABLE runs2 RENAME TO runs;"
    "CREATE INDEX runs_start ON runs(start_ms, bytes);"
    "CREATE INDEX runs_fleet ON runs(fleet_id) WHERE fleet_id <> 0;"
    "CREATE VIRTUAL TABLE runs_fts USING fts5(command, output, content='runs', content_rowid='id');"
    "INSERT INTO runs_fts(runs_fts) VALUES('rebuild');"
    "CREATE TRIGGER runs_ai AFTER INSERT ON runs BEGIN"
    " INSERT INTO runs_fts(rowid, command, output) VALUES (new.id, new.command, new.output); END;"
    "CREATE TRIGGER runs_ad AFTER DELETE ON runs BEGIN"
    " INSERT INTO runs_fts(runs_fts, rowid, command, output) VALUES('delete', old.id, old.command, old.output); END;",
    // 3: the profile's id, how the run ended and the digest of its output, so Run again finds the profile and a
    // many-servers run reads back as it was shown. An older run has no id or digest, and its end is unknown but
    // for a stop, which left its word. The ids and texts stay, so the full-text index still holds.
    "CREATE TABLE runs3(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " fleet_id INTEGER NOT NULL DEFAULT 0, profile TEXT NOT NULL, profile_id TEXT NOT NULL DEFAULT '',"
    " host TEXT NOT NULL, port INTEGER NOT NULL, user TEXT NOT NULL, exit_code INTEGER, failure TEXT NOT NULL,"
    " end_kind INTEGER NOT NULL DEFAULT 0, digest TEXT NOT NULL DEFAULT '', output_lines INTEGER NOT NULL,"
    " truncated INTEGER NOT NULL, bytes INTEGER NOT NULL, command TEXT NOT NULL, output TEXT NOT NULL);"
    // The numbers go on after the highest ever given, a deleted run's included.
    "INSERT INTO sqlite_sequence(name, seq) SELECT 'runs3', seq FROM sqlite_sequence WHERE name = 'runs';"
    "INSERT INTO runs3(id, start_ms, end_ms, fleet_id, profile, host, port, user, exit_code, failure, end_kind,"
    " output_lines, truncated, bytes, command, output) SELECT id, start_ms, end_ms, fleet_id, profile, host, port,"
    " user, exit_code, failure, CASE WHEN exit_code IS NULL AND failure = 'stopped' THEN 2 ELSE 0 END,"
    " output_lines, truncated, bytes, command, output FROM runs;"
    "DROP TABLE runs;"
    "ALTER TABLE runs3 RENAME TO runs;"
    "CREATE INDEX runs_start ON runs(start_ms, bytes);"
    "CREATE INDEX runs_fleet ON runs(fleet_id) WHERE fleet_id <> 0;"
    "CREATE TRIGGER runs_ai AFTER INSERT ON runs BEGIN"
    " INSERT INTO runs_fts(rowid, command, output) VALUES (new.id, new.command, new.output); END;"
    "CREATE TRIGGER runs_ad AFTER DELETE ON runs BEGIN"
    " INSERT INTO runs_fts(runs_fts, rowid, command, output) VALUES('delete', old.id, old.command, old.output); END;",
};
// Migrate indexes Migrations by the stored version, so a step added without raising
// HISTORY_SCHEMA_VERSION, or the reverse, fails the build.
static_assert(std::size(Migrations) == HISTORY_SCHEMA_VERSION);

// ReadRun reads by position in this list: command is column 12, profile_id 13, end_kind 14, digest
// 15, and output, when a query appends it, 16 (OutputColumn). Changing the list without ReadRun
// misreads every row.
const char* const RunColumns = "id, start_ms, end_ms, fleet_id, profile, host, port, user, exit_code, failure,"
                               " output_lines, truncated, command, profile_id, end_kind, digest";
// The column after RunColumns that a read with the output adds.
constexpr int OutputColumn = 16;

// Finalizes a statement when its TStmt goes out of scope, so each early return in the methods
// below releases it.
struct TStmtDeleter
{
    void operator()(sqlite3_stmt* AStmt) const { sqlite3_finalize(AStmt); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtDeleter>;

// Returns null on any prepare error; callers turn that into ErrorText, which reads sqlite3_errmsg
// from the same connection.
TStmt Prepare(sqlite3* ADb, const std::string& ASql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(ADb, ASql.c_str(), static_cast<int>(ASql.size()), &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    return TStmt(stmt);
}

void BindText(sqlite3_stmt* AStmt, int AIndex, const std::string& AText)
{
    // SQLITE_STATIC makes SQLite keep the pointer, not a copy, so AText must live until the
    // statement's last step; every caller here binds strings that outlive their stepping.
    sqlite3_bind_text(AStmt, AIndex, AText.data(), static_cast<int>(AText.size()), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt* AStmt, int AIndex)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStmt, AIndex));
    // The length comes from sqlite3_column_bytes, so text with an embedded zero byte is kept
    // whole; a NULL column gives an empty string.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(AStmt, AIndex))) : std::string();
}

void ReadRun(sqlite3_stmt* AStmt, THistoryRun& ARun)
{
    ARun.Id = sqlite3_column_int64(AStmt, 0);
    ARun.StartMs = sqlite3_column_int64(AStmt, 1);
    ARun.EndMs = sqlite3_column_int64(AStmt, 2);
    ARun.FleetId = sqlite3_column_int64(AStmt, 3);
    ARun.Profile = ColumnText(AStmt, 4);
    ARun.Host = ColumnText(AStmt, 5);
    ARun.Port = sqlite3_column_int(AStmt, 6);
    ARun.User = ColumnText(AStmt, 7);
    // A NULL exit_code means the run ended without one; ExitCode is then 0, and HasExit tells the
    // two apart.
    ARun.HasExit = sqlite3_column_type(AStmt, 8) != SQLITE_NULL;
    ARun.ExitCode = ARun.HasExit ? sqlite3_column_int(AStmt, 8) : 0;
    ARun.Failure = ColumnText(AStmt, 9);
    ARun.OutputLines = sqlite3_column_int64(AStmt, 10);
    ARun.Truncated = sqlite3_column_int(AStmt, 11) != 0;
    ARun.Command = ColumnText(AStmt, 12);
    ARun.ProfileId = ColumnText(AStmt, 13);
    ARun.End = static_cast<THistoryEnd>(sqlite3_column_int(AStmt, 14));
    ARun.Digest = ColumnText(AStmt, 15);
}

// A LIKE pattern matching AText anywhere, with its own % _ and \ taken literally.
std::string LikeAnywhere(const std::string& AText)
{
    // Example: "50%_done" becomes "%50\%\_done%", which Find matches with ESCAPE '\' so the % and
    // _ are literal.
    std::string out = "%";
    for (char c : AText) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

// Every word of AText as a quoted FTS5 string, all of them required.
std::string FtsQuery(const std::string& AText)
{
    std::string out;
    size_t i = 0;
    // Splits on whitespace and wraps each word in double quotes, doubling any quote inside, so
    // FTS5 operators typed by the user are read as plain text. Example: a"b c gives "a""b" "c";
    // empty or all-space text gives "", which Find takes as no text filter.
    while (i < AText.size()) {
        while (i < AText.size() && std::isspace(static_cast<unsigned char>(AText[i])))
            ++i;
        size_t end = i;
        while (end < AText.size() && !std::isspace(static_cast<unsigned char>(AText[end])))
            ++end;
        if (end > i) {
            out += out.empty() ? "\"" : " \"";
            for (size_t k = i; k < end; ++k)
                out += AText[k] == '"' ? std::string("\"\"") : std::string(1, AText[k]);
            out += '"';
        }
        i = end;
    }
    return out;
}

bool HasWildcard(const std::string& AText)
{
    // Any of the fnmatch wildcard characters switches Find from a substring LIKE to the hostmatch
    // pattern.
    return AText.find_first_of("*?[") != std::string::npos;
}

// hostmatch(pattern, host, profile): a shell-style pattern against the host or the profile, letter case ignored.
// A profile in a folder is kept by its path ("Prod/Web/web1"): the pattern matches the path or the name after it.
void HostMatchFn(sqlite3_context* ACtx, int, sqlite3_value** AArgs)
{
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(AArgs[0]));
    bool match = false;
    // i is 1 for the host and 2 for the profile, and the loop stops at the first match. Example:
    // "web*" against profile "Prod/Web/web1" fails on the whole path but matches "web1" after the
    // last slash.
    for (int i = 1; i <= 2 && pattern && !match; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(AArgs[i]));
        match = text && ::fnmatch(pattern, text, FNM_CASEFOLD) == 0;
        const char* name = text && i == 2 ? std::strrchr(text, '/') : nullptr;
        match = match || (name && ::fnmatch(pattern, name + 1, FNM_CASEFOLD) == 0);
    }
    sqlite3_result_int(ACtx, match ? 1 : 0);
}

// Upper bound in milliseconds for Check's busy wait; a smaller FBusyMs is used as it is.
constexpr int32_t CheckBusyMs = 250;

} // namespace

std::string HistoryFilePath(const std::string& AConfigFile)
{
    // The history file sits in the settings file's folder; a bare file name with no slash puts it
    // in the current folder.
    const size_t slash = AConfigFile.rfind('/');
    return PathJoin(slash == std::string::npos ? std::string(".") : AConfigFile.substr(0, slash), HISTORY_FILE_NAME);
}

int64_t HistoryNowMs()
{
    // Wall-clock milliseconds since the epoch, the unit of start_ms, end_ms and Prune's cutoff;
    // deadlines in this file use MonotonicMs instead.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- THistoryCapture

void THistoryCapture::AddBlock(std::string_view AText, size_t ALines)
{
    // Lines are counted even after the cap is reached, so OutputLines reports the whole output
    // while Output holds only a prefix.
    FLines += static_cast<int64_t>(ALines);
    if (FTruncated)
        return;
    // Example of the cut: FCap 10, FText 6 bytes, block "ab\ncdef\n": room is 4, rfind from index
    // 3 finds the feed at 2, so "ab\n" is kept and the rest dropped. FText never grows past FCap,
    // so room never underflows.
    if (FText.size() + AText.size() <= FCap) {
        FText.append(AText);
        return;
    }
    // Whole lines only: the cut falls after the last line feed that still fits.
    const size_t room = FCap - FText.size();
    const size_t lastEnd = room == 0 ? std::string_view::npos : AText.rfind('\n', room - 1);
    if (lastEnd != std::string_view::npos)
        FText.append(AText.substr(0, lastEnd + 1));
    FTruncated = true;
}

void THistoryCapture::AddLine(std::string_view ALine)
{
    // Adds the line feed the cut relies on, so a line that fits is kept whole with its end.
    std::string line(ALine);
    line += '\n';
    AddBlock(line, 1);
}

void THistoryCapture::MoveInto(THistoryRun& ARun)
{
    // Leaves the capture empty and not truncated, ready for the next run; FText is cleared because
    // a moved-from string has an unspecified value.
    ARun.Output = std::move(FText);
    ARun.OutputLines = FLines;
    ARun.Truncated = FTruncated;
    FText.clear();
    FLines = 0;
    FTruncated = false;
}

// ---- THistoryDb

THistoryDb::THistoryDb(std::string APath, int32_t ABusyMs) : FPath(std::move(APath)), FBusyMs(ABusyMs) {}

THistoryDb::~THistoryDb()
{
    // sqlite3_close_v2 defers the close until any statement still open is finalized.
    if (FDb)
        sqlite3_close_v2(FDb);
}

std::string THistoryDb::ErrorText(TErrorKind AKind) const
{
    // Without a handle there is no sqlite3_errmsg to ask; SQLite leaves the handle null only when
    // it could not allocate one.
    const char* cause = FDb ? sqlite3_errmsg(FDb) : "out of memory";
    switch (AKind) {
    case ekOpen:
        return StrFormat(SHistCannotOpen, FPath.c_str(), cause);
    case ekRead:
        return StrFormat(SHistCannotRead, FPath.c_str(), cause);
    case ekWrite:
        break;
    }
    return StrFormat(SHistCannotWrite, FPath.c_str(), cause);
}

bool THistoryDb::Exec(const char* ASql, std::string& AError)
{
    char* message = nullptr;
    // sqlite3_exec runs each statement of ASql in turn and stops at the first error, whose message
    // must be freed with sqlite3_free.
    if (sqlite3_exec(FDb, ASql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    AError = StrFormat(SHistCannotWrite, FPath.c_str(), message ? message : sqlite3_errmsg(FDb));
    sqlite3_free(message);
    return false;
}

bool THistoryDb::Open(std::string& AError)
{
    // Add, AddFleet, Find, Get, GetFleet, Prune and Clear call Open first, so the connection, WAL
    // mode and migration happen once per THistoryDb; StoredBytes and RunCount do not, and give 0
    // before it.
    if (FDb)
        return true;
    // The file has mode 0600 before SQLite sees it, so its journal files take the same mode. A descriptor of a
    // file that exists is never opened here: another connection of this process may hold POSIX locks on it, and
    // closing any descriptor of a file drops every lock the process holds on it (another program would then
    // take the file for unused, checkpoint it and delete the write-ahead log in use here). Only a file this
    // call creates, which nobody can have locked yet, is opened and closed.
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    } else if (errno != EEXIST || ::access(FPath.c_str(), R_OK | W_OK) != 0) {
        // errno holds open's error, or access's when the file existed but is not readable and
        // writable.
        AError = StrFormat(SHistCannotOpen, FPath.c_str(), std::strerror(errno));
        return false;
    } else
        ::chmod(FPath.c_str(), 0600);
    // SQLITE_OPEN_NOMUTEX leaves the connection without locking of its own, so one THistoryDb must
    // be used from one thread at a time. Without SQLITE_OPEN_CREATE the file made above must
    // exist.
    if (sqlite3_open_v2(FPath.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        AError = ErrorText(ekOpen);
        // sqlite3_open_v2 can hand back a handle even on failure, and that handle still needs
        // closing.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        return false;
    }
    // FBusyMs also bounds the WAL retry loop below.
    sqlite3_busy_timeout(FDb, FBusyMs);
    // Registers hostmatch for Find's wildcard host filter; it exists only on this connection.
    sqlite3_create_function(FDb, "hostmatch", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, HostMatchFn, nullptr,
                            nullptr);
    // The first statement reads the file: a file that is not a database or one locked too long fails here, with
    // SQLite's own words for it.
    const bool ok = EnterWalMode();
    if (!ok)
        AError = ErrorText(ekOpen);
    if (!ok || !Migrate(AError)) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        return false;
    }
    return true;
}

bool THistoryDb::EnterWalMode()
{
    // Several programs that open a new file together can be told at once that it is locked while one of them turns
    // it into a write-ahead-log database, without SQLite's busy wait: they try again for as long as any lock waits.
    const int64_t end = MonotonicMs() + FBusyMs;
    for (;;) {
        const int rc =
            sqlite3_exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return true;
        // The low byte is the primary result code, so extended BUSY codes also retry; any other
        // error, or the monotonic deadline, ends the loop.
        if ((rc & 0xff) != SQLITE_BUSY || MonotonicMs() >= end)
            return false;
        sqlite3_sleep(5);
    }
}

int32_t THistoryDb::SchemaVersion()
{
    if (!FDb)
        return 0;
    TStmt stmt = Prepare(FDb, "PRAGMA user_version");
    // A prepare or step failure reads as version 0, as a new file does, so Migrate then takes the
    // write lock and reads it again.
    return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int(stmt.get(), 0) : 0;
}

bool THistoryDb::Migrate(std::string& AError)
{
    // A file already at the current version is accepted without taking any lock.
    if (SchemaVersion() == HISTORY_SCHEMA_VERSION)
        return true;
    // Another program may migrate at the same moment: the version is read again under the write lock.
    if (!Exec("BEGIN IMMEDIATE", AError))
        return false;
    int32_t version = SchemaVersion();
    // A file with a newer schema is rolled back and refused, not changed.
    if (version > HISTORY_SCHEMA_VERSION) {
        Exec("ROLLBACK", AError);
        AError = StrFormat(SHistTooNew, FPath.c_str(), version);
        return false;
    }
    // Steps run from the stored version upward in one transaction: a file at version 1 runs
    // Migrations[1] and Migrations[2], and a failure rolls back every step.
    for (; version < HISTORY_SCHEMA_VERSION; ++version)
        if (!Exec(Migrations[version], AError)) {
            std::string ignored;
            Exec("ROLLBACK", ignored);
            return false;
        }
    // user_version is set inside the same transaction, so no reader sees new tables under an old
    // number.
    const std::string setVersion = "PRAGMA user_version = " + std::to_string(HISTORY_SCHEMA_VERSION);
    if (Exec(setVersion.c_str(), AError) && Exec("COMMIT", AError))
        return true;
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
}

namespace {

bool InsertRun(sqlite3* ADb, THistoryRun& ARun)
{
    // The column order here differs from RunColumns: bindings 1 to 17 follow this list, not the
    // read order.
    TStmt stmt = Prepare(ADb, "INSERT INTO runs(start_ms, end_ms, fleet_id, profile, host, port, user, exit_code,"
                              " failure, output_lines, truncated, bytes, command, output, profile_id, end_kind, digest)"
                              " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!stmt)
        return false;
    sqlite3_stmt* s = stmt.get();
    sqlite3_bind_int64(s, 1, ARun.StartMs);
    sqlite3_bind_int64(s, 2, ARun.EndMs);
    sqlite3_bind_int64(s, 3, ARun.FleetId);
    BindText(s, 4, ARun.Profile);
    BindText(s, 5, ARun.Host);
    sqlite3_bind_int(s, 6, ARun.Port);
    BindText(s, 7, ARun.User);
    // An unknown exit is stored as NULL, which Find's failed-only filter counts as a failure.
    if (ARun.HasExit)
        sqlite3_bind_int(s, 8, ARun.ExitCode);
    else
        sqlite3_bind_null(s, 8);
    BindText(s, 9, ARun.Failure);
    sqlite3_bind_int64(s, 10, ARun.OutputLines);
    sqlite3_bind_int(s, 11, ARun.Truncated ? 1 : 0);
    // bytes is the run's weight for Prune's budget: command plus output length in bytes, the same
    // measure the version 2 migration took from the BLOB casts.
    sqlite3_bind_int64(s, 12, static_cast<int64_t>(ARun.Command.size() + ARun.Output.size()));
    BindText(s, 13, ARun.Command);
    BindText(s, 14, ARun.Output);
    BindText(s, 15, ARun.ProfileId);
    sqlite3_bind_int(s, 16, ARun.End);
    BindText(s, 17, ARun.Digest);
    if (sqlite3_step(s) != SQLITE_DONE)
        return false;
    // The new row's id, read on the connection that inserted it.
    ARun.Id = sqlite3_last_insert_rowid(ADb);
    return true;
}

} // namespace

bool THistoryDb::Add(THistoryRun& ARun, std::string& AError)
{
    // An empty fleet command makes AddFleet treat this as a single run: no fleets row is written
    // and FleetId keeps its value.
    THistoryFleet none;
    std::vector<THistoryRun> runs;
    runs.push_back(std::move(ARun));
    const bool ok = AddFleet(none, runs, AError);
    // The run is moved back whether or not the add succeeded, with Id set when it did.
    ARun = std::move(runs.front());
    return ok;
}

bool THistoryDb::AddFleet(THistoryFleet& AFleet, std::vector<THistoryRun>& ARuns, std::string& AError)
{
    // All rows go in one IMMEDIATE transaction: a fleet and its runs appear together or not at
    // all, and the write lock is taken at BEGIN, where the busy timeout applies.
    if (!Open(AError) || !Exec("BEGIN IMMEDIATE", AError))
        return false;
    bool ok = true;
    const bool isFleet = !AFleet.Command.empty();
    // The fleet row is written first so its id can go into each run's fleet_id.
    if (isFleet) {
        TStmt stmt = Prepare(FDb, "INSERT INTO fleets(start_ms, command) VALUES(?, ?)");
        ok = stmt != nullptr;
        if (ok) {
            sqlite3_bind_int64(stmt.get(), 1, AFleet.StartMs);
            BindText(stmt.get(), 2, AFleet.Command);
            ok = sqlite3_step(stmt.get()) == SQLITE_DONE;
            AFleet.Id = sqlite3_last_insert_rowid(FDb);
        }
    }
    for (size_t i = 0; ok && i < ARuns.size(); ++i) {
        if (isFleet)
            ARuns[i].FleetId = AFleet.Id;
        ok = InsertRun(FDb, ARuns[i]);
    }
    if (!ok) {
        AError = ErrorText(ekWrite);
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    }
    return Exec("COMMIT", AError);
}

bool THistoryDb::Find(const THistoryFilter& AFilter, std::vector<THistoryRun>& AOut, std::string& AError)
{
    AOut.clear();
    if (!Open(AError))
        return false;
    // WHERE 1 lets every filter below append with AND.
    std::string sql = std::string("SELECT ") + RunColumns + " FROM runs WHERE 1";
    const std::string fts = FtsQuery(AFilter.Text);
    if (!fts.empty())
        sql += " AND id IN (SELECT rowid FROM runs_fts WHERE runs_fts MATCH ?1)";
    const bool hostPattern = HasWildcard(AFilter.Host);
    if (!AFilter.Host.empty())
        sql += hostPattern ? " AND hostmatch(?2, host, profile)"
                           : " AND (host LIKE ?2 ESCAPE '\\' OR profile LIKE ?2 ESCAPE '\\')";
    if (!AFilter.Command.empty())
        sql += " AND command LIKE ?3 ESCAPE '\\'";
    if (AFilter.FailedOnly)
        sql += " AND (exit_code IS NULL OR exit_code <> 0 OR failure <> '')";
    // SinceMs of 0 or below means no lower bound.
    if (AFilter.SinceMs > 0)
        sql += " AND start_ms >= ?4";
    sql += " ORDER BY start_ms DESC, id DESC LIMIT ?5";
    TStmt stmt = Prepare(FDb, sql);
    if (!stmt) {
        AError = ErrorText(ekRead);
        return false;
    }
    sqlite3_stmt* s = stmt.get();
    const std::string host = hostPattern ? AFilter.Host : LikeAnywhere(AFilter.Host);
    const std::string command = LikeAnywhere(AFilter.Command);
    BindText(s, 1, fts);
    BindText(s, 2, host);
    BindText(s, 3, command);
    sqlite3_bind_int64(s, 4, AFilter.SinceMs);
    // In SQLite, LIMIT -1 means no limit; it is used here for a Limit of 0 or below.
    sqlite3_bind_int(s, 5, AFilter.Limit > 0 ? AFilter.Limit : -1);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        ReadRun(s, AOut.emplace_back());
    // A step error discards the rows read so far, so AOut is either complete or empty.
    if (rc != SQLITE_DONE) {
        AError = ErrorText(ekRead);
        AOut.clear();
        return false;
    }
    return true;
}

bool THistoryDb::Get(int64_t AId, THistoryRun& AOut, std::string& AError)
{
    if (!Open(AError))
        return false;
    TStmt stmt = Prepare(FDb, std::string("SELECT ") + RunColumns + ", output FROM runs WHERE id = ?");
    if (!stmt) {
        AError = ErrorText(ekRead);
        return false;
    }
    sqlite3_bind_int64(stmt.get(), 1, AId);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        ReadRun(stmt.get(), AOut);
        AOut.Output = ColumnText(stmt.get(), OutputColumn);
        return true;
    }
    // A missing row is told apart from a read error: the message names the id that was not found.
    AError = rc == SQLITE_DONE ? StrFormat(SHistNoRun, static_cast<long long>(AId)) : ErrorText(ekRead);
    return false;
}

bool THistoryDb::GetFleet(int64_t AFleetId, THistoryFleet& AFleet, std::vector<THistoryRun>& ARuns, std::string& AError)
{
    ARuns.clear();
    if (!Open(AError))
        return false;
    // Both statements are prepared before any step, so a failure in either is a read error before
    // anything is filled in.
    TStmt head = Prepare(FDb, "SELECT id, start_ms, command FROM fleets WHERE id = ?");
    TStmt rows =
        Prepare(FDb, std::string("SELECT ") + RunColumns + ", output FROM runs WHERE fleet_id = ? ORDER BY id");
    if (!head || !rows) {
        AError = ErrorText(ekRead);
        return false;
    }
    sqlite3_bind_int64(head.get(), 1, AFleetId);
    // A missing fleet row, or a step error on it, reports the id as not found.
    if (sqlite3_step(head.get()) != SQLITE_ROW) {
        AError = StrFormat(SHistNoRun, static_cast<long long>(AFleetId));
        return false;
    }
    AFleet.Id = sqlite3_column_int64(head.get(), 0);
    AFleet.StartMs = sqlite3_column_int64(head.get(), 1);
    AFleet.Command = ColumnText(head.get(), 2);
    sqlite3_bind_int64(rows.get(), 1, AFleetId);
    // Runs come back in id order, the order AddFleet inserted them.
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
        THistoryRun& run = ARuns.emplace_back();
        ReadRun(rows.get(), run);
        run.Output = ColumnText(rows.get(), OutputColumn);
    }
    return true;
}

bool THistoryDb::Prune(int32_t ADays, int64_t AMaxBytes, int64_t ANowMs, std::string& AError)
{
    if (!Open(AError))
        return false;
    // With both limits off, Prune does nothing but open the file.
    if (ADays <= 0 && AMaxBytes <= 0)
        return true;
    if (!Exec("BEGIN IMMEDIATE", AError))
        return false;
    bool ok = true;
    if (ADays > 0) {
        TStmt stmt = Prepare(FDb, "DELETE FROM runs WHERE start_ms < ?");
        ok = stmt != nullptr;
        if (ok) {
            // Example: ADays 30 deletes runs that started more than 2592000000 ms before ANowMs.
            sqlite3_bind_int64(stmt.get(), 1, ANowMs - int64_t(ADays) * 24 * 3600 * 1000);
            ok = sqlite3_step(stmt.get()) == SQLITE_DONE;
        }
    }
    // Byte pruning runs after age pruning, and only when the total is over budget. The running
    // total adds sizes from the newest run back, and every run whose total passes AMaxBytes goes.
    // Example: sizes newest first 40, 30, 50 with a budget of 100 give totals 40, 70, 120, so only
    // the oldest run is deleted.
    if (ok && AMaxBytes > 0 && StoredBytes() > AMaxBytes) {
        // The newest runs that fit stay; the index on (start_ms, bytes) answers this without reading outputs.
        TStmt stmt = Prepare(FDb, "DELETE FROM runs WHERE id IN (SELECT id FROM (SELECT id, SUM(bytes) OVER"
                                  " (ORDER BY start_ms DESC, id DESC ROWS UNBOUNDED PRECEDING) AS total FROM runs)"
                                  " WHERE total > ?)");
        ok = stmt != nullptr;
        if (ok) {
            sqlite3_bind_int64(stmt.get(), 1, AMaxBytes);
            ok = sqlite3_step(stmt.get()) == SQLITE_DONE;
        }
    }
    // Fleets left with no runs are removed in the same transaction.
    ok = ok && Exec("DELETE FROM fleets WHERE id NOT IN (SELECT fleet_id FROM runs)", AError);
    if (!ok) {
        // Exec sets its own message; a failed prepare or step leaves AError empty, and it gets the
        // connection's error here.
        if (AError.empty())
            AError = ErrorText(ekWrite);
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    }
    return Exec("COMMIT", AError);
}

bool THistoryDb::Clear(std::string& AError)
{
    if (!Open(AError))
        return false;
    // The index is emptied at once instead of row by row through the delete trigger.
    if (!Exec("BEGIN IMMEDIATE; DROP TRIGGER runs_ad; DELETE FROM runs; DELETE FROM fleets;"
              " INSERT INTO runs_fts(runs_fts) VALUES('delete-all');"
              " CREATE TRIGGER runs_ad AFTER DELETE ON runs BEGIN INSERT INTO runs_fts(runs_fts, rowid, command,"
              " output) VALUES('delete', old.id, old.command, old.output); END; COMMIT;",
              AError)) {
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    }
    // Gives the space back to the disk; another program reading at this moment only means it stays for now.
    std::string ignored;
    // VACUUM cannot run inside a transaction, so it follows the COMMIT; its failure is ignored and
    // Clear still succeeds.
    Exec("VACUUM", ignored);
    return true;
}

int64_t THistoryDb::StoredBytes()
{
    // Sums the same bytes column that Prune compares with AMaxBytes.
    TStmt stmt = FDb ? Prepare(FDb, "SELECT COALESCE(SUM(bytes), 0) FROM runs") : nullptr;
    return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : 0;
}

int64_t THistoryDb::RunCount()
{
    TStmt stmt = FDb ? Prepare(FDb, "SELECT COUNT(*) FROM runs") : nullptr;
    return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : 0;
}

// ---- THistoryWriter

struct THistoryWriter::TShared
{
    using TTask = std::function<bool(THistoryDb&, std::string&)>;

    // Guards Tasks, Busy, Ending and Error; the thread releases it while a task runs, so Submit
    // and Flush never wait on the database.
    std::mutex Lock;
    // Wake signals a new task or the end; Idle signals a drained queue to Flush.
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::deque<TTask> Tasks;
    // Busy covers the time after a task leaves Tasks and before it finishes, so Flush does not
    // return while a write is still running.
    bool Busy = false;
    // Set by the destructor; the thread still runs every queued task before it returns.
    bool Ending = false;
    // Holds only the most recent failure; an earlier one is overwritten.
    std::string Error;
    std::thread Thread;

    // The database lives on this thread for the thread's whole life, so the NOMUTEX connection is
    // only used from one thread, and it opens on the first task.
    void Run(const std::string& APath, int32_t ABusyMs)
    {
        THistoryDb db(APath, ABusyMs);
        std::unique_lock lock(Lock);
        for (;;) {
            Wake.wait(lock, [this] { return Ending || !Tasks.empty(); });
            // Returns only once Ending is set and the queue is empty, so tasks queued before
            // destruction still run.
            if (Tasks.empty())
                return;
            TTask task = std::move(Tasks.front());
            Tasks.pop_front();
            Busy = true;
            lock.unlock();
            std::string error;
            const bool ok = task(db, error);
            lock.lock();
            Busy = false;
            if (!ok)
                Error = error;
            // Idle is signalled only when the queue is empty; Flush's own predicate also checks
            // Busy.
            if (Tasks.empty())
                Idle.notify_all();
        }
    }
};

THistoryWriter::THistoryWriter(std::string APath, int32_t ABusyMs)
    : FPath(std::move(APath)), FBusyMs(ABusyMs), FShared(std::make_shared<TShared>())
{
    // The thread holds its own reference to TShared and its own copy of the path.
    FShared->Thread = std::thread([shared = FShared, path = FPath, ABusyMs] { shared->Run(path, ABusyMs); });
}

THistoryWriter::~THistoryWriter()
{
    {
        std::lock_guard lock(FShared->Lock);
        // Setting Ending under the lock keeps the thread from missing the wake between its check
        // and its wait.
        FShared->Ending = true;
    }
    FShared->Wake.notify_all();
    // join waits for every queued task, so destruction blocks for as long as the remaining writes
    // take.
    FShared->Thread.join();
}

bool THistoryWriter::Check(std::string& AError)
{
    // A run waits for this at its start: a file another program holds locked is skipped rather than waited for.
    THistoryDb db(FPath, std::min(FBusyMs, CheckBusyMs));
    // Opens a separate short-lived connection on the caller's thread, not the writer thread's, so
    // the answer comes at once.
    return db.Open(AError);
}

void THistoryWriter::Submit(THistoryRun ARun, int32_t ADays, int64_t AMaxBytes)
{
    std::vector<THistoryRun> runs;
    runs.push_back(std::move(ARun));
    SubmitFleet({}, std::move(runs), ADays, AMaxBytes);
}

void THistoryWriter::SubmitFleet(THistoryFleet AFleet, std::vector<THistoryRun> ARuns, int32_t ADays, int64_t AMaxBytes)
{
    // Now is copied into the task and called when the task runs, so the prune cutoff is taken at
    // write time, not at submission.
    auto now = Now;
    auto task = [fleet = std::move(AFleet), runs = std::move(ARuns), ADays, AMaxBytes,
                 now](THistoryDb& ADb, std::string& AError) mutable {
        // Prune runs only if the add succeeded; either failure becomes the thread's Error.
        return ADb.AddFleet(fleet, runs, AError) && ADb.Prune(ADays, AMaxBytes, now(), AError);
    };
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Tasks.push_back(std::move(task));
    }
    // Submit returns without waiting; Flush waits for the write, and TakeError reports its
    // failure.
    FShared->Wake.notify_all();
}

void THistoryWriter::SubmitPrune(int32_t ADays, int64_t AMaxBytes)
{
    auto now = Now;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Tasks.push_back([ADays, AMaxBytes, now](THistoryDb& ADb, std::string& AError) {
            return ADb.Prune(ADays, AMaxBytes, now(), AError);
        });
    }
    FShared->Wake.notify_all();
}

void THistoryWriter::Flush()
{
    std::unique_lock lock(FShared->Lock);
    // Waits until the queue is empty and no task is running; tasks submitted meanwhile from other
    // threads extend the wait.
    FShared->Idle.wait(lock, [this] { return FShared->Tasks.empty() && !FShared->Busy; });
}

std::string THistoryWriter::TakeError()
{
    std::lock_guard lock(FShared->Lock);
    // Returns the last error and clears it, so each failure is reported once.
    return std::exchange(FShared->Error, std::string());
}
