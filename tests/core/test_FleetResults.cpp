// What a many-servers run's results say as text: the summary line, the CSV and the JSON export.
#include "core/fleet/uFleetResults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TFleetHostStatus Host(TFleetHostState AState, int32_t AExit = -1)
{
    TFleetHostStatus h;
    h.State = AState;
    h.ExitCode = AExit;
    return h;
}

TFleetHostStatus Failed(TFleetFailure AFailure)
{
    TFleetHostStatus h = Host(fsFailed);
    h.Failure = AFailure;
    return h;
}

struct TSummaryCase
{
    const char* Name;
    std::vector<TFleetHostStatus> Hosts;
    std::string Summary;
};

void PrintTo(const TSummaryCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class FleetSummaryCases : public ::testing::TestWithParam<TSummaryCase>
{
};

TEST_P(FleetSummaryCases, CountsEachOutcome)
{
    EXPECT_EQ(FleetSummary(GetParam().Hosts), GetParam().Summary);
}

std::vector<TFleetHostStatus> Twelve()
{
    std::vector<TFleetHostStatus> hosts(10, Host(fsDone, 0));
    hosts.push_back(Host(fsDone, 2));
    hosts.push_back(Failed(ffConnect));
    return hosts;
}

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

TEST(FleetResults, FailureMeansCouldNotRunOrExitedNonZero)
{
    EXPECT_TRUE(IsFleetFailure(Failed(ffConnect)));
    EXPECT_TRUE(IsFleetFailure(Host(fsDone, 1)));
    EXPECT_FALSE(IsFleetFailure(Host(fsDone, 0)));
    EXPECT_FALSE(IsFleetFailure(Host(fsStopped)));
    EXPECT_FALSE(IsFleetFailure(Host(fsRunning)));
}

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
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["command"], "uptime");
    EXPECT_EQ(json["summary"], "2 servers: 1 succeeded, 1 with an error");
    ASSERT_EQ(json["hosts"].size(), 2u);
    const auto& web = json["hosts"][0];
    EXPECT_EQ(web["server"], "web, \"front\"");
    EXPECT_EQ(web["state"], "done");
    EXPECT_EQ(web["exit_code"], 0);
    EXPECT_EQ(web["seconds"], 1.5);
    EXPECT_EQ(web["output"], nlohmann::json({"up 3 days", "bad \xEF\xBF\xBD"}));
    const auto& db = json["hosts"][1];
    EXPECT_TRUE(db["exit_code"].is_null());
    EXPECT_EQ(db["error"], "line one\nline two");
    EXPECT_EQ(db["output"], nlohmann::json::array());
}

} // namespace
