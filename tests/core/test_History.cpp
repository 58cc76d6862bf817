// The run history on real SQLite files in temporary folders: what is stored and found, the cap on output,
// retention, an older file brought up to date, several processes writing at once, and files that cannot be used.
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/history/uHistory.h"
#include "core/history/uHistoryDiff.h"

#include "HistoryIntegrity.h"
#include "HistoryRuns.h"
#include "SshdFixture.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One day in milliseconds, 24 × 3600 × 1000 = 86,400,000, the unit that StartMs and the retention
// clock use.
constexpr int64_t Day = 24LL * 3600 * 1000;
// Every start time below is an offset from this constant, and the writer's clock is pinned to it,
// so ages and the order of runs never depend on the real time.
constexpr int64_t Now = 1'800'000'000'000; // a fixed "now" for every test

// The profiles of the runs in AOut, in order.
std::vector<std::string> Profiles(const std::vector<THistoryRun>& ARuns)
{
    std::vector<std::string> out;
    for (const auto& r : ARuns)
        out.push_back(r.Profile);
    return out;
}

class HistoryDbTest : public ::testing::Test
{
protected:
    // The history file always sits inside the test's own temporary folder, so each test starts
    // with no file and never touches another test's history.
    std::string Path() const { return FDir.File(HISTORY_FILE_NAME); }

    // Runs ASql on the file as another program (an older version) would, without this one's schema.
    void WriteByHand(const std::string& ASql)
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &raw), SQLITE_OK);
        char* message = nullptr;
        // The whole script goes through sqlite3_exec, so several statements separated by
        // semicolons run in one call, as a older program's setup would have run them.
        const int rc = sqlite3_exec(raw, ASql.c_str(), nullptr, nullptr, &message);
        // The message is copied before sqlite3_free releases it, and the connection is closed
        // before the assertion, so a failing script still leaves no open handle on the file.
        const std::string error = message ? message : "";
        sqlite3_free(message);
        sqlite3_close(raw);
        ASSERT_EQ(rc, SQLITE_OK) << error;
    }

    // Add takes the run by value, so a test can pass a temporary; an ASSERT inside this helper
    // ends only the helper, so the failure is reported but the test body carries on.
    void Add(THistoryDb& ADb, THistoryRun ARun)
    {
        std::string error;
        ASSERT_TRUE(ADb.Add(ARun, error)) << error;
    }

    TTempFolder FDir;
};

// ---- What is stored and found

struct TFindCase
{
    const char* Name;
    THistoryFilter Filter;
    std::vector<std::string> Expected; // profiles, newest first
};

// gtest looks this overload up by argument-dependent lookup and prints only the case name, not the
// whole filter and profile list, when a case fails.
void PrintTo(const TFindCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class HistoryFind : public HistoryDbTest, public ::testing::WithParamInterface<TFindCase>
{
protected:
    // Five runs with different profiles, hosts, commands, outputs, exit states and ages: the
    // newest is db1 at Now - 60000, then web2, web1, db2, and the oldest db1 at Now - 5 days. web2
    // has no exit code and db2 exited with 1, so those two count as failed.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FDb.Open(error)) << error;
        Add(FDb,
            MakeRun("db1", "db1.example.org", "df -h", "/dev/sda1 50% /\n/dev/sdb1 91% /data\n", 0, Now - 5 * Day));
        Add(FDb, MakeRun("db2", "db2.example.org", "df -h", "/dev/sda1 97% /\n", 1, Now - 3 * Day));
        Add(FDb, MakeRun("web1", "10.0.0.7", "systemctl status nginx", "active (running)\n", 0, Now - 2 * Day));
        Add(FDb, MakeRun("web2", "10.0.0.8", "uptime", "", std::nullopt, Now - Day));
        Add(FDb, MakeRun("db1", "db1.example.org", "grep 100% /var/log/x", "disk_full warning\n", 0, Now - 60000));
    }

    // Built in a member initialiser from Path(), which works because FDir belongs to the base
    // class and is built before it.
    THistoryDb FDb{Path()};
};

TEST_P(HistoryFind, ListsTheMatchingRunsNewestFirst)
{
    std::vector<THistoryRun> runs;
    std::string error;
    // Each case runs Find on the same five runs, and Profiles turns the result into names so the
    // order, newest first, is checked as well.
    ASSERT_TRUE(FDb.Find(GetParam().Filter, runs, error)) << error;
    EXPECT_EQ(Profiles(runs), GetParam().Expected);
    // A listing returns runs without their output, even when the output matched the text filter;
    // Get is the call that brings the output back.
    for (const auto& r : runs)
        EXPECT_TRUE(r.Output.empty()) << "a listing leaves the output out";
}

// Gives defaults to the last three fields of the filter's aggregate order (host, command, text,
// failed, since, limit), so most cases name only the strings they test.
THistoryFilter Filter(std::string AHost, std::string ACommand, std::string AText, bool AFailed = false,
                      int64_t ASince = 0, int32_t ALimit = DefaultHistoryLimit)
{
    return {std::move(AHost), std::move(ACommand), std::move(AText), AFailed, ASince, ALimit};
}

