// What a many-servers run's results say: the summary line, the groups by output and by error, the CSV and the JSON
// export; and a run kept in the history read back as the runner reported it.
#include "core/base/uStrings.h"
#include "core/crypto/uSha256Stream.h"
#include "core/fleet/uFleetHistory.h"
#include "core/fleet/uFleetResults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace {

// Builds a host status with only the state and exit code set. The default exit of -1 is the value
// the tests expect for hosts that never produced one: failed, queued, running or stopped.
TFleetHostStatus Host(TFleetHostState AState, int32_t AExit = -1)
{
    TFleetHostStatus h;
    h.State = AState;
    h.ExitCode = AExit;
    return h;
}

// A failed host with one failure kind and no exit code. The summary and the groups therefore have
// to classify it by Failure alone.
TFleetHostStatus Failed(TFleetFailure AFailure)
{
    TFleetHostStatus h = Host(fsFailed);
    h.Failure = AFailure;
    return h;
}

// One summary case: the hosts given to FleetSummary and the exact line expected back. Name only
// labels the test.
struct TSummaryCase
{
    const char* Name;
    std::vector<TFleetHostStatus> Hosts;
    std::string Summary;
};

// gtest calls PrintTo to show a parameter, so failure messages and test listings show the case
// name rather than a dump of the host vector.
void PrintTo(const TSummaryCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class FleetSummaryCases : public ::testing::TestWithParam<TSummaryCase>
{
};

// The check is exact string equality, so the order of the phrases, the singular and plural forms
// and the punctuation all count.
TEST_P(FleetSummaryCases, CountsEachOutcome)
{
    EXPECT_EQ(FleetSummary(GetParam().Hosts), GetParam().Summary);
}

// Ten hosts exit 0, one exits 2 and one cannot connect. FinishedMixed expects this to read "10
// succeeded, 1 failed (exit 2), 1 unreachable": a done host with a non-zero exit counts as failed,
// not as succeeded.
std::vector<TFleetHostStatus> Twelve()
{
    std::vector<TFleetHostStatus> hosts(10, Host(fsDone, 0));
    hosts.push_back(Host(fsDone, 2));
    hosts.push_back(Failed(ffConnect));
    return hosts;
}

// The cases fix the wording rules. One host reads "1 server". Non-zero exits are listed sorted and
// without repeats, so exits 3, 1, 3 read "exit 1, 3". Failure kinds come in a fixed order whatever
// the input order. Connecting and running hosts are both counted as running, so WhileRunning reads
// "2 running". An empty list gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetSummaryCases,
    ::testing::ValuesIn(std::vector<TSummaryCase>{
        {"FinishedMixed", Twelve(), "12 servers: 10 succeeded, 1 failed (exit 2), 1 unreachable"},
        // A server that refused the login, or whose password was skipped, was reached: it is no "unreachable" one.
        {"FailedLoginsApartFromUnreachable",
         {Host(fsDone, 0), Failed(ffLogin), Failed(ffLogin), Failed(ffConnect)},
         "4 servers: 1 succeeded, 2 failed to log in, 1 unreachable"},
        {"EveryCauseOfFailure",
         {Failed(ffCommand), Failed(ffTimeLimit), Failed(ffHostKey), Failed(ffConnect), Failed(ffLogin)},
         "5 servers: 1 failed to log in, 1 unreachable, 1 with an untrusted host key, 1 timed out, 1 with an error"},
        {"SeveralExitCodesSorted",
         {Host(fsDone, 3), Host(fsDone, 1), Host(fsDone, 3)},
         "3 servers: 3 failed (exit 1, 3)"},
        {"OneServer", {Host(fsDone, 0)}, "1 server: 1 succeeded"},
        {"WhileRunning",
         {Host(fsQueued), Host(fsConnecting), Host(fsRunning), Host(fsNeedsTrust), Host(fsStopped)},
         "5 servers: 1 stopped, 2 running, 1 queued, 1 awaiting trust"},
        {"Nothing", {}, ""},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A host counts as a failure only if it failed or finished with a non-zero exit. A stopped or
// still running host is not one.
TEST(FleetResults, FailureMeansCouldNotRunOrExitedNonZero)
{
    EXPECT_TRUE(IsFleetFailure(Failed(ffConnect)));
    EXPECT_TRUE(IsFleetFailure(Host(fsDone, 1)));
    EXPECT_FALSE(IsFleetFailure(Host(fsDone, 0)));
    EXPECT_FALSE(IsFleetFailure(Host(fsStopped)));
    EXPECT_FALSE(IsFleetFailure(Host(fsRunning)));
}

// Two hosts built to exercise quoting: a name that holds a comma and double quotes, and an error
// that holds a newline. The second host failed, so it has no exit code.
std::vector<TFleetHostStatus> TwoHosts()
{
    TFleetHostStatus a = Host(fsDone, 0);
    a.Name = "web, \"front\"";
    a.Address = "u@h:22";
    a.DurationMs = 1500;
    a.LineCount = 3;
    TFleetHostStatus b = Failed(ffCommand);
    b.Name = "db";
    b.Address = "u@d:2222";
    b.Error = "line one\nline two";
    return {a, b};
}

// Each row ends in CRLF. A field with a comma, a quote or a newline is wrapped in quotes, and each
// inner quote is doubled. A failed host's exit_code is left empty. Seconds is DurationMs / 1000
// with three decimals: 1500 gives 1.500 and 0 gives 0.000.
TEST(FleetResults, CsvQuotesWhatNeedsIt)
{
    EXPECT_EQ(FleetResultsCsv(TwoHosts()), "server,address,state,exit_code,seconds,lines,error\r\n"
                                           "\"web, \"\"front\"\"\",u@h:22,done,0,1.500,3,\r\n"
                                           "db,u@d:2222,failed,,0.000,0,\"line one\nline two\"\r\n");
}

TEST(FleetResults, JsonHoldsEachServerAndItsOutput)
{
    // Output that is not UTF-8 does not make the export fail: the bad byte becomes U+FFFD.
    const std::string text = FleetResultsJson("uptime", TwoHosts(), {{"up 3 days", "bad \xff"}});
    // The export is parsed back, so the test checks values rather than spacing or key order. The
    // third argument holds output lines per host index; host 1 has no entry there and gets an
    // empty array.
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["command"], "uptime");
    EXPECT_EQ(json["summary"], "2 servers: 1 succeeded, 1 with an error");
    ASSERT_EQ(json["hosts"].size(), 2u);
    const auto& web = json["hosts"][0];
    EXPECT_EQ(web["server"], "web, \"front\"");
    EXPECT_EQ(web["state"], "done");
    EXPECT_EQ(web["exit_code"], 0);
    // In the JSON, seconds is a number (1.5), not the three-decimal text used in the CSV.
    EXPECT_EQ(web["seconds"], 1.5);
    EXPECT_EQ(web["output"], nlohmann::json({"up 3 days", "bad \xEF\xBF\xBD"}));
    const auto& db = json["hosts"][1];
    // A failed host's exit code is written as JSON null, not as -1.
    EXPECT_TRUE(db["exit_code"].is_null());
    EXPECT_EQ(db["error"], "line one\nline two");
    EXPECT_EQ(db["output"], nlohmann::json::array());
}

// ---- Groups

TFleetHostStatus WithDigest(TFleetHostStatus AHost, std::string ADigest)
{
    // Takes the host by value and returns it changed, so a case list can build a host in one
    // expression. WithError below works the same way.
    AHost.Digest = std::move(ADigest);
    return AHost;
}

TFleetHostStatus WithError(TFleetHostStatus AHost, std::string AError)
{
    AHost.Error = std::move(AError);
    return AHost;
}

using TGroups = std::vector<std::vector<int32_t>>;

// Only done hosts with a digest join a group, and the key is the digest and the exit code
// together. Groups come largest first and list host indices in ascending order. Here "bb" with
// exit 0 is hosts 1, 2 and 7, then "aa" is hosts 0 and 6, then "bb" with exit 1 is host 3. The
// running host 4 and the failed host 5 are in no group.
TEST(FleetResults, OutputGroupsByDigestAndExitLargestFirst)
{
    const std::vector<TFleetHostStatus> hosts = {
        WithDigest(Host(fsDone, 0), "aa"),
        WithDigest(Host(fsDone, 0), "bb"),
        WithDigest(Host(fsDone, 0), "bb"),
        // The same output with another exit code is a group of its own.
        WithDigest(Host(fsDone, 1), "bb"),
        Host(fsRunning),
        WithError(Failed(ffLogin), "refused"),
        WithDigest(Host(fsDone, 0), "aa"),
        WithDigest(Host(fsDone, 0), "bb"),
    };
    // An empty host list gives no groups at all, not one empty group.
    EXPECT_EQ(FleetOutputGroups(hosts), (TGroups{{1, 2, 7}, {0, 6}, {3}}));
    EXPECT_EQ(FleetOutputGroups({}), TGroups{});
}

TEST(FleetResults, FailureGroupsByErrorText)
{
    const std::vector<TFleetHostStatus> hosts = {
        WithError(Failed(ffConnect), "refused"),
        WithError(Failed(ffLogin), "denied"),
        Host(fsDone, 0),
        WithError(Failed(ffLogin), "denied"),
        Host(fsStopped),
    };
    // Failed hosts with the same Error text share a group, and the larger group comes first:
    // "denied" at hosts 1 and 3, then "refused" at host 0. The done and stopped hosts join none.
    EXPECT_EQ(FleetFailureGroups(hosts), (TGroups{{1, 3}, {0}}));
}

// ---- A run as the history keeps it

struct TKeptCase
{
    const char* Name;
    TFleetHostStatus Host;
};

void PrintTo(const TKeptCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class FleetKeptHost : public ::testing::TestWithParam<TKeptCase>
{
};

// What the summary, the table and the groups read of a host comes back from its record as the runner gave it.
TEST_P(FleetKeptHost, ReadsBackAsTheRunnerReportedIt)
{
    // The profile the record points at. Its Id, its Name and its user@host:port form are what
    // FleetHostsOf has to produce again, as the checks at the end show.
    TSSHConnection conn;
    conn.Id = "7f3c";
    conn.Name = "web1";
    conn.Host = "10.0.0.1";
    conn.User = "ops";
    conn.Port = 2222;
    // The test checks neither this 1000 nor the 5000 passed to Finish; only what is read back from
    // the run records is compared.
    TFleetHistory history({&conn}, "uptime", 1000);
    TFleetSnapshot snap;
    snap.Hosts = {GetParam().Host};
    THistoryFleet fleet;
    std::vector<THistoryRun> runs;
    // Finish fills in the fleet record and one run per host of the snapshot; here that is a single
    // run, tied to the profile Id.
    history.Finish(snap, 5000, fleet, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ProfileId, "7f3c");

    const std::vector<TFleetHostStatus> back = FleetHostsOf(runs);
    ASSERT_EQ(back.size(), 1u);
    const TFleetHostStatus& want = GetParam().Host;
    EXPECT_EQ(back[0].State, want.State);
    EXPECT_EQ(back[0].Failure, want.Failure);
    // Only a done host keeps its exit code. A host in any other state reads back with -1, whatever
    // the snapshot held.
    EXPECT_EQ(back[0].ExitCode, want.State == fsDone ? want.ExitCode : -1);
    EXPECT_EQ(back[0].Error, want.Error);
    EXPECT_EQ(back[0].Digest, want.Digest);
    EXPECT_EQ(back[0].Name, "web1");
    EXPECT_EQ(back[0].Address, "ops@10.0.0.1:2222");
    // The read-back hosts give the same summary as the originals, so storage loses nothing the
    // summary counts.
    EXPECT_EQ(FleetSummary(back), FleetSummary(snap.Hosts));
}

// The cases cover every failure kind, including ffTransfer and ffNone, plus a done host whose
// error names a signal and a plain stop. Each must survive the round trip unchanged.
INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetKeptHost,
    ::testing::ValuesIn(std::vector<TKeptCase>{
        {"Succeeded", WithDigest(Host(fsDone, 0), "d1")},
        {"ExitedNonZero", WithDigest(Host(fsDone, 2), "d2")},
        {"SignalNamedInTheError", WithError(WithDigest(Host(fsDone, 143), "ab"), "Terminated by signal TERM")},
        {"Unreachable", WithError(Failed(ffConnect), "Cannot connect to 10.0.0.1:2222: Connection refused")},
        {"UntrustedKey", WithError(Failed(ffHostKey), "The host key is not trusted")},
        {"LoginRefused", WithError(Failed(ffLogin), "SSH authentication failed")},
        {"TimeLimit", WithError(Failed(ffTimeLimit), "Time limit of 3 s reached")},
        {"CommandLost", WithError(Failed(ffCommand), "Connection lost")},
        {"TransferFailed", WithError(Failed(ffTransfer), "Cannot write /etc/x: Permission denied")},
        {"OtherError", WithError(Failed(ffNone), "Something else")},
        {"Stopped", Host(fsStopped)},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A stop the server could not be made to honour (a profile that runs commands as typed) is kept as such: the history
// never says "stopped" of a command that may still be running.
TEST(FleetResults, StopThatMayNotHaveEndedTheCommandIsKeptSo)
{
    TSSHConnection a, b;
    a.Name = "web1";
    b.Name = "web2";
    TFleetHistory history({&a, &b}, "sleep 600", 1000);
    TFleetSnapshot snap;
    snap.Hosts = {Host(fsStopped), Host(fsStopped)};
    // Only the second host is marked as possibly still running, so the two stops must be kept
    // differently.
    snap.Hosts[1].MayStillRun = true;
    THistoryFleet fleet;
    std::vector<THistoryRun> runs;
    history.Finish(snap, 5000, fleet, runs);
    ASSERT_EQ(runs.size(), 2u);
    // A plain stop is stored as SHistStopped and the uncertain one as SHistStoppedMayRun, and the
    // uncertain one still ends as heStopped. Reading back restores MayStillRun from that failure
    // value alone.
    EXPECT_EQ(runs[0].Failure, SHistStopped);
    EXPECT_EQ(runs[1].Failure, SHistStoppedMayRun);
    EXPECT_EQ(runs[1].End, heStopped);
    // Open table shows it again as the runner reported it.
    const std::vector<TFleetHostStatus> back = FleetHostsOf(runs);
    EXPECT_FALSE(back[0].MayStillRun);
    EXPECT_TRUE(back[1].MayStillRun);
}

// The hex SHA-256 of a text, to compare with the digest FleetHostsOf computes for a record that
// kept none.
std::string Sha256Of(const std::string& AText)
{
    TSha256Stream digest;
    digest.Update(AText);
    return digest.HexDigest();
}

// A record of a version that kept neither the failure kind nor the digest: its output groups it, a stop shows as one,
// and any other failure counts as an error.
TEST(FleetResults, OlderRecordsReadBackWithSensibleDefaults)
{
    // Builds a record in the older shape. HasExit is false when no exit is given, and ExitCode is
    // then 0; End defaults to heUnknown.
    auto record = [](const char* AProfile, std::optional<int32_t> AExit, const char* AFailure, const char* AOutput,
                     THistoryEnd AEnd = heUnknown) {
        THistoryRun run;
        run.Profile = AProfile;
        run.HasExit = AExit.has_value();
        run.ExitCode = AExit.value_or(0);
        run.Failure = AFailure;
        run.Output = AOutput;
        run.End = AEnd;
        return run;
    };
    // Three runs exited 0 with output, two of them with the same text. One is a stop with no exit,
    // and one has no exit and only an error text.
    const std::vector<THistoryRun> runs = {
        record("a", 0, "", "same\n"),
        record("b", 0, "", "other\n"),
        record("c", 0, "", "same\n"),
        record("d", std::nullopt, "stopped", "", heStopped),
        record("e", std::nullopt, "SSH authentication failed", ""),
    };
    const std::vector<TFleetHostStatus> hosts = FleetHostsOf(runs);
    // The three exits of 0 count as succeeded and the heStopped record as stopped. The login error
    // counts as a plain error, because no failure kind was kept.
    EXPECT_EQ(FleetSummary(hosts), "5 servers: 3 succeeded, 1 with an error, 1 stopped");
    EXPECT_EQ(FleetOutputGroups(hosts), (TGroups{{0, 2}, {1}}));
    // The digest is computed from the stored output, which is why runs a and c share an output
    // group.
    EXPECT_EQ(hosts[0].Digest, Sha256Of("same\n"));
    // The stop's failure text "stopped" does not become its Error. Only host 4 has error text, and
    // it alone forms the failure group.
    EXPECT_EQ(hosts[3].Error, "");
    EXPECT_EQ(hosts[4].Error, "SSH authentication failed");
    EXPECT_EQ(FleetFailureGroups(hosts), (TGroups{{4}}));
}

} // namespace
