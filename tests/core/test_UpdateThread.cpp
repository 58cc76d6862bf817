// The update worker against the local update service: every way a run ends, with its outcome, texts and
// installer; cancelling while it checks and while it downloads; and an owner that goes while the worker runs.
#include "core/net/uLibCurl.h"
#include "core/update/uUpdateThread.h"

#include "TempFolder.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>

namespace {

// gtest prints a failing parameter through a PrintTo it finds by argument-dependent lookup; this
// one sits in the same unnamed namespace as TRunCase and applies to any type with a Name, so a
// failure shows "ChecksumMismatch" rather than the struct's raw bytes.
template <typename T>
requires requires(const T& ACase)
{
    ACase.Name;
}
void PrintTo(const T& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

// Polls until ACondition holds or a generous limit passes (a stuck worker fails the test, it does not hang it).
bool WaitFor(const std::function<bool()>& ACondition)
{
    // 3000 polls of 10 ms give roughly 30 seconds before giving up.
    for (int i = 0; i < 3000; ++i) {
        if (ACondition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check catches a condition that came true during the final sleep.
    return ACondition();
}

std::vector<std::string> FilesIn(const std::string& ADir)
{
    std::vector<std::string> names;
    // directory_iterator yields entries in no fixed order, so the names are sorted to make
    // comparisons repeatable.
    for (const auto& e : std::filesystem::directory_iterator(ADir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdateThreadTest : public ::testing::Test
{
protected:
    // One server serves the whole suite; SetUp skips each test with the server's reason when it
    // failed to start.
    static void SetUpTestSuite() { GServer = std::make_unique<TUpdateServer>(); }
    static void TearDownTestSuite() { GServer.reset(); }
    void SetUp() override
    {
        if (!GServer->Running())
            GTEST_SKIP() << GServer->Why();
        // Clearing the log means Requests() and Downloaded() see only the current test's traffic.
        GServer->ClearRequests();
    }

    // Each run talks HTTPS to the scenario's base, trusts the server's own CA file and writes
    // installers into this test's temporary folder, so FilesIn(FDir.Path()) shows exactly what the
    // run left behind.
    TUpdateRunOptions Options(const std::string& AScenario) const
    {
        TUpdateRunOptions o;
        o.Service.BaseURL = GServer->HttpsBase(AScenario);
        o.Service.TrustedCAFile = GServer->CAFile();
        o.InstallerDir = FDir.Path();
        return o;
    }

    // Runs one update to its end and returns the final snapshot.
    TUpdateSnapshot RunToEnd(const TUpdateRunOptions& AOptions)
    {
        // The worker lives only inside this call; the snapshot is copied out before it is
        // destroyed, and a failed wait is recorded but still returns the unfinished snapshot.
        TUpdateThread worker(AOptions);
        worker.Start();
        EXPECT_TRUE(WaitFor([&] { return worker.Finished(); }));
        return worker.Snapshot();
    }

    // A request whose target contains "/files/" means the worker went on to fetch an installer.
    bool Downloaded() const
    {
        for (const auto& r : GServer->Requests())
            if (r["target"].get<std::string>().find("/files/") != std::string::npos)
                return true;
        return false;
    }

    static inline std::unique_ptr<TUpdateServer> GServer;
    TTempFolder FDir;
};

struct TRunCase
{
    const char* Name;
    const char* Scenario;
    TUpdateOutcome Outcome;
    TUpdatePhase Phase;
    // A std::string, unlike Name and Scenario, so an expected text can be built at run time from
    // CurlReason.
    std::string Error;
};

class UpdateThreadRuns : public UpdateThreadTest, public ::testing::WithParamInterface<TRunCase>
{
};

TEST_P(UpdateThreadRuns, OutcomeAndError)
{
    const TRunCase& c = GetParam();
    TUpdateSnapshot s = RunToEnd(Options(c.Scenario));
    EXPECT_EQ(s.Outcome, c.Outcome);
    EXPECT_EQ(s.Phase, c.Phase);
    EXPECT_EQ(s.Error, c.Error);
    // Every row ends without an installer, including rows that fail after a download such as a
    // checksum mismatch, so a failed run must remove what it fetched.
    EXPECT_EQ(s.Installer, "");
    EXPECT_TRUE(FilesIn(FDir.Path()).empty()) << "nothing is left behind";
}

// Phase records where each run stopped: rows that fail in the check never reach upDownloading. The
// name generator turns each row into a test such as
// Update/UpdateThreadRuns.OutcomeAndError/SameVersion.
INSTANTIATE_TEST_SUITE_P(
    Update, UpdateThreadRuns,
    ::testing::ValuesIn(std::vector<TRunCase>{
        {"SameVersion", "equal", uoNoUpdate, upChecking, ""},
        {"OlderVersion", "older", uoNoUpdate, upChecking, ""},
        {"NoVersionInTheAnswer", "nover", uoNoUpdate, upChecking, ""},
        {"ServiceReportsAnError", "errstr", uoCheckFailed, upChecking, "service closed for maintenance"},
        {"AnswerIsNotAnObject", "array", uoCheckFailed, upChecking, "unexpected response"},
        {"ServiceNotFound", "notfound", uoCheckFailed, upChecking, "invalid JSON response"},
        {"ChecksumMismatch", "badsum", uoError, upDownloading, "installer checksum mismatch"},
        {"AnswerWithoutChecksum", "nosum", uoError, upDownloading, "the update answer has no valid SHA-256 checksum"},
        {"AnswerCameOverPlainHttp", "tohttp", uoError, upDownloading, "the update answer did not come over HTTPS"},
        {"InstallerNotFound", "file-missing", uoError, upDownloading, "installer checksum mismatch"},
        {"ConnectionDroppedMidDownload", "file-drop", uoError, upDownloading,
         "the transfer broke off: " + CurlReason(CURLE_PARTIAL_FILE)},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(UpdateThreadTest, UnreachableServiceIsACheckFailure)
{
    TUpdateRunOptions o = Options("");
    // Nothing answers on this port, so the check fails at connect time and the error carries
    // curl's couldn't-connect reason.
    o.Service.BaseURL = "https://127.0.0.1:" + std::to_string(TUpdateServer::ClosedPort());
    TUpdateSnapshot s = RunToEnd(o);
    EXPECT_EQ(s.Outcome, uoCheckFailed);
    EXPECT_EQ(s.Error, "could not connect to the server: " + CurlReason(CURLE_COULDNT_CONNECT));
}

TEST_F(UpdateThreadTest, NewerVersionIsDownloadedWithRisingProgress)
{
    TUpdateThread worker(Options("file-slow-100"));
    worker.Start();
    std::vector<int32_t> seen;
    ASSERT_TRUE(WaitFor([&] {
        TUpdateSnapshot s = worker.Snapshot();
        // Only changes are recorded, so is_sorted below means progress never went back and a size
        // of 3 or more means at least three distinct percentages were seen during the download.
        if (s.Phase == upDownloading && (seen.empty() || seen.back() != s.Pct))
            seen.push_back(s.Pct);
        return s.Outcome != uoNone;
    }));
    TUpdateSnapshot s = worker.Snapshot();
    ASSERT_EQ(s.Outcome, uoReady) << s.Error;
    EXPECT_EQ(s.Error, "");
    EXPECT_EQ(s.Pct, 100);
    EXPECT_EQ(s.Info.Version, "1.2.0");
    EXPECT_TRUE(s.Info.HasUpdate);
    EXPECT_EQ(s.Installer, FDir.File("Orvanel_setup_en_1.2.0.exe"));
    EXPECT_EQ(FDir.Read("Orvanel_setup_en_1.2.0.exe"), GServer->Installer());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.size(), 3u) << "the poll sees the download move";
}

TEST_F(UpdateThreadTest, CancelWhileCheckingEndsWithoutDownloading)
{
    // The service stalls its answer, and waiting for its first logged request makes the cancel
    // land mid-check.
    TUpdateThread worker(Options("stall-5000"));
    worker.Start();
    ASSERT_TRUE(WaitFor([&] { return !GServer->Requests().empty(); }));
    worker.Cancel();
    ASSERT_TRUE(WaitFor([&] { return worker.Finished(); }));
    EXPECT_EQ(worker.Snapshot().Outcome, uoCancelled);
    EXPECT_EQ(worker.Snapshot().Error, "");
    EXPECT_FALSE(Downloaded());
}

TEST_F(UpdateThreadTest, CancelWhileDownloadingLeavesNoInstaller)
{
    TUpdateThread worker(Options("file-slow-300"));
    worker.Start();
    // Cancelling only once the phase reads downloading tests removal of a partly written
    // installer.
    ASSERT_TRUE(WaitFor([&] { return worker.Snapshot().Phase == upDownloading; }));
    worker.Cancel();
    ASSERT_TRUE(WaitFor([&] { return worker.Finished(); }));
    TUpdateSnapshot s = worker.Snapshot();
    EXPECT_EQ(s.Outcome, uoCancelled);
    EXPECT_EQ(s.Installer, "");
    EXPECT_TRUE(FilesIn(FDir.Path()).empty());
}

TEST_F(UpdateThreadTest, CancelledBeforeItStartsAsksNothingFurther)
{
    TUpdateThread worker(Options("newer"));
    // Cancel comes before Start, so the run must end cancelled without fetching any file.
    worker.Cancel();
    worker.Start();
    ASSERT_TRUE(WaitFor([&] { return worker.Finished(); }));
    EXPECT_EQ(worker.Snapshot().Outcome, uoCancelled);
    EXPECT_FALSE(Downloaded());
}

// Disposing of a worker that does not end in time leaves it running on its own state; it frees that state
// when it ends, long after its owner is gone.
TEST_F(UpdateThreadTest, OwnerMayGoWhileTheWorkerRuns)
{
    TUpdateRunOptions o = Options("");
    o.Service.BaseURL = "https://127.0.0.1:" + std::to_string(GServer->MutePort());
    // A weak_ptr does not keep the state alive, so its expiry proves the running thread released
    // its own share after the worker object was destroyed.
    std::weak_ptr<const void> state;
    {
        TUpdateThread worker(o);
        state = worker.SharedState();
        worker.Start();
        EXPECT_FALSE(worker.Dispose(40)) << "a worker waiting for a silent service cannot have ended";
        EXPECT_FALSE(worker.Finished());
    }
    EXPECT_TRUE(WaitFor([&] { return state.expired(); })) << "the cancelled worker ends and frees its state";
}

} // namespace