const TFindCase FindCases[] = {
    {"Everything", Filter("", "", ""), {"db1", "web2", "web1", "db2", "db1"}},
    {"HostPart", Filter("db2.EXAMPLE", "", ""), {"db2"}},
    {"ProfileName", Filter("web", "", ""), {"web2", "web1"}},
    {"HostPattern", Filter("10.0.0.[78]", "", ""), {"web2", "web1"}},
    {"ProfilePattern", Filter("DB*", "", ""), {"db1", "db2", "db1"}},
    {"CommandPart", Filter("", "DF -", ""), {"db2", "db1"}},
    {"CommandPercentIsLiteral", Filter("", "100%", ""), {"db1"}},
    {"CommandUnderscoreIsLiteral", Filter("", "f_h", ""), {}},
    {"WordInOutput", Filter("", "", "sdb1"), {"db1"}},
    {"WordInCommand", Filter("", "", "nginx"), {"web1"}},
    {"WordsAllRequired", Filter("", "", "sda1 97"), {"db2"}},
    {"WordWithPunctuation", Filter("", "", "disk_full"), {"db1"}},
    {"QuoteInWord", Filter("", "", "\"x"), {"db1"}},
    {"FailedOnly", Filter("", "", "", true), {"web2", "db2"}},
    {"FailedOnlyOnAHost", Filter("db", "", "", true), {"db2"}},
    {"Since", Filter("", "", "", false, Now - 2 * Day - 1), {"db1", "web2", "web1"}},
    {"Limit", Filter("", "", "", false, 0, 2), {"db1", "web2"}},
    {"AllTogether", Filter("db", "df", "sda1", true, Now - 4 * Day), {"db2"}},
};
INSTANTIATE_TEST_SUITE_P(History, HistoryFind, ::testing::ValuesIn(FindCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(HistoryDbTest, RunComesBackWithEveryFieldAndTheFileIsPrivate)
{
    THistoryDb db(Path());
    std::string error;
    ASSERT_TRUE(db.Open(error)) << error;
    // The command and output hold non-ASCII UTF-8 bytes, so the test also checks that text comes
    // back byte for byte.
    THistoryRun run =
        MakeRun("db1", "db1.example.org", "echo \xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9\nline 2\n", 3, Now);
    run.Port = 2222;
    run.ProfileId = "9b1e";
    run.End = heExit;
    run.Digest = "c0ffee";
    Add(db, run);
    THistoryRun back;
    // The first run in a new file gets number 1. End time and user are never set here, so their
    // expected values, the start plus 1500 and "ops", are the ones MakeRun gives.
    ASSERT_TRUE(db.Get(1, back, error)) << error;
    EXPECT_EQ(back.Id, 1);
    EXPECT_EQ(back.StartMs, Now);
    EXPECT_EQ(back.EndMs, Now + 1500);
    EXPECT_EQ(back.Profile, "db1");
    EXPECT_EQ(back.Host, "db1.example.org");
    EXPECT_EQ(back.Port, 2222);
    EXPECT_EQ(back.User, "ops");
    EXPECT_EQ(back.Command, run.Command);
    EXPECT_TRUE(back.HasExit);
    EXPECT_EQ(back.ExitCode, 3);
    EXPECT_EQ(back.Output, run.Output);
    // The output has two newlines, so OutputLines is 2, and it is not truncated because it has no
    // capture cap.
    EXPECT_EQ(back.OutputLines, 2);
    EXPECT_FALSE(back.Truncated);
    EXPECT_EQ(back.ProfileId, "9b1e");
    EXPECT_EQ(back.End, heExit);
    EXPECT_EQ(back.Digest, "c0ffee");
    EXPECT_EQ(db.SchemaVersion(), HISTORY_SCHEMA_VERSION);

    EXPECT_FALSE(db.Get(99, back, error));
    EXPECT_EQ(error, "There is no run number 99 in the history");

    struct stat st
    {
    };
    // Only the permission bits are compared: the database and its write-ahead log must be readable
    // and writable by the owner alone. The -wal file exists because db still has the file open.
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((Path() + "-wal").c_str(), &st), 0) << "the file is in WAL mode";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HistoryDbTest, ManyServersRunKeepsItsHostsTogether)
{
    THistoryDb db(Path());
    // The fleet starts with Id 0; AddFleet stores it with its runs and fills in Id, which GetFleet
    // reads below.
    THistoryFleet fleet{0, Now, "uptime"};
    std::vector<THistoryRun> runs = {MakeRun("a", "a", "uptime", "up 1\n", 0, Now),
                                     MakeRun("b", "b", "uptime", "", std::nullopt, Now)};
    std::string error;
    ASSERT_TRUE(db.AddFleet(fleet, runs, error)) << error;
    // A run added on its own after the fleet must not join it: GetFleet returns only a and b, in
    // the order they were given.
    Add(db, MakeRun("c", "c", "uptime", "", 0, Now));
    THistoryFleet back;
    std::vector<THistoryRun> hosts;
    ASSERT_TRUE(db.GetFleet(fleet.Id, back, hosts, error)) << error;
    EXPECT_EQ(back.Command, "uptime");
    EXPECT_EQ(back.StartMs, Now);
    EXPECT_EQ(Profiles(hosts), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(hosts[0].Output, "up 1\n");
    EXPECT_EQ(hosts[1].FleetId, fleet.Id);
    // The run made with no exit code comes back with the failure text "Connection lost" and the
    // fleet's number.
    EXPECT_EQ(hosts[1].Failure, "Connection lost");
}

// ---- The cap on output

struct TCapCase
{
    const char* Name;
    size_t Cap;
    std::vector<std::string> Blocks;
    std::string Kept;
    int64_t Lines;
    bool Truncated;
};

void PrintTo(const TCapCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class HistoryCap : public ::testing::TestWithParam<TCapCase>
{
};

TEST_P(HistoryCap, KeepsWholeLinesUpToTheCapAndCountsThemAll)
{
    // The capture keeps whole lines until the next line would go past Cap bytes; after that it
    // keeps nothing more, but it still adds every block's newline count to OutputLines.
    THistoryCapture capture(GetParam().Cap);
    for (const auto& block : GetParam().Blocks)
        capture.AddBlock(block, static_cast<size_t>(std::count(block.begin(), block.end(), '\n')));
    THistoryRun run;
    capture.MoveInto(run);
    EXPECT_EQ(run.Output, GetParam().Kept);
    EXPECT_EQ(run.OutputLines, GetParam().Lines);
    EXPECT_EQ(run.Truncated, GetParam().Truncated);
}

const TCapCase CapCases[] = {
    {"UnderTheCap", 10, {"ab\n", "cd\n"}, "ab\ncd\n", 2, false},
    {"ExactlyTheCap", 6, {"ab\n", "cd\n"}, "ab\ncd\n", 2, false},
    {"CutInsideABlock", 7, {"ab\ncd\nef\n", "gh\n"}, "ab\ncd\n", 4, true},
    {"LineLongerThanTheCap", 4, {"abcdefgh\n", "i\n"}, "", 2, true},
    {"NothingAfterTheCut", 3, {"ab\n", "c\n", "d\n"}, "ab\n", 3, true},
};
INSTANTIATE_TEST_SUITE_P(History, HistoryCap, ::testing::ValuesIn(CapCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(HistoryDbTest, CutOutputIsStoredWithItsMark)
{
    THistoryCapture capture(1000);
    std::string block;
    for (int i = 0; i < 500; ++i)
        block += std::to_string(i) + "\n";
    // The lines "0\n" to "499\n" take 20 + 270 + 1600 = 1890 bytes. With whole lines under 1000
    // the capture keeps 290 bytes for 0–99 plus 177 four-byte lines, so 998 bytes ending after
    // "276\n".
    capture.AddBlock(block, 500);
    THistoryRun run = MakeRun("a", "a", "seq 0 499", "", 0, Now);
    capture.MoveInto(run);
    THistoryDb db(Path());
    // Add is called without Open here and in later tests, so Add opens the file itself when
    // needed.
    Add(db, run);
    THistoryRun back;
    std::string error;
    ASSERT_TRUE(db.Get(1, back, error)) << error;
    EXPECT_TRUE(back.Truncated);
    EXPECT_EQ(back.OutputLines, 500);
    EXPECT_LE(back.Output.size(), 1000u);
    // The stored output is the start of the original, unchanged, and ends at a newline, so no line
    // is cut in half.
    EXPECT_EQ(back.Output, block.substr(0, back.Output.size()));
    EXPECT_EQ(back.Output.back(), '\n');
}

// ---- Retention

TEST_F(HistoryDbTest, RetentionByDaysDeletesOnlyOlderRuns)
{
    THistoryDb db(Path());
    Add(db, MakeRun("old", "h", "c", "x\n", 0, Now - 31 * Day));
    Add(db, MakeRun("edge", "h", "c", "x\n", 0, Now - 30 * Day));
    Add(db, MakeRun("new", "h", "c", "x\n", 0, Now - Day));
    std::string error;
    // Keep 30 days, with 0 for the size limit, measured from the given Now. "edge" began exactly
    // 30 days ago and stays, so only runs strictly older than the limit are deleted.
    ASSERT_TRUE(db.Prune(30, 0, Now, error)) << error;
    std::vector<THistoryRun> runs;
    ASSERT_TRUE(db.Find({}, runs, error)) << error;
    EXPECT_EQ(Profiles(runs), (std::vector<std::string>{"new", "edge"}));
    // The index follows: the deleted run's words are no longer found.
    THistoryFilter f;
    // Both kept runs and the deleted one had the output "x"; finding exactly two shows the deleted
    // run's entry left the full-text index with it.
    f.Text = "x";
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(HistoryDbTest, RetentionBySizeKeepsTheNewestRunsThatFit)
{
    THistoryDb db(Path());
    // 1023 bytes plus the newline make a 1024-byte output; r0 is the oldest, 5000 ms before Now,
    // and r4 the newest.
    const std::string kilo(1023, 'k');
    for (int i = 0; i < 5; ++i)
        Add(db, MakeRun("r" + std::to_string(i), "h", "c", kilo + "\n", 0, Now - (5 - i) * 1000));
    // Each run takes 1 byte of command and 1024 of output.
    std::string error;
    // StoredBytes counts command plus output bytes: 5 runs × (1 + 1024) = 5125.
    EXPECT_EQ(db.StoredBytes(), 5 * 1025);
    // A limit of 3075 bytes fits exactly three runs, so the newest three stay; one byte less
    // leaves room for only two.
    ASSERT_TRUE(db.Prune(0, 3 * 1025, Now, error)) << error;
    std::vector<THistoryRun> runs;
    ASSERT_TRUE(db.Find({}, runs, error)) << error;
    EXPECT_EQ(Profiles(runs), (std::vector<std::string>{"r4", "r3", "r2"}));
    ASSERT_TRUE(db.Prune(0, 3 * 1025 - 1, Now, error)) << error;
    ASSERT_TRUE(db.Find({}, runs, error)) << error;
    EXPECT_EQ(Profiles(runs), (std::vector<std::string>{"r4", "r3"}));
    EXPECT_EQ(db.StoredBytes(), 2 * 1025);
}

TEST_F(HistoryDbTest, ClearDeletesEveryRunAndTheIndex)
{
    THistoryDb db(Path());
    Add(db, MakeRun("a", "h", "uptime", "load\n", 0, Now));
    std::string error;
    // Clear empties both the table and the text index: RunCount drops to 0 and the word "load" is
    // no longer found.
    ASSERT_TRUE(db.Clear(error)) << error;
    EXPECT_EQ(db.RunCount(), 0);
    THistoryFilter f;
    f.Text = "load";
    std::vector<THistoryRun> runs;
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    EXPECT_TRUE(runs.empty());
    // Still usable, and numbers are not given out twice.
    Add(db, MakeRun("b", "h", "uptime", "load\n", 0, Now));
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    // The next run gets number 2, not 1, so a number from a cleared run can never point to a
    // different run later.
    EXPECT_EQ(runs[0].Id, 2);
}

// ---- An older file

TEST_F(HistoryDbTest, VersionOneFileIsBroughtUpToDateWithItsRuns)
{
    // The first released schema, as that version wrote it.
    WriteByHand("CREATE TABLE runs(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL,"
                " end_ms INTEGER NOT NULL, profile TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,"
                " user TEXT NOT NULL, command TEXT NOT NULL, exit_code INTEGER, failure TEXT NOT NULL,"
                " output_lines INTEGER NOT NULL, truncated INTEGER NOT NULL, output TEXT NOT NULL);"
                "CREATE INDEX runs_start ON runs(start_ms);"
                "INSERT INTO runs VALUES(7, 1000, 2000, 'db1', 'db1.lan', 22, 'ops', 'df -h', 0, '', 2, 0,"
                " 'sda1 50%\nsdb1 91%\n');"
                "INSERT INTO runs VALUES(8, 3000, 4000, 'db2', 'db2.lan', 22, 'ops', 'uptime', NULL,"
                " 'Connection lost', 0, 0, '');"
                "PRAGMA user_version = 1;");

    // Open sees user_version 1 and moves the file to the current schema, keeping the old run
    // numbers 7 and 8.
    THistoryDb db(Path());
    std::string error;
    ASSERT_TRUE(db.Open(error)) << error;
    EXPECT_EQ(db.SchemaVersion(), HISTORY_SCHEMA_VERSION);
    THistoryRun run;
    ASSERT_TRUE(db.Get(7, run, error)) << error;
    EXPECT_EQ(run.Command, "df -h");
    EXPECT_EQ(run.Output, "sda1 50%\nsdb1 91%\n");
    // Runs from before fleets existed get FleetId 0, the value for a run that belongs to no fleet.
    EXPECT_EQ(run.FleetId, 0);
    ASSERT_TRUE(db.Get(8, run, error)) << error;
    EXPECT_FALSE(run.HasExit);
    EXPECT_EQ(run.Failure, "Connection lost");
    // StoredBytes for the old runs is rebuilt from their text: "df -h" is 5, the two-line output
    // is 18 and "uptime" is 6, with an empty output adding 0.
    EXPECT_EQ(db.StoredBytes(), 5 + 18 + 6);
    THistoryFilter f;
    f.Text = "sdb1";
    std::vector<THistoryRun> runs;
    // A version 1 file had no text index, so finding "sdb1" shows the update indexed the old runs'
    // output as well.
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Id, 7);
    // New runs follow the old numbers.
    Add(db, MakeRun("db3", "h", "c", "", 0, Now));
    ASSERT_TRUE(db.Find({}, runs, error)) << error;
    // Runs come back newest first, so runs[0] is the new run, numbered 9, after the highest old
    // number, 8.
    EXPECT_EQ(runs[0].Id, 9);
}

// The second schema as that version wrote it: many-servers runs and full-text search, no profile ids, no end kinds.
const char* const VersionTwoSchema =
    "CREATE TABLE fleets(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, command TEXT NOT NULL);"
    "CREATE TABLE runs(id INTEGER PRIMARY KEY AUTOINCREMENT, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,"
    " fleet_id INTEGER NOT NULL DEFAULT 0, profile TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL,"
    " user TEXT NOT NULL, exit_code INTEGER, failure TEXT NOT NULL, output_lines INTEGER NOT NULL,"
    " truncated INTEGER NOT NULL, bytes INTEGER NOT NULL, command TEXT NOT NULL, output TEXT NOT NULL);"
    "CREATE INDEX runs_start ON runs(start_ms, bytes);"
    "CREATE INDEX runs_fleet ON runs(fleet_id) WHERE fleet_id <> 0;"
    "CREATE VIRTUAL TABLE runs_fts USING fts5(command, output, content='runs', content_rowid='id');"
    "CREATE TRIGGER runs_ai AFTER INSERT ON runs BEGIN"
    " INSERT INTO runs_fts(rowid, command, output) VALUES (new.id, new.command, new.output); END;"
    "CREATE TRIGGER runs_ad AFTER DELETE ON runs BEGIN"
    " INSERT INTO runs_fts(runs_fts, rowid, command, output) VALUES('delete', old.id, old.command, old.output); END;"
    "PRAGMA user_version = 2;";

TEST_F(HistoryDbTest, VersionTwoFileKeepsEveryRunAndGetsDefaults)
{
    // WriteByHand builds the tables, text index and triggers as that schema had them; the second
    // call fills them through those triggers.
    WriteByHand(VersionTwoSchema);
    // A many-servers run of four hosts, a run on its own, and a run since deleted (so its number is used up).
    WriteByHand("INSERT INTO fleets VALUES(1, 1000, 'echo {name}');"
                "INSERT INTO runs VALUES(1, 1000, 1500, 1, 'Prod/app1', 'app1.lan', 22, 'ops', 0, '', 1, 0,"
                " 14, 'echo app1', 'same\n');"
                "INSERT INTO runs VALUES(2, 1000, 1600, 1, 'app2', 'app2.lan', 22, 'ops', 0, '', 1, 0,"
                " 14, 'echo app2', 'same\n');"
                "INSERT INTO runs VALUES(3, 1000, 1000, 1, 'app3', 'app3.lan', 22, 'ops', NULL, 'stopped',"
                " 0, 0, 9, 'echo app3', '');"
                "INSERT INTO runs VALUES(4, 1000, 1200, 1, 'app4', 'app4.lan', 22, 'ops', NULL,"
                " 'SSH authentication failed', 0, 0, 9, 'echo app4', '');"
                "INSERT INTO runs VALUES(5, 2000, 2500, 0, 'db1', 'db1.lan', 22, 'ops', 1, '', 1, 0,"
                " 15, 'df -h', 'disk full\n');"
                "INSERT INTO runs VALUES(6, 3000, 3500, 0, 'db2', 'db2.lan', 22, 'ops', 0, '', 0, 0,"
                " 6, 'uptime', '');"
                "DELETE FROM runs WHERE id = 6;");

    // Five runs remain after run 6 is deleted. StoredBytes adds up the old bytes column, 14 + 14 +
    // 9 + 9 + 15 = 61, rather than counting the text again.
    THistoryDb db(Path());
    std::string error;
    ASSERT_TRUE(db.Open(error)) << error;
    EXPECT_EQ(db.SchemaVersion(), HISTORY_SCHEMA_VERSION);
    EXPECT_EQ(db.RunCount(), 5);
    EXPECT_EQ(db.StoredBytes(), 14 + 14 + 9 + 9 + 15);
    THistoryFleet fleet;
    std::vector<THistoryRun> hosts;
    ASSERT_TRUE(db.GetFleet(1, fleet, hosts, error)) << error;
    EXPECT_EQ(fleet.Command, "echo {name}");
    EXPECT_EQ(Profiles(hosts), (std::vector<std::string>{"Prod/app1", "app2", "app3", "app4"}));
    // Nothing said how a run ended but the word a stop left; no run knew its profile's id or its digest.
    const std::vector<THistoryEnd> ends = {heUnknown, heUnknown, heStopped, heUnknown};
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(hosts[i].End, ends[i]) << hosts[i].Profile;
        EXPECT_EQ(hosts[i].ProfileId, "") << hosts[i].Profile;
        EXPECT_EQ(hosts[i].Digest, "") << hosts[i].Profile;
    }
    EXPECT_EQ(hosts[0].Output, "same\n");
    EXPECT_TRUE(hosts[1].HasExit);
    EXPECT_EQ(hosts[3].Failure, "SSH authentication failed");
    // The full-text index still answers, for the old runs and a new one.
    THistoryFilter f;
    f.Text = "disk";
    std::vector<THistoryRun> runs;
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Id, 5);
    THistoryRun added = MakeRun("db3", "h", "uptime", "load average\n", 0, Now);
    added.ProfileId = "4d2a";
    // The added run sets a ProfileId, which the version 2 table had no column for, and finding it
    // by "load" shows the new field is stored and listed.
    ASSERT_TRUE(db.Add(added, error)) << error;
    // The numbers go on after the deleted run's.
    EXPECT_EQ(added.Id, 7);
    f.Text = "load";
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ProfileId, "4d2a");
    // A run deleted after the change leaves the index too.
    ASSERT_TRUE(db.Prune(0, 20, Now, error)) << error;
    EXPECT_EQ(db.RunCount(), 1);
    f.Text = "same";
    ASSERT_TRUE(db.Find(f, runs, error)) << error;
    EXPECT_TRUE(runs.empty());
    // The triggers that keep the text index in step must have survived the update: "same" from the
    // deleted fleet runs is gone, and SQLite's integrity check of the file reports "ok".
    EXPECT_EQ(IntegrityCheck(Path()), "ok");
}

TEST_F(HistoryDbTest, FileFromANewerVersionIsLeftAlone)
{
    {
        // Opening once creates the file at the current schema and closes it at the end of the
        // block, before the version is raised by hand.
        THistoryDb db(Path());
        std::string error;
        ASSERT_TRUE(db.Open(error)) << error;
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 9", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // A user_version above HISTORY_SCHEMA_VERSION makes Open refuse with SHistTooNew and leave the
    // file unchanged, rather than trying to move it to an older schema.
    THistoryDb db(Path());
    std::string error;
    EXPECT_FALSE(db.Open(error));
    EXPECT_EQ(error, StrFormat(SHistTooNew, Path().c_str(), 9));
}

// ---- Several writers

TEST_F(HistoryDbTest, SeveralProcessesWritingAtOnceLoseNothing)
{
    constexpr int Processes = 6;
    constexpr int RunsEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        // Each child builds its own THistoryDb after the fork, so no SQLite connection crosses a
        // fork; the first children may create and update the file at the same moment.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Every child opens the file itself (the first ones create and migrate it at the same time).
            THistoryDb db(Path());
            std::string error;
            for (int i = 0; i < RunsEach; ++i) {
                THistoryRun run = MakeRun("p" + std::to_string(p), "h", "run " + std::to_string(i),
                                          "line of p" + std::to_string(p) + "\n", 0, Now + i);
                // A child has no way to fail a gtest assertion in the parent, so it prints its
                // error and ends with status 1, which the parent checks through waitpid.
                if (!db.Add(run, error)) {
                    std::fprintf(stderr, "p%d, run %d: %s\n", p, i, error.c_str());
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // _exit in the child skips the parent's atexit handlers and stdio flushing, so the only
        // result that reaches this check is the exit status.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    THistoryDb db(Path());
    std::string error;
    std::vector<THistoryRun> runs;
    THistoryFilter all;
    // Limit is set to 0 so all 6 × 40 = 240 runs are counted and the count is not cut at the
    // default limit.
    all.Limit = 0;
    ASSERT_TRUE(db.Find(all, runs, error)) << error;
    EXPECT_EQ(runs.size(), size_t(Processes * RunsEach));
    for (int p = 0; p < Processes; ++p) {
        THistoryFilter f;
        // Each process wrote "line of pN" in every output, so a text search for "pN" must find all
        // 40 of its runs.
        f.Text = "p" + std::to_string(p);
        f.Limit = 0;
        ASSERT_TRUE(db.Find(f, runs, error)) << error;
        EXPECT_EQ(runs.size(), size_t(RunsEach)) << f.Text;
    }
}

// What the window does while orvanel-run writes: its writer thread holds one connection for the window's life,
// every Run checks the file with another, the History window holds a third, and several orvanel-run processes
// open the file, write and end at the same time, twice over. Every run of every writer is found afterwards, the
// write-ahead log this process uses is still the one on disk, and SQLite finds the file whole.
TEST_F(HistoryDbTest, OtherProcessesWritingWhileThisOneHoldsConnectionsLoseNothing)
{
    constexpr int Processes = 4;
    constexpr int RunsEach = 5;
    constexpr int Rounds = 2;
    // The writer, the view below and a new THistoryDb used only to check each Run hold separate
    // connections to the same file for the whole test, while other processes open and close it.
    THistoryWriter writer(Path());
    std::string error;
    ASSERT_TRUE(writer.Check(error)) << error;
    // The two zero retention arguments mean nothing is pruned, so every window run and every
    // process's run stays to be counted.
    writer.Submit(MakeRun("window", "h", "window-run", "window 0\n", 0, Now), 0, 0);
    writer.Flush();
    ASSERT_EQ(writer.TakeError(), "");
    THistoryDb view(Path());
    ASSERT_TRUE(view.Open(error)) << error;
    for (int round = 0; round < Rounds; ++round) {
        ASSERT_TRUE(writer.Check(error)) << error;
        // Separate programs, not forks of this one: a fork would inherit SQLite's view of this process's locks.
        std::string script;
        for (int p = 0; p < Processes; ++p)
            script += std::string("'") + HISTORY_WRITER + "' '" + Path() + "' cli" + std::to_string(round) + "x" +
                      std::to_string(p) + " " + std::to_string(RunsEach) + " & ";
        int status = -1;
        // The script waits for every background job and exits 1 if any failed, so status is 0 only
        // when all four writers ended well.
        RunCapture(script + "for job in $(jobs -p); do wait $job || exit 1; done", &status);
        ASSERT_EQ(status, 0);
        writer.Submit(MakeRun("window", "h", "window-run", "window " + std::to_string(round + 1) + "\n", 0, Now), 0, 0);
        writer.Flush();
        EXPECT_EQ(writer.TakeError(), "");
        std::vector<THistoryRun> runs;
        THistoryFilter all;
        all.Limit = 0;
        ASSERT_TRUE(view.Find(all, runs, error)) << error;
        // After round r there are r + 2 window runs and (r + 1) × 4 × 5 from the processes: 22
        // after the first round and 43 after the second.
        EXPECT_EQ(runs.size(), size_t(2 + round + (round + 1) * Processes * RunsEach)) << "round " << round;
    }
    // No file of the history this process has open was removed under it.
    const std::vector<std::string> links = OpenFileLinks();
    EXPECT_FALSE(links.empty());
    for (const std::string& link : links)
        EXPECT_EQ(link.find(" (deleted)"), std::string::npos) << link;

    THistoryDb fresh(Path());
    std::vector<THistoryRun> runs;
    THistoryFilter mine;
    // The host filter also matches profile names, so "window" finds the window's own runs, which
    // all have the host "h".
    mine.Host = "window";
    mine.Limit = 0;
    ASSERT_TRUE(fresh.Find(mine, runs, error)) << error;
    // One window run from before the rounds plus one per round, so 3.
    EXPECT_EQ(runs.size(), size_t(1 + Rounds));
    for (int round = 0; round < Rounds; ++round)
        for (int p = 0; p < Processes; ++p) {
            THistoryFilter theirs;
            theirs.Host = "cli" + std::to_string(round) + "x" + std::to_string(p);
            theirs.Limit = 0;
            ASSERT_TRUE(fresh.Find(theirs, runs, error)) << error;
            EXPECT_EQ(runs.size(), size_t(RunsEach)) << theirs.Host;
        }
    EXPECT_EQ(IntegrityCheck(Path()), "ok");
}

// ---- Files that cannot be used

TEST_F(HistoryDbTest, FileThatIsNotADatabaseSaysSoAndIsLeftAsItIs)
{
    FDir.Write(HISTORY_FILE_NAME, std::string(8192, 'x'));
    THistoryDb db(Path());
    std::string error;
    EXPECT_FALSE(db.Open(error));
    EXPECT_EQ(error, StrFormat(SHistCannotOpen, Path().c_str(), "file is not a database"));
    EXPECT_EQ(FDir.Read(HISTORY_FILE_NAME), std::string(8192, 'x'));
    THistoryRun run = MakeRun("a", "h", "c", "", 0, Now);
    EXPECT_FALSE(db.Add(run, error));
    EXPECT_EQ(error, StrFormat(SHistCannotOpen, Path().c_str(), "file is not a database"));
}

TEST_F(HistoryDbTest, FolderThatCannotTakeTheFileSaysWhy)
{
    THistoryDb db(FDir.File("missing/history.sqlite"));
    std::string error;
    EXPECT_FALSE(db.Open(error));
    EXPECT_EQ(error,
              StrFormat(SHistCannotOpen, FDir.File("missing/history.sqlite").c_str(), "No such file or directory"));
}

// Another program holds the write lock longer than the busy time.
class HistoryLocked : public HistoryDbTest
{
protected:
    void SetUp() override
    {
        THistoryDb db(Path());
        std::string error;
        ASSERT_TRUE(db.Open(error)) << error;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &FHolder), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock on its own connection and keeps it until TearDown
        // rolls it back, so every writer in these tests finds the file locked.
        ASSERT_EQ(sqlite3_exec(FHolder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override
    {
        if (FHolder) {
            // A test may already have rolled back to free the lock; only the rollback and close
            // here make sure it is let go before the next test.
            sqlite3_exec(FHolder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(FHolder);
        }
    }
    sqlite3* FHolder = nullptr;
};

TEST_F(HistoryLocked, WriteGivesUpAfterTheBusyTimeWithTheCause)
{
    // The second argument is the busy time. After it runs out, Add gives up and reports SQLite's
    // "database is locked" inside SHistCannotWrite.
    THistoryDb db(Path(), 50);
    THistoryRun run = MakeRun("a", "h", "c", "", 0, Now);
    std::string error;
    EXPECT_FALSE(db.Add(run, error));
    EXPECT_EQ(error, StrFormat(SHistCannotWrite, Path().c_str(), "database is locked"));
    // Reading goes on meanwhile.
    std::vector<THistoryRun> runs;
    // Reading still works with a write lock held on another connection, as the file is in WAL
    // mode.
    EXPECT_TRUE(db.Find({}, runs, error)) << error;
}

TEST_F(HistoryLocked, WriterKeepsTheFailureForTheWindowAndWritesOnceFree)
{
    THistoryWriter writer(Path(), 50);
    writer.Submit(MakeRun("a", "h", "c", "", 0, Now), 0, 0);
    writer.Flush();
    // TakeError hands back the stored failure once and clears it, so the second call returns the
    // empty string.
    EXPECT_EQ(writer.TakeError(), StrFormat(SHistCannotWrite, Path().c_str(), "database is locked"));
    EXPECT_EQ(writer.TakeError(), "");
    sqlite3_exec(FHolder, "ROLLBACK", nullptr, nullptr, nullptr);
    writer.Submit(MakeRun("b", "h", "c", "", 0, Now), 0, 0);
    writer.Flush();
    EXPECT_EQ(writer.TakeError(), "");
    THistoryDb db(Path());
    std::string error;
    ASSERT_TRUE(db.Open(error)) << error;
    // Only "b" is in the file: the run that failed while the lock was held is not written again
    // once the lock is free.
    EXPECT_EQ(db.RunCount(), 1);
}

TEST_F(HistoryDbTest, WriterAppliesRetentionAfterEachRunOnItsClock)
{
    THistoryWriter writer(Path());
    // The writer's clock is replaced so retention is measured from the fixed Now, not the real
    // time.
    writer.Now = [] { return Now; };
    writer.Submit(MakeRun("old", "h", "c", "", 0, Now - 10 * Day), 0, 0);
    // The second argument keeps 7 days. Once "new" is written, retention deletes "old", which
    // started 10 days before the same clock; the first Submit asked for no retention, so "old" was
    // written and kept until then.
    writer.Submit(MakeRun("new", "h", "c", "", 0, Now), 7, 0);
    writer.Flush();
    EXPECT_EQ(writer.TakeError(), "");
    THistoryDb db(Path());
    std::vector<THistoryRun> runs;
    std::string error;
    ASSERT_TRUE(db.Find({}, runs, error)) << error;
    EXPECT_EQ(Profiles(runs), (std::vector<std::string>{"new"}));
}

} // namespace

// ---- Comparing two outputs

namespace {

struct TDiffCase
{
    const char* Name;
    std::string Old, New;
};

void PrintTo(const TDiffCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class HistoryDiff : public ::testing::TestWithParam<TDiffCase>
{
protected:
    TTempFolder FDir;
};

// The diff gives back both outputs, and changes as few lines as diff(1) does.
TEST_P(HistoryDiff, RebuildsBothSidesWithAsFewChangesAsDiff)
{
    // Each line's Kind says which sides it belongs to: added lines go only to the new text,
    // removed ones only to the old, and same lines to both.
    const std::vector<TDiffLine> diff = DiffLines(GetParam().Old, GetParam().New);
    std::string oldBack, newBack;
    int changed = 0;
    for (const TDiffLine& line : diff) {
        if (line.Kind != dkAdded)
            oldBack += line.Text + "\n";
        if (line.Kind != dkRemoved)
            newBack += line.Text + "\n";
        // Every added or removed line counts as one change, the same count diff(1) gives as lines
        // marked "<" or ">".
        changed += line.Kind != dkSame;
    }
    EXPECT_EQ(oldBack, GetParam().Old);
    EXPECT_EQ(newBack, GetParam().New);
    FDir.Write("old", GetParam().Old);
    FDir.Write("new", GetParam().New);
    const std::string expected =
        RunCapture("diff '" + FDir.File("old") + "' '" + FDir.File("new") + "' | grep -c '^[<>]'");
    EXPECT_EQ(std::to_string(changed) + "\n", expected);
}

// Lists the numbers from AFrom to ATo, one per line, leaving out ASkip: Numbers(1, 400, 200) is
// 399 lines with 200 missing.
std::string Numbers(int AFrom, int ATo, int ASkip = -1)
{
    std::string out;
    for (int i = AFrom; i <= ATo; ++i)
        if (i != ASkip)
            out += std::to_string(i) + "\n";
    return out;
}

const TDiffCase DiffCases[] = {
    {"Equal", "a\nb\n", "a\nb\n"},
    {"BothEmpty", "", ""},
    {"AllNew", "", "a\nb\n"},
    {"AllGone", "a\nb\n", ""},
    {"OneChanged", "/ 50%\n/data 91%\n/home 3%\n", "/ 50%\n/data 97%\n/home 3%\n"},
    {"Interleaved", "a\nb\nc\na\nb\nb\na\n", "c\nb\na\nb\na\nc\n"},
    {"RepeatedLines", "x\nx\nx\ny\n", "y\nx\nx\n"},
    {"OneLineGoneFromMany", Numbers(1, 400), Numbers(1, 400, 200)},
    {"ShiftedBlock", Numbers(1, 50) + Numbers(100, 150), Numbers(100, 150) + Numbers(1, 50)},
};
INSTANTIATE_TEST_SUITE_P(History, HistoryDiff, ::testing::ValuesIn(DiffCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(HistoryDiffText, MarksRemovedAndAddedLines)
{
    // Each line gets "- ", "+ " or two spaces in front. A changed line shows its old version
    // before its new one, and "users 2", only in the old text, is shown as removed.
    EXPECT_EQ(DiffText(DiffLines("up 3 days\nload 0.1\nusers 2\n", "up 4 days\nload 0.1\n")),
              "- up 3 days\n+ up 4 days\n  load 0.1\n- users 2\n");
}

} // namespace
