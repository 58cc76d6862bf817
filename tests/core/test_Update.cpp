/*
 * Tests the update code. It covers version comparison, how download addresses are resolved against
 * a base with a locale query, how the JSON answer is decoded, and how a confined installer file
 * name is built. Against a local TUpdateServer with its own CA file, it also covers the check,
 * which tries HTTPS first and then plain HTTP and keeps only the second attempt's error. Downloads
 * stream the body, verify its SHA-256 and then put the file in place; the tests exercise
 * cancellation, deadlines and the failure texts built from libcurl codes. Each service test clears
 * the server's request log before running, so its request counts cover that test alone.
 */
#include "core/base/uAppInfo.h"
#include "core/base/uVersion.h"
#include "core/net/uLibCurl.h"
#include "core/update/uUpdate.h"

#include "TempFolder.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Table cases print as their names.
template <typename T>
requires requires(const T& ACase)
{
    ACase.Name;
}
// The requires clause limits this to types that have a Name member, so every case struct below
// prints by its name without its own PrintTo. gtest finds the function by argument-dependent
// lookup in this namespace.
void PrintTo(const T& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

// ---------------------------------------------------------------- versions and addresses

struct TCompareCase
{
    const char* Name;
    const char* Remote;
    const char* Local;
    // Expected is the sign of the result: 1 when Remote is newer, 0 when it is the same release,
    // and -1 when it is older.
    int32_t Expected;
};

class CompareVersionsTest : public ::testing::TestWithParam<TCompareCase>
{
};

TEST_P(CompareVersionsTest, Compares)
{
    const auto& c = GetParam();
    EXPECT_EQ(CompareVersions(c.Remote, c.Local), c.Expected);
    // The relation is the same seen from the other side.
    EXPECT_EQ(CompareVersions(c.Local, c.Remote), -c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Update, CompareVersionsTest,
                         ::testing::ValuesIn(std::vector<TCompareCase>{
                             {"NewerThirdSegment", "1.0.1", "1.0.0.14", 1},
                             {"FourthSegmentIgnored", "1.0.0.15", "1.0.0.14", 0},
                             {"NumericNotTextual", "v1.10", "1.9", 1},
                             {"SuffixIgnored", "1.0.0-beta", "1.0.0", 0},
                             {"EmptyRemoteIsOlder", "", "1.0.0.14", -1},
                             {"ElevenNinesCountAsZero", "99999999999", "1", -1},
                             {"LargestSegment", "2147483647", "2147483646", 1},
                             {"JustTooLargeSegmentIsZero", "2147483648", "0", 0},
                             {"CapitalV", "V2", "1.9.9", 1},
                             {"OnlyOneVStripped", "vv9", "1", -1},
                             {"MissingSegmentsAreZero", "1.0", "1.0.0.14", 0},
                             {"EmptySegmentIsZero", "1..2", "1.0.1", 1},
                             {"BlankStaysInSegment", "1. 2", "1.1", -1},
                             {"LeadingZeros", "1.007", "1.6", 1},
                             {"OlderMajor", "0.9.9", "1.0.0.14", -1},
                             {"Equal", "1.0.0.14", "1.0.0.14", 0},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// PartValue reads the leading decimal digits and stops at the first other character. An
// overflowing value yields 0 rather than the largest int32, as the last two cases show.
TEST(UpdatePartValue, LeadingDigitsOnly)
{
    EXPECT_EQ(PartValue("3-beta"), 3);
    EXPECT_EQ(PartValue("007"), 7);
    EXPECT_EQ(PartValue(""), 0);
    EXPECT_EQ(PartValue("beta3"), 0);
    EXPECT_EQ(PartValue(" 4"), 0);
    EXPECT_EQ(PartValue("2147483647x"), 2147483647);
    EXPECT_EQ(PartValue("2147483648"), 0);
    EXPECT_EQ(PartValue("99999999999"), 0);
}

struct TResolveCase
{
    const char* Name;
    // Rel is the address as the answer gives it: relative, root-relative, scheme-relative or
    // absolute.
    const char* Rel;
    std::string Expected;
};

class ResolveDownloadURLTest : public ::testing::TestWithParam<TResolveCase>
{
};

TEST_P(ResolveDownloadURLTest, Resolves)
{
    // With no base given, the resolver uses the site root, as the expected values built from Site
    // show.
    EXPECT_EQ(ResolveDownloadURL(GetParam().Rel), GetParam().Expected);
}

const std::string Site = WEBSITE_URL;

// Every non-empty result gets locale=en, joined with "?" or, when a query is already present, with
// "&". Relative and root-relative paths are joined to the base with one slash. A scheme-relative
// address gets "https:", and an existing scheme, plain http included, is kept.
INSTANTIATE_TEST_SUITE_P(
    Update, ResolveDownloadURLTest,
    ::testing::ValuesIn(std::vector<TResolveCase>{
        {"EmptyStaysEmpty", "", ""},
        {"Relative", "files/setup.exe", Site + "/files/setup.exe?locale=en"},
        {"RootRelative", "/files/setup.exe", Site + "/files/setup.exe?locale=en"},
        {"SchemeRelativeBecomesHttps", "//cdn.example.org/a.exe", "https://cdn.example.org/a.exe?locale=en"},
        {"AbsoluteWithQuery", "https://cdn.example.org/a.exe?x=1", "https://cdn.example.org/a.exe?x=1&locale=en"},
        {"RelativeWithQuery", "files/a.exe?v=2", Site + "/files/a.exe?v=2&locale=en"},
        {"PlainHttpStaysPlain", "http://cdn.example.org/a.exe", "http://cdn.example.org/a.exe?locale=en"},
        {"OtherSchemeUnchanged", "ftp://cdn.example.org/a.exe", "ftp://cdn.example.org/a.exe?locale=en"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The base's own path is kept: "/f/a.bin" is appended after "/s/x" instead of replacing it.
TEST(UpdateResolve, UsesTheGivenBase)
{
    EXPECT_EQ(ResolveDownloadURL("/f/a.bin", "https://127.0.0.1:8443/s/x"),
              "https://127.0.0.1:8443/s/x/f/a.bin?locale=en");
    EXPECT_EQ(ResolveDownloadURL("a.bin", "https://127.0.0.1:8443"), "https://127.0.0.1:8443/a.bin?locale=en");
}

TEST(UpdateAddresses, HttpFallbackAndCheckAddress)
{
    EXPECT_EQ(ToHttpURL("https://orvanel.example.com/api"), "http://orvanel.example.com/api");
    EXPECT_EQ(ToHttpURL("http://orvanel.example.com/api"), "http://orvanel.example.com/api");
    EXPECT_EQ(ToHttpURL("HTTPS://orvanel.example.com/"), "HTTPS://orvanel.example.com/");
    EXPECT_EQ(ToHttpURL("https:/x"), "https:/x");
    EXPECT_EQ(VersionCheckURL(WEBSITE_URL), Site + "/api/orvanel/version?locale=en");
    EXPECT_EQ(CurrentLocale(), "en");
    // The site root as the other modules use it: https, a host, no trailing slash.
    EXPECT_EQ(Site.rfind("https://", 0), 0u);
    EXPECT_NE(Site.back(), '/');
}

// ---------------------------------------------------------------- decoding answers

struct TAnswerCase
{
    const char* Name;
    // Body is the raw response text handed to the parser.
    std::string Body;
    bool Ok;
    std::string Error;
    std::string Version;
    // HasUpdate comes from comparing the answer's current_version with the running build. The
    // build compares equal to any 1.0.0.x release, so only a newer answer sets it.
    bool HasUpdate;
    std::string Notes;
    std::string DownloadURL;
};

class ParseUpdateAnswerTest : public ::testing::TestWithParam<TAnswerCase>
{
};

TEST_P(ParseUpdateAnswerTest, Decodes)
{
    const auto& c = GetParam();
    TUpdateInfo info;
    // The stale values show that the parser resets Error and HasUpdate on every path, successful
    // or not.
    info.Error = "stale";
    info.HasUpdate = true;
    // The return value is false only when the answer has an error key or is not a JSON object. A
    // missing version still succeeds.
    EXPECT_EQ(ParseUpdateAnswer(c.Body, info), c.Ok);
    EXPECT_EQ(info.Error, c.Error);
    EXPECT_EQ(info.Version, c.Version);
    EXPECT_EQ(info.HasUpdate, c.HasUpdate);
    EXPECT_EQ(info.Notes, c.Notes);
    EXPECT_EQ(info.DownloadURL, c.DownloadURL);
}

INSTANTIATE_TEST_SUITE_P(
    Update, ParseUpdateAnswerTest,
    ::testing::ValuesIn(std::vector<TAnswerCase>{
        {"Newer", R"({"current_version":"1.2.0","release_notes":"n","download_url":"/d"})", true, "", "1.2.0", true,
         "n", "/d"},
        {"SameRelease", R"({"current_version":"1.0.0.99","download_url":"/d"})", true, "", "1.0.0.99", false, "", "/d"},
        {"NoVersionDropsAddress", R"({"release_notes":"n","download_url":"/d"})", true, "", "", false, "n", ""},
        {"NonStringCountsAsAbsent", R"({"current_version":2,"release_notes":["x"],"download_url":"/d"})", true, "", "",
         false, "", ""},
        {"ErrorText", R"({"error":"closed","current_version":"9"})", false, "closed", "", false, "", ""},
        {"ErrorNumber", R"({"error":5})", false, "update check failed", "", false, "", ""},
        {"ErrorNull", R"({"error":null})", false, "update check failed", "", false, "", ""},
        {"ErrorEmpty", R"({"error":""})", false, "", "", false, "", ""},
        {"NotFoundPage", "<html><body>404 Not Found</body></html>", false, "invalid JSON response", "", false, "", ""},
        {"Empty", "", false, "invalid JSON response", "", false, "", ""},
        {"Truncated", R"({"current_version":"1.2)", false, "invalid JSON response", "", false, "", ""},
        {"Array", R"([{"current_version":"9"}])", false, "unexpected response", "", false, "", ""},
        {"Null", "null", false, "unexpected response", "", false, "", ""},
        {"TwoByteEscape", R"({"current_version":"2","release_notes":"caf\u00e9"})", true, "", "2", true, "caf\xC3\xA9",
         ""},
        {"SurrogatePair", R"({"current_version":"2","release_notes":"\ud83d\ude00!"})", true, "", "2", true,
         "\xF0\x9F\x98\x80!", ""},
        {"EscapedQuote", R"({"current_version":"2","release_notes":"say \"hi\""})", true, "", "2", true, "say \"hi\"",
         ""},
        {"EscapedBackslashBeforeU", R"({"current_version":"2","release_notes":"C:\\u0041\\"})", true, "", "2", true,
         "C:\\u0041\\", ""},
        {"EscapedQuoteInKey", R"({"a\"b":"x","current_version":"3"})", true, "", "3", true, "", ""},
        {"LoneHighSurrogate", R"({"current_version":"2","release_notes":"a\ud800b"})", true, "", "2", true,
         "a\xEF\xBF\xBD"
         "b",
         ""},
        {"LoneLowSurrogate", R"({"current_version":"2","release_notes":"a\udc00"})", true, "", "2", true,
         "a\xEF\xBF\xBD", ""},
        {"HighThenOtherEscape", R"({"current_version":"2","release_notes":"\ud800\u0041"})", true, "", "2", true,
         "\xEF\xBF\xBD"
         "A",
         ""},
        {"ReversedPair", R"({"current_version":"2","release_notes":"\ude00\ud83d"})", true, "", "2", true,
         "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"RawUtf8KeptByteForByte", "{\"current_version\":\"2\",\"release_notes\":\"\xC3\xA9\xE2\x82\xAC\"}", true, "",
         "2", true, "\xC3\xA9\xE2\x82\xAC", ""},
        {"BadHexRejected", R"({"current_version":"2","release_notes":"\u00zz"})", false, "invalid JSON response", "",
         false, "", ""},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// release_date and sha256 are kept as plain text, and an unknown nested value is skipped without
// failing the parse.
TEST(UpdateAnswer, KeepsDateAndChecksum)
{
    TUpdateInfo info;
    ASSERT_TRUE(ParseUpdateAnswer(
        R"({"current_version":"1.1","release_date":"2026-11-30","sha256":"AB12","other":{"x":[1]}})", info));
    EXPECT_EQ(info.ReleaseDate, "2026-11-30");
    EXPECT_EQ(info.Sha256, "AB12");
}

// ---------------------------------------------------------------- installer file name

struct TNameCase
{
    const char* Name;
    std::string Version;
    bool Ok;
    std::string File; // the expected file name, or the error text
};

class InstallerFileNameTest : public ::testing::TestWithParam<TNameCase>
{
};

// Besides the exact name, the test checks that the result is a direct child of the folder, is
// already lexically normal and contains no "..".
TEST_P(InstallerFileNameTest, StaysInsideTheFolder)
{
    const auto& c = GetParam();
    TTempFolder dir;
    std::string path;
    std::string error;
    // The error text is streamed so that an unexpected refusal shows its reason.
    ASSERT_EQ(InstallerFilePath(c.Version, dir.Path(), path, error), c.Ok) << error;
    if (!c.Ok) {
        EXPECT_EQ(error, c.File);
        EXPECT_EQ(path, "");
        return;
    }
    EXPECT_EQ(path, dir.File(c.File));
    fs::path p(path);
    EXPECT_EQ(p.parent_path(), fs::path(dir.Path()));
    EXPECT_EQ(p.lexically_normal(), p);
    EXPECT_EQ(p.filename().string().find(".."), std::string::npos);
}

// The kept characters are letters, digits, '.', '-' and '_'; slashes, backslashes, blanks,
// controls and non-ASCII bytes are dropped. Runs of dots then collapse into one: "1.2.0/../../x"
// becomes "1.2.0....x" and then "1.2.0.x". A trailing dot does not double with ".exe", and the
// result is cut to 64 characters. A version that leaves nothing usable, such as "..", "///" or "",
// is refused.
INSTANTIATE_TEST_SUITE_P(Update, InstallerFileNameTest,
                         ::testing::ValuesIn(std::vector<TNameCase>{
                             {"Plain", "1.2.0", true, "Orvanel_setup_en_1.2.0.exe"},
                             {"AllowedMarks", "v1.2.0-rc_1", true, "Orvanel_setup_en_v1.2.0-rc_1.exe"},
                             {"ParentSteps", "1.2.0/../../x", true, "Orvanel_setup_en_1.2.0.x.exe"},
                             {"AbsolutePath", "/etc/passwd", true, "Orvanel_setup_en_etcpasswd.exe"},
                             {"LeadingDots", "../../../bin/sh", true, "Orvanel_setup_en_.binsh.exe"},
                             {"TrailingDotMeetsExtension", "1.2.", true, "Orvanel_setup_en_1.2.exe"},
                             {"BlanksAndControls", "1 .2\t\n\r", true, "Orvanel_setup_en_1.2.exe"},
                             {"NonAscii",
                              "1.\xC3\xA9"
                              "2",
                              true, "Orvanel_setup_en_1.2.exe"},
                             {"Backslashes", "..\\..\\x", true, "Orvanel_setup_en_.x.exe"},
                             {"LongCut", std::string(100, '7'), true,
                              "Orvanel_setup_en_" + std::string(64, '7') + ".exe"},
                             {"OnlyDots", "..", false, "the offered version cannot name the installer file"},
                             {"OnlySlashes", "///", false, "the offered version cannot name the installer file"},
                             {"Empty", "", false, "the offered version cannot name the installer file"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The folder must be absolute; a trailing slash on it does not produce a doubled slash in the
// path.
TEST(UpdateInstallerPath, NeedsAnAbsoluteFolder)
{
    std::string path;
    std::string error;
    EXPECT_FALSE(InstallerFilePath("1.2.0", "relative/dir", path, error));
    EXPECT_EQ(error, "the offered version cannot name the installer file");
    EXPECT_FALSE(InstallerFilePath("1.2.0", "", path, error));
    EXPECT_TRUE(InstallerFilePath("1.2.0", "/tmp/", path, error));
    EXPECT_EQ(path, "/tmp/Orvanel_setup_en_1.2.0.exe");
}

// ---------------------------------------------------------------- against the local update service

// One service for every test of a process; tests skip with the reason when it cannot start.
class UpdateServiceTest : public ::testing::Test
{
protected:
    // gtest calls these before the first and after the last test of each suite built on this
    // fixture, parameterized subclasses included. Every test in that suite shares the server.
    static void SetUpTestSuite() { GServer = std::make_unique<TUpdateServer>(); }
    static void TearDownTestSuite() { GServer.reset(); }
    void SetUp() override
    {
        // When the server could not start, every test is skipped with the server's reason instead
        // of failing.
        if (!GServer->Running())
            GTEST_SKIP() << GServer->Why();
        // Without this, requests from earlier tests would spoil the request counts checked below.
        GServer->ClearRequests();
    }

    // The base points to the local server over HTTPS; a scenario name adds a "/s/<name>" prefix,
    // as the request targets show. The fixture's CA file is trusted so that certificate checks
    // pass.
    static TUpdateOptions Options(const std::string& AScenario = {})
    {
        TUpdateOptions o;
        o.BaseURL = GServer->HttpsBase(AScenario);
        o.TrustedCAFile = GServer->CAFile();
        return o;
    }

    // Names of the files in AFolder, to show that nothing but the expected file is left behind.
    static std::vector<std::string> FilesIn(const TTempFolder& AFolder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(AFolder.Path()))
            names.push_back(e.path().filename().string());
        // Sorted so that comparisons do not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // inline static lets the shared pointer be defined inside the class.
    static inline std::unique_ptr<TUpdateServer> GServer;
};

struct TCheckCase
{
    const char* Name;
    const char* Scenario;
    bool Ok;
    std::string Error;
    std::string Version;
    bool HasUpdate;
    // OverHttps tells whether the answer that was kept arrived over HTTPS.
    bool OverHttps;
    std::string DownloadURL;
};

class CheckForUpdateTest : public UpdateServiceTest, public ::testing::WithParamInterface<TCheckCase>
{
};

TEST_P(CheckForUpdateTest, Answers)
{
    const auto& c = GetParam();
    TUpdateInfo info;
    EXPECT_EQ(CheckForUpdate(info, Options(c.Scenario)), c.Ok);
    EXPECT_EQ(info.Error, c.Error);
    EXPECT_EQ(info.Version, c.Version);
    EXPECT_EQ(info.HasUpdate, c.HasUpdate);
    EXPECT_EQ(info.OverHttps, c.OverHttps);
    EXPECT_EQ(info.DownloadURL, c.DownloadURL);
}

INSTANTIATE_TEST_SUITE_P(Update, CheckForUpdateTest,
                         ::testing::ValuesIn(std::vector<TCheckCase>{
                             {"Newer", "newer", true, "", "1.2.0", true, true, "/files/setup.bin"},
                             {"Equal", "equal", true, "", "1.0.0.14", false, true, "/files/setup.bin"},
                             {"Older", "older", true, "", "1.0.0.9", false, true, "/files/setup.bin"},
                             {"NewerBuildOnly", "build", true, "", "1.0.0.15", false, true, "/files/setup.bin"},
                             {"NoVersion", "nover", true, "", "", false, true, ""},
                             {"ErrorText", "errstr", false, "service closed for maintenance", "", false, true, ""},
                             {"ErrorNumber", "errnum", false, "update check failed", "", false, true, ""},
                             {"ErrorEmpty", "errempty", false, "", "", false, true, ""},
                             {"NotFoundPage", "notfound", false, "invalid JSON response", "", false, true, ""},
                             {"Array", "array", false, "unexpected response", "", false, true, ""},
                             {"Redirected", "redirect", true, "", "1.2.0", true, true, "/files/setup.bin"},
                             {"RedirectedToPlainHttp", "tohttp", true, "", "1.2.0", true, false, "/files/setup.bin"},
                             {"HttpsFailsHttpAnswers", "plainonly", true, "", "1.2.0", true, false, "/files/setup.bin"},
                             {"TooLarge", "big", false, "response too large", "", false, false, ""},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(UpdateServiceTest, CheckDecodesEscapesInTheAnswer)
{
    TUpdateInfo info;
    ASSERT_TRUE(CheckForUpdate(info, Options("escapes"))) << info.Error;
    EXPECT_EQ(info.Notes, "caf\xC3\xA9 \xF0\x9F\x98\x80 say \"hi\" C:\\dir\\u0041 lone \xEF\xBF\xBD and "
                          "\xEF\xBF\xBD end");
    EXPECT_EQ(info.Version, "2.0");
    EXPECT_TRUE(info.HasUpdate);
}

// A successful HTTPS check sends exactly one request: a GET on the scenario-prefixed version path
// over TLS, with the program's user agent and both no-cache headers. The answer's checksum is the
// one the server publishes for its installer.
TEST_F(UpdateServiceTest, CheckSendsAnUncachedGetAsOrvanel)
{
    TUpdateInfo info;
    ASSERT_TRUE(CheckForUpdate(info, Options("newer"))) << info.Error;
    auto requests = GServer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["target"], "/s/newer/api/orvanel/version?locale=en");
    EXPECT_EQ(r["tls"], true);
    EXPECT_EQ(r["headers"]["user-agent"], "Orvanel");
    EXPECT_EQ(r["headers"]["cache-control"], "no-cache, no-store");
    EXPECT_EQ(r["headers"]["pragma"], "no-cache");
    EXPECT_EQ(info.Sha256, GServer->InstallerSha256());
}

TEST_F(UpdateServiceTest, UntrustedCertificateFallsBackToPlainHttp)
{
    TUpdateOptions o = Options("newer");
    o.TrustedCAFile.clear(); // the system's authorities do not know the test certificate
    TUpdateInfo info;
    ASSERT_TRUE(CheckForUpdate(info, o)) << info.Error;
    EXPECT_TRUE(info.HasUpdate);
    EXPECT_FALSE(info.OverHttps);
    auto requests = GServer->Requests();
    ASSERT_EQ(requests.size(), 1u); // the TLS attempt ends in the handshake, before any request
    EXPECT_EQ(requests[0]["tls"], false);
    EXPECT_EQ(requests[0]["target"], "/s/newer/api/orvanel/version?locale=en");
}

TEST_F(UpdateServiceTest, UnreachableServiceKeepsTheSecondAttemptsError)
{
    // Nothing listens on ClosedPort, so both attempts are refused, and only the plain attempt's
    // text survives.
    int port = TUpdateServer::ClosedPort();
    ASSERT_GT(port, 0);
    TUpdateOptions o = Options();
    o.BaseURL = "https://127.0.0.1:" + std::to_string(port);
    TUpdateInfo info;
    EXPECT_FALSE(CheckForUpdate(info, o));
    EXPECT_EQ(info.Error, "could not connect to the server: " + CurlReason(CURLE_COULDNT_CONNECT));
    EXPECT_FALSE(info.HasUpdate);
}

TEST_F(UpdateServiceTest, OnlyTheSecondAttemptsErrorIsKept)
{
    TUpdateOptions o = Options("dropall");
    o.TrustedCAFile.clear(); // HTTPS fails on the certificate (60), plain HTTP on an empty reply (52)
    TUpdateInfo info;
    EXPECT_FALSE(CheckForUpdate(info, o));
    EXPECT_EQ(info.Error, "the server closed the connection without answering: " + CurlReason(CURLE_GOT_NOTHING));
    // Only the plain attempt reaches the server; the HTTPS one fails on the certificate first.
    EXPECT_EQ(GServer->Requests().size(), 1u);
}

TEST_F(UpdateServiceTest, SilentServiceTimesOut)
{
    TUpdateOptions o = Options();
    // The mute port never answers. The short TimeoutMs keeps both attempts, and so the test,
    // brief.
    o.BaseURL = "https://127.0.0.1:" + std::to_string(GServer->MutePort());
    o.TimeoutMs = 300;
    TUpdateInfo info;
    // HTTPS ends in the connect time-out (no TLS handshake), plain HTTP in the stall time-out (no answer).
    EXPECT_FALSE(CheckForUpdate(info, o));
    EXPECT_EQ(info.Error, "the server did not answer in time: " + CurlReason(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(UpdateServiceTest, SlowAnswerMissesTheReadDeadline)
{
    // Four parts 150 ms apart need at least 450 ms, more than the 200 ms read deadline. The
    // deadline covers the whole answer even though no single gap is long.
    TUpdateOptions o = Options("slow-150"); // four parts 150 ms apart
    o.ReadDeadlineMs = 200;
    TUpdateInfo info;
    EXPECT_FALSE(CheckForUpdate(info, o));
    EXPECT_EQ(info.Error, "read timeout");
    EXPECT_EQ(GServer->Requests().size(), 2u); // HTTPS, then plain HTTP

    o.ReadDeadlineMs = 10000;
    EXPECT_TRUE(CheckForUpdate(info, o)) << info.Error;
    EXPECT_EQ(info.Version, "1.2.0");
}

TEST_F(UpdateServiceTest, StalledAnswerTimesOut)
{
    // The server stalls for 5000 ms, so the 300 ms time-out ends the attempt first. The connection
    // was already open, so the text says the server stopped sending rather than did not answer.
    TUpdateOptions o = Options("stall-5000");
    o.TimeoutMs = 300;
    TUpdateInfo info;
    EXPECT_FALSE(CheckForUpdate(info, o));
    EXPECT_EQ(info.Error, "the server stopped sending: " + CurlReason(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(UpdateServiceTest, CancelledCheckMakesNoSecondAttempt)
{
    TUpdateInfo info;
    // The cancel callback is true from the start, so neither attempt sends a request and the error
    // is "cancelled", not a transfer failure.
    EXPECT_FALSE(CheckForUpdate(info, Options("stall-5000"), [] { return true; }));
    EXPECT_EQ(info.Error, "cancelled");
    EXPECT_TRUE(GServer->Requests().empty());
}

TEST_F(UpdateServiceTest, ChecksAndDownloadsRunSideBySideOnThreads)
{
    TTempFolder dir;
    constexpr int Workers = 4;
    std::vector<TUpdateInfo> infos(Workers);
    std::vector<std::string> errors(Workers);
    // char rather than bool: std::vector<bool> packs its elements into bits, and four threads
    // writing neighbouring elements would race.
    std::vector<char> results(Workers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Workers; ++i)
        threads.emplace_back([&, i] {
            TUpdateOptions o = Options("newer");
            // The download runs only when the check succeeds, and it uses the checksum from that
            // thread's own answer.
            results[i] = CheckForUpdate(infos[i], o) &&
                         DownloadToFile(GServer->HttpsBase() + "/files/setup.bin", dir.File(std::to_string(i)),
                                        infos[i].Sha256, nullptr, nullptr, errors[i], o);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < Workers; ++i) {
        EXPECT_TRUE(results[i]) << infos[i].Error << errors[i];
        EXPECT_EQ(dir.Read(std::to_string(i)), GServer->Installer());
    }
}

TEST_F(UpdateServiceTest, ProxyFromTheEnvironmentIsUsed)
{
    // The local service stands in as the proxy: the check for the real site goes to 127.0.0.1 only.
    std::string proxy = GServer->HttpBase();
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // Default options aim at the real site, so only the proxy from the environment can answer.
    TUpdateOptions o;
    o.ReadDeadlineMs = 5000;
    TUpdateInfo info;
    bool ok = CheckForUpdate(info, o);
    // Called before the ASSERT so that it runs even when the check failed and the test returns
    // early.
    TUpdateServer::BypassProxies();
    ASSERT_TRUE(ok) << info.Error;
    EXPECT_EQ(info.Version, "1.2.0");
    EXPECT_FALSE(info.OverHttps); // the proxy refuses tunnels, so the plain attempt answered
    auto requests = GServer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxied plain HTTP request carries the absolute address, with the site's https turned into
    // http by the fallback.
    EXPECT_EQ(requests[0]["target"], "http://orvanel.example.com/api/orvanel/version?locale=en");
}

// ---------------------------------------------------------------- downloads

enum TProgressKind
{
    pkRising, // the first piece is reported, then rising to exactly 100
    // A single report of 100 at the end.
    pkOnly100,
    // Progress is not checked, for transfers that fail before or while reporting.
    pkNone
};

struct TDownloadCase
{
    const char* Name;
    const char* File; // below /files/ on the local service
    bool Ok;
    std::string Error;
    TProgressKind Progress;
};

class DownloadTest : public UpdateServiceTest, public ::testing::WithParamInterface<TDownloadCase>
{
};

// Success must leave only the destination file with the server's bytes, and failure must leave the
// folder empty. Every report stays within 0 to 100.
TEST_P(DownloadTest, StreamsVerifiesAndRenames)
{
    const auto& c = GetParam();
    TTempFolder dir;
    std::string dest = dir.File("setup.exe");
    std::vector<int32_t> reports;
    std::string error;
    bool ok = DownloadToFile(
        GServer->HttpsBase() + "/files/" + c.File, dest, GServer->InstallerSha256(),
        [&](int32_t APct) { reports.push_back(APct); }, nullptr, error, Options());
    EXPECT_EQ(ok, c.Ok);
    EXPECT_EQ(error, c.Error);
    if (c.Ok) {
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"setup.exe"});
        EXPECT_EQ(dir.Read("setup.exe"), GServer->Installer());
    } else {
        EXPECT_TRUE(FilesIn(dir).empty()); // no partial file, no temporary file
    }
    for (int32_t p : reports)
        EXPECT_TRUE(p >= 0 && p <= 100) << p;
    switch (c.Progress) {
    case pkRising:
        ASSERT_FALSE(reports.empty());
        // 16384 * 100 / 100000 is 16.384, which truncates to 16.
        EXPECT_EQ(reports.front(), 16); // the first read of 16384 of 100000 bytes
        EXPECT_EQ(reports.back(), 100);
        // Strictly rising, so a percentage is never reported twice.
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GT(reports[i], reports[i - 1]);
        break;
    case pkOnly100:
        EXPECT_EQ(reports, std::vector<int32_t>{100});
        break;
    case pkNone:
        break;
    }
}

// The missing file's error page is downloaded and then fails the checksum, so the failure comes
// from the checksum and not from the status. Unlike the check, a download refuses a redirect to
// plain HTTP. A body dropped midway produces no reports.
INSTANTIATE_TEST_SUITE_P(
    Update, DownloadTest,
    ::testing::ValuesIn(std::vector<TDownloadCase>{
        {"WithLength", "setup.bin", true, "", pkRising},
        {"WithoutLength", "nolength.bin", true, "", pkOnly100},
        {"Chunked", "chunked.bin", true, "", pkOnly100},
        {"Redirected", "redirect.bin", true, "", pkRising},
        // The announced length ends the body: the bytes past it are not taken, so the file fails the check.
        {"LongerThanAnnounced", "long.bin", false, "installer checksum mismatch", pkRising},
        {"DroppedMidBody", "drop.bin", false, "the transfer broke off: " + CurlReason(CURLE_PARTIAL_FILE), pkNone},
        {"NotFoundPage", "missing.bin", false, "installer checksum mismatch", pkNone},
        {"RedirectToPlainHttpRefused", "tohttp.bin", false,
         "the address uses a protocol that is not allowed: " + CurlReason(CURLE_UNSUPPORTED_PROTOCOL), pkNone},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Reports come only when the whole percentage changes. The first piece of this large body is under
// 1 percent, and it is still reported as 0.
TEST_F(UpdateServiceTest, FirstPieceIsReportedEvenAtZeroPercent)
{
    TTempFolder dir;
    std::vector<int32_t> reports;
    std::string error;
    EXPECT_FALSE(DownloadToFile(
        GServer->HttpsBase() + "/files/large.bin", dir.File("l.exe"), GServer->InstallerSha256(),
        [&](int32_t APct) { reports.push_back(APct); }, nullptr, error, Options()));
    EXPECT_EQ(error, "installer checksum mismatch"); // the checksum is the small installer's
    ASSERT_EQ(reports.size(), 101u);                 // every percentage once: 0, 1, ..., 100
    for (int32_t i = 0; i <= 100; ++i)
        EXPECT_EQ(reports[static_cast<size_t>(i)], i);
    EXPECT_TRUE(FilesIn(dir).empty());
}

// An empty body has no first piece to report, so only 100 is reported at the end. An empty file is
// then put in place.
TEST_F(UpdateServiceTest, EmptyBodyReportsOnlyTheEnd)
{
    TTempFolder dir;
    std::vector<int32_t> reports;
    std::string error;
    ASSERT_TRUE(DownloadToFile(
        GServer->HttpsBase() + "/files/empty.bin", dir.File("e.exe"),
        "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
        [&](int32_t APct) { reports.push_back(APct); }, nullptr, error, Options()))
        << error;
    EXPECT_EQ(reports, std::vector<int32_t>{100});
    EXPECT_EQ(dir.Read("e.exe"), "");
}

TEST_F(UpdateServiceTest, WrongChecksumLeavesAnOldFileUntouched)
{
    TTempFolder dir;
    // The existing file must survive a failed download, which means the body is written elsewhere
    // and only a verified file replaces it.
    dir.Write("setup.exe", "old installer");
    std::string error;
    EXPECT_FALSE(DownloadToFile(GServer->HttpsBase() + "/files/setup.bin", dir.File("setup.exe"), std::string(64, 'a'),
                                nullptr, nullptr, error, Options()));
    EXPECT_EQ(error, "installer checksum mismatch");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"setup.exe"});
    EXPECT_EQ(dir.Read("setup.exe"), "old installer");

    // The right checksum, in capitals, replaces it.
    std::string upper = GServer->InstallerSha256();
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(DownloadToFile(GServer->HttpsBase() + "/files/setup.bin", dir.File("setup.exe"), upper, nullptr,
                               nullptr, error, Options()))
        << error;
    EXPECT_EQ(dir.Read("setup.exe"), GServer->Installer());
}

TEST_F(UpdateServiceTest, DownloadRefusesWhatCannotBeChecked)
{
    TTempFolder dir;
    std::string error;
    std::string sha = GServer->InstallerSha256();
    EXPECT_FALSE(DownloadToFile(GServer->HttpBase() + "/files/setup.bin", dir.File("a"), sha, nullptr, nullptr, error,
                                Options()));
    EXPECT_EQ(error, "the installer address is not an https:// address");
    EXPECT_FALSE(DownloadToFile("file:///etc/hostname", dir.File("a"), sha, nullptr, nullptr, error, Options()));
    EXPECT_EQ(error, "the installer address is not an https:// address");
    for (const std::string& bad : {std::string(), sha.substr(1), sha.substr(1) + "g"}) {
        EXPECT_FALSE(DownloadToFile(GServer->HttpsBase() + "/files/setup.bin", dir.File("a"), bad, nullptr, nullptr,
                                    error, Options()));
        EXPECT_EQ(error, "the update answer has no valid SHA-256 checksum");
    }
    EXPECT_TRUE(FilesIn(dir).empty());
    EXPECT_TRUE(GServer->Requests().empty());
}

TEST_F(UpdateServiceTest, UncreatableDestinationIsAnError)
{
    TTempFolder dir;
    std::string dest = dir.File("missing/setup.exe");
    std::string error;
    EXPECT_FALSE(DownloadToFile(GServer->HttpsBase() + "/files/setup.bin", dest, GServer->InstallerSha256(), nullptr,
                                nullptr, error, Options()));
    // The text is "Cannot create", the path, and the system's error message.
    EXPECT_EQ(error, "Cannot create " + dest + ": No such file or directory");
}

TEST_F(UpdateServiceTest, CancelTakesEffectWithinOneRead)
{
    TTempFolder dir;
    std::vector<int32_t> reports;
    bool cancel = false;
    std::string error;
    // 16384-byte pieces 100 ms apart: the cancel set at the first report stops before the second piece.
    EXPECT_FALSE(DownloadToFile(
        GServer->HttpsBase() + "/files/slow-100.bin", dir.File("setup.exe"), GServer->InstallerSha256(),
        [&](int32_t APct) {
            reports.push_back(APct);
            cancel = true;
        },
        [&] { return cancel; }, error, Options()));
    EXPECT_EQ(error, "cancelled");
    // The callback sets cancel at the first report of 16, and the download stops before another
    // piece arrives, so no second report follows.
    EXPECT_EQ(reports, std::vector<int32_t>{16});
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(UpdateServiceTest, CancelTakesEffectWhileNothingArrives)
{
    TTempFolder dir;
    bool cancel = false;
    std::string error;
    // The server stalls far longer than the stall time-out after its first 20000 bytes; cancelling must not
    // wait for either.
    TUpdateOptions o = Options();
    // The stall time-out is set to 3000 ms, and the server's stall is longer still. Cancelling
    // right after the first report must end the transfer before either, while no data arrives.
    o.TimeoutMs = 3000;
    EXPECT_FALSE(DownloadToFile(
        GServer->HttpsBase() + "/files/stall-8000.bin", dir.File("setup.exe"), GServer->InstallerSha256(),
        [&](int32_t) { cancel = true; }, [&] { return cancel; }, error, o));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(UpdateServiceTest, ErrorThrownByAProgressCallbackReachesTheCaller)
{
    TTempFolder dir;
    std::string error;
    // An exception thrown in the progress callback leaves DownloadToFile as that exception, not as
    // an error text, and no file is left behind.
    EXPECT_THROW(static_cast<void>(DownloadToFile(
                     GServer->HttpsBase() + "/files/setup.bin", dir.File("setup.exe"), GServer->InstallerSha256(),
                     [](int32_t) { throw std::runtime_error("progress failed"); }, nullptr, error, Options())),
                 std::runtime_error);
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(UpdateServiceTest, SlowDownloadMissesItsDeadline)
{
    TTempFolder dir;
    TUpdateOptions o = Options();
    // Six gaps of 100 ms make 600 ms, more than 250 ms; with 20000 ms the same body completes.
    o.DownloadDeadlineMs = 250; // the body needs six gaps of 100 ms
    std::string error;
    EXPECT_FALSE(DownloadToFile(GServer->HttpsBase() + "/files/slow-100.bin", dir.File("setup.exe"),
                                GServer->InstallerSha256(), nullptr, nullptr, error, o));
    EXPECT_EQ(error, "download timeout");
    EXPECT_TRUE(FilesIn(dir).empty());

    o.DownloadDeadlineMs = 20000;
    EXPECT_TRUE(DownloadToFile(GServer->HttpsBase() + "/files/slow-100.bin", dir.File("setup.exe"),
                               GServer->InstallerSha256(), nullptr, nullptr, error, o))
        << error;
}

TEST_F(UpdateServiceTest, StalledDownloadTimesOut)
{
    TTempFolder dir;
    TUpdateOptions o = Options();
    // The server stalls for 5000 ms mid-body, so the 300 ms time-out fires first. The download has
    // no plain-HTTP retry, so this text is the result.
    o.TimeoutMs = 300;
    std::string error;
    EXPECT_FALSE(DownloadToFile(GServer->HttpsBase() + "/files/stall-5000.bin", dir.File("setup.exe"),
                                GServer->InstallerSha256(), nullptr, nullptr, error, o));
    EXPECT_EQ(error, "the server stopped sending: " + CurlReason(CURLE_OPERATION_TIMEDOUT));
    EXPECT_TRUE(FilesIn(dir).empty());
}

// ---------------------------------------------------------------- check, then download

struct TInstallerCase
{
    const char* Name;
    const char* Scenario;
    bool Ok;
    std::string Error;
    std::string File;      // the installer's name when Ok
    bool FetchesInstaller; // whether the service saw a request for the installer
};

class DownloadInstallerTest : public UpdateServiceTest, public ::testing::WithParamInterface<TInstallerCase>
{
};

TEST_P(DownloadInstallerTest, OnlyAVerifiedInstallerFromHttps)
{
    const auto& c = GetParam();
    TUpdateInfo info;
    // The check runs first to fill info; its requests are then cleared so that only the download's
    // requests are searched for "/files/".
    ASSERT_TRUE(CheckForUpdate(info, Options(c.Scenario))) << info.Error;
    GServer->ClearRequests();
    TTempFolder dir;
    std::string path;
    std::string error;
    // DownloadInstaller builds the file name from the answer's version inside the given folder and
    // reports the full path.
    EXPECT_EQ(DownloadInstaller(info, dir.Path(), nullptr, nullptr, path, error, Options(c.Scenario)), c.Ok);
    EXPECT_EQ(error, c.Error);
    if (c.Ok) {
        EXPECT_EQ(path, dir.File(c.File));
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{c.File});
        EXPECT_EQ(dir.Read(c.File), GServer->Installer());
    } else {
        EXPECT_EQ(path, "");
        EXPECT_TRUE(FilesIn(dir).empty());
    }
    bool fetched = false;
    for (const auto& r : GServer->Requests())
        fetched = fetched || r["target"].get<std::string>().find("/files/") != std::string::npos;
    EXPECT_EQ(fetched, c.FetchesInstaller);
}

// A hostile version gets the sanitized name. A missing checksum, a plain http address, an answer
// that did not come over HTTPS, or no update are all refused before the installer is requested.
// Only a wrong checksum fetches the file and then discards it.
INSTANTIATE_TEST_SUITE_P(
    Update, DownloadInstallerTest,
    ::testing::ValuesIn(std::vector<TInstallerCase>{
        {"Newer", "newer", true, "", "Orvanel_setup_en_1.2.0.exe", true},
        {"WithoutLength", "nolength", true, "", "Orvanel_setup_en_1.2.0.exe", true},
        {"HostileVersion", "badname", true, "", "Orvanel_setup_en_1.2.0.x.exe", true},
        {"WrongChecksum", "badsum", false, "installer checksum mismatch", "", true},
        {"NoChecksum", "nosum", false, "the update answer has no valid SHA-256 checksum", "", false},
        {"PlainHttpAddress", "httpurl", false, "the installer address is not an https:// address", "", false},
        {"AnswerOverPlainHttp", "plainonly", false, "the update answer did not come over HTTPS", "", false},
        {"AnswerRedirectedToPlainHttp", "tohttp", false, "the update answer did not come over HTTPS", "", false},
        {"NoUpdate", "equal", false, "no update to download", "", false},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------- failure texts

struct TTransferErrorCase
{
    const char* Name;
    int Code;
    // Opened tells whether data had started to arrive. The same code then gets a different phrase:
    // a time-out is "did not answer in time" before that point and "stopped sending" after it.
    bool Opened;
    std::string Error;
};

class TransferError : public ::testing::TestWithParam<TTransferErrorCase>
{
};

TEST_P(TransferError, SaysWhatFailedThenLibcurlsReason)
{
    // The result is a fixed phrase for the code, then ": " and the reason passed in.
    EXPECT_EQ(TransferErrorText(GetParam().Code, GetParam().Opened, "the reason"), GetParam().Error);
}

// Several codes share one phrase: both name-lookup failures, and the handshake, certificate and
// CA-file failures.
INSTANTIATE_TEST_SUITE_P(
    Update, TransferError,
    ::testing::ValuesIn(std::vector<TTransferErrorCase>{
        {"HostNotFound", CURLE_COULDNT_RESOLVE_HOST, false, "could not resolve the host name: the reason"},
        {"ProxyNotFound", CURLE_COULDNT_RESOLVE_PROXY, false, "could not resolve the host name: the reason"},
        {"Refused", CURLE_COULDNT_CONNECT, false, "could not connect to the server: the reason"},
        {"TlsHandshake", CURLE_SSL_CONNECT_ERROR, false, "the secure connection (TLS) failed: the reason"},
        {"UntrustedCertificate", CURLE_PEER_FAILED_VERIFICATION, false,
         "the secure connection (TLS) failed: the reason"},
        {"BadCAFile", CURLE_SSL_CACERT_BADFILE, false, "the secure connection (TLS) failed: the reason"},
        {"SilentWhileOpening", CURLE_OPERATION_TIMEDOUT, false, "the server did not answer in time: the reason"},
        {"SilentWhileReading", CURLE_OPERATION_TIMEDOUT, true, "the server stopped sending: the reason"},
        {"EmptyReply", CURLE_GOT_NOTHING, false, "the server closed the connection without answering: the reason"},
        {"ProtocolRefused", CURLE_UNSUPPORTED_PROTOCOL, false,
         "the address uses a protocol that is not allowed: the reason"},
        {"RedirectLoop", CURLE_TOO_MANY_REDIRECTS, false, "too many redirections: the reason"},
        {"ReceiveFailsWhileOpening", CURLE_RECV_ERROR, false, "could not open the address: the reason"},
        {"ReceiveFailsWhileReading", CURLE_RECV_ERROR, true, "the transfer broke off: the reason"},
        {"CutShort", CURLE_PARTIAL_FILE, true, "the transfer broke off: the reason"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A download does not fall back to plain HTTP, so the certificate failure is the final error and
// nothing is written.
TEST_F(UpdateServiceTest, UntrustedCertificateIsATlsFailure)
{
    TTempFolder dir;
    TUpdateOptions o = Options();
    o.TrustedCAFile.clear(); // the system's authorities do not know the test certificate
    std::string error;
    EXPECT_FALSE(DownloadToFile(GServer->HttpsBase() + "/files/setup.bin", dir.File("setup.exe"),
                                GServer->InstallerSha256(), nullptr, nullptr, error, o));
    EXPECT_EQ(error, "the secure connection (TLS) failed: " + CurlReason(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_TRUE(FilesIn(dir).empty());
}

} // namespace
