#include "core/net/uLibCurl.h"
#include "core/update/uUpdate.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

struct TUnusableCase
{
    const char* Name;
    std::string File;
    std::string Error;
};

void PrintTo(const TUnusableCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

constexpr const char* NotALibrary = ORVANEL_TEST_DATA "/pellmar-golden.json";

class UnusableLibCurl : public ::testing::TestWithParam<TUnusableCase>
{
};

TEST_P(UnusableLibCurl, FailsTheCheckAndTheDownloadWithTheCause)
{
    const auto& c = GetParam();
    TLibCurlLoader loader(c.File);
    TUpdateOptions options;
    options.BaseURL = "https://127.0.0.1:1"; // never reached: nothing can be sent without the library
    options.Curl = &loader;

    TUpdateInfo info;
    EXPECT_FALSE(CheckForUpdate(info, options));
    EXPECT_EQ(info.Error, c.Error);
    EXPECT_FALSE(info.HasUpdate);

    // The same loader again: the first failure stands, and the download leaves nothing behind.
    TTempFolder dir;
    std::string error;
    EXPECT_FALSE(DownloadToFile("https://127.0.0.1:1/setup.exe", dir.File("setup.exe"), std::string(64, 'a'), {}, {},
                                error, options));
    EXPECT_EQ(error, c.Error);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    LibCurl, UnusableLibCurl,
    ::testing::ValuesIn(std::vector<TUnusableCase>{
        {"NotInstalled", "liborvanel-none.so.4",
         "Cannot load liborvanel-none.so.4: liborvanel-none.so.4: cannot open shared object file: No such file or "
         "directory"},
        // A file that exists by an absolute path in every build, whatever the compiler makes of __FILE__.
        {"NotALibrary", NotALibrary,
         std::string("Cannot load ") + NotALibrary + ": " + NotALibrary + ": invalid ELF header"},
        {"TooOldWithoutMultiPoll", FAKE_CURL_OLD,
         "Cannot load " FAKE_CURL_OLD ": it lacks curl_multi_poll (libcurl 7.85 or newer is needed)"},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The update check's worker may be the first user while another thread starts a check of its own.
TEST(LibCurl, ConcurrentFirstUsesLoadTheRealLibraryOnce)
{
    TLibCurlLoader loader;
    constexpr int Threads = 4;
    std::vector<std::string> errors(Threads, "stale");
    std::vector<int> loaded(Threads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] { loaded[i] = loader.Load(errors[i]) ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(loaded[i], 1) << errors[i];
        EXPECT_EQ(errors[i], "");
    }
    // The bound entries are the library's own: a handle comes back and takes an option.
    const TLibCurlApi& curl = loader.Api();
    CURL* easy = curl.curl_easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(curl.curl_easy_setopt(easy, CURLOPT_URL, "https://127.0.0.1/"), CURLE_OK);
    curl.curl_easy_cleanup(easy);
}

} // namespace
