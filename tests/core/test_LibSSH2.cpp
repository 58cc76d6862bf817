/*
 * Checks the libssh2 wrapper: how hashes are printed as fingerprints, how error codes become text,
 * and how TLibSSH2Loader finds, binds and initialises the shared library. The loader tests hand it
 * candidate paths, mostly the libraries named by the FAKE_SSH2_* macros, and compare its exact
 * error text. A loader keeps the result of its first Load, and a library it loaded stays mapped
 * after the loader is gone. Feature checks read the bound Api table, where an entry the library
 * lacks is null.
 */
#include "core/base/uFileUtil.h"
#include "core/net/uLibSSH2.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

struct THashCase
{
    const char* Name;
    std::string Bytes;
    bool Null;
    std::string Expected;
};

class FingerprintText : public ::testing::TestWithParam<THashCase>
{
};

TEST_P(FingerprintText, IsBase64WithoutPadding)
{
    const auto& c = GetParam();
    // A Null case passes a null pointer while still giving the size, 3, and must yield an empty
    // string, as zero bytes do.
    EXPECT_EQ(HashFingerprint(c.Null ? nullptr : c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()), "SHA256"),
              c.Expected);
}

// Base64 of "abc" is exactly YWJj; "ab" and "a" would end in padding (YWI=, YQ==), which is
// dropped. The hash name and a colon go in front.
INSTANTIATE_TEST_SUITE_P(LibSSH2, FingerprintText,
                         ::testing::ValuesIn(std::vector<THashCase>{
                             {"ThreeBytes", "abc", false, "SHA256:YWJj"},
                             {"TwoBytes", "ab", false, "SHA256:YWI"},
                             {"OneByte", "a", false, "SHA256:YQ"},
                             {"Null", "abc", true, ""},
                             {"Empty", "", false, ""},
                             {"HighBits", std::string("\xFF\xFE\xFD\xFC", 4), false, "SHA256://79/A"},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LibSSH2, FingerprintLengthsOfRealHashes)
{
    std::string sha256(32, '\x5A'), sha1(20, '\xA5');
    // A 32-byte hash has 256 bits, 43 unpadded base64 digits of 6 bits, plus 7 for "SHA256:"; 20
    // bytes give 27 digits plus 5 for "SHA1:".
    EXPECT_EQ(HashFingerprint(sha256.data(), 32, "SHA256").size(), 7u + 43u);
    EXPECT_EQ(HashFingerprint(sha1.data(), 20, "SHA1").size(), 5u + 27u);
    EXPECT_EQ(HashFingerprint(sha1.data(), -1, "SHA1"), "");
}

TEST(LibSSH2, ErrorTexts)
{
    EXPECT_EQ(SSH2ErrorText(0), "Success");
    EXPECT_EQ(SSH2ErrorText(-2), "Cannot receive the SSH version banner (the peer may not be an SSH server)");
    EXPECT_EQ(SSH2ErrorText(-9), "Operation timed out");
    EXPECT_EQ(SSH2ErrorText(-16), "Cannot read the file (the key file is not readable)");
    EXPECT_EQ(SSH2ErrorText(-18), "Authentication failed (wrong user name, password or key)");
    EXPECT_EQ(SSH2ErrorText(-48), "Key file authentication failed (the passphrase may be wrong)");
    // Codes without a text of their own fall back to the number itself.
    EXPECT_EQ(SSH2ErrorText(-4), "libssh2 error code -4");
    EXPECT_EQ(SSH2ErrorText(-19), "libssh2 error code -19");
}

struct TLoadCase
{
    const char* Name;
    std::vector<std::string> Candidates;
    bool Ok;
    std::string Error;
};

// Builds the last line of a not-found error: the system loader's own cause, in parentheses on a
// new line.
std::string NotFoundTail(const std::string& AName)
{
    return "\n(" + AName + ": cannot open shared object file: No such file or directory)";
}

class LibSSH2Load : public ::testing::TestWithParam<TLoadCase>
{
};

TEST_P(LibSSH2Load, ReportsTheCause)
{
    const auto& c = GetParam();
    // The second argument is the folder the not-found message reports as searched.
    TLibSSH2Loader loader(c.Candidates, "/opt/orvanel");
    std::string error = "stale";
    EXPECT_EQ(loader.Load(error), c.Ok);
    EXPECT_EQ(error, c.Error);
    // One attempt per process: the second call gives the same answer without trying again.
    std::string again = "stale";
    EXPECT_EQ(loader.Load(again), c.Ok);
    EXPECT_EQ(again, c.Error);
}

// NotFound names only the last candidate's cause; missing exports are listed in binding-table
// order, not alphabetically; a candidate that exists but lacks a dependency is the one reported
// although another name follows; a later candidate is used when earlier ones cannot be opened; a
// failing libssh2_init is reported with its result.
INSTANTIATE_TEST_SUITE_P(
    LibSSH2, LibSSH2Load,
    ::testing::ValuesIn(std::vector<TLoadCase>{
        {"NotFound",
         {"/opt/orvanel/libssh2.so.1", "liborvanel-none.so.1"},
         false,
         "libssh2.so.1 was not found next to the program; please reinstall. Searched: /opt/orvanel/" +
             NotFoundTail("liborvanel-none.so.1")},
        {"MissingExportsInTableOrder",
         {FAKE_SSH2_PARTIAL},
         false,
         "The libssh2 library is missing required exports: libssh2_session_banner_get, libssh2_channel_free"},
        {"DependencyMissing",
         {FAKE_SSH2_NEEDS_DEP, "liborvanel-none.so.1"},
         false,
         "libssh2.so.1 was found in the location below, but one of the libraries it depends on is missing "
         "(libfake_ssh2_dep.so). Install it and try again: " FAKE_SSH2_NEEDS_DEP
         "\n(libfake_ssh2_dep.so: cannot open shared object file: No such file or directory)"},
        {"OptionalTimeoutMayBeAbsent", {"liborvanel-none.so.1", FAKE_SSH2_FULL}, true, ""},
        {"InitFails",
         {FAKE_SSH2_INIT_FAILS},
         false,
         "Failed to load the libssh2 native library.\nlibssh2_init failed (-1)."},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LibSSH2, WorkingFolderIsNeverSearched)
{
    TTempFolder dir;
    // A library planted in the folder the program is started from.
    std::string planted, error;
    ASSERT_TRUE(ReadFileBytes(FAKE_SSH2_FULL, planted, error)) << error;
    ASSERT_TRUE(WriteFileAtomic(dir.File("libssh2.so.1"), planted, 0755, error)) << error;
    // getcwd with a null buffer allocates the path, so it is released with free.
    std::unique_ptr<char, decltype(&std::free)> before(::getcwd(nullptr, 0), &std::free);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const std::vector<std::string> names = LibSSH2CandidateNames();
    // The old folder is restored before the result is checked, so a failed check cannot leave
    // later tests in the temporary folder.
    ASSERT_EQ(::chdir(before.get()), 0);

    std::vector<std::string> expected;
    // Only a copy next to the program is searched by full path; the bare names go to the system
    // loader, so the planted copy is never named.
    if (FileExists(ProgramDir() + "/libssh2.so.1"))
        expected.push_back(ProgramDir() + "/libssh2.so.1");
    expected.insert(expected.end(), {"libssh2.so.1", "libssh2.so"});
    EXPECT_EQ(names, expected);
}

// RsaSha2 is the expected LibSSH2HasRsaSha2 answer, Signal whether the signal entry is bound.
struct TVersionCase
{
    const char* Name;
    const char* Library;
    bool RsaSha2;
    bool Signal;
};

class LibSSH2Version : public ::testing::TestWithParam<TVersionCase>
{
};

// libssh2 1.11 signs and verifies RSA with SHA-2 and can send a signal to a command; 1.10 can do neither.
TEST_P(LibSSH2Version, DecidesRsaHintsAndStopSignal)
{
    const auto& c = GetParam();
    TLibSSH2Loader loader({c.Library}, "/opt/orvanel");
    std::string error;
    ASSERT_TRUE(loader.Load(error)) << error;
    EXPECT_EQ(LibSSH2HasRsaSha2(loader.Api()), c.RsaSha2);
    EXPECT_EQ(loader.Api().libssh2_channel_signal_ex != nullptr, c.Signal);
    // No real channel exists; the address of a local only gives a non-null pointer to pass.
    auto* channel = reinterpret_cast<LIBSSH2_CHANNEL*>(&error);
    // Without the signal entry the helper returns LIBSSH2_ERROR_METHOD_NOT_SUPPORTED.
    EXPECT_EQ(LibSSH2SignalChannel(loader.Api(), channel, "TERM"), c.Signal ? 0 : LIBSSH2_ERROR_METHOD_NOT_SUPPORTED);
    if (c.Signal) {
        // The library itself got the signal's name.
        void* handle = ::dlopen(c.Library, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto lastSignal = reinterpret_cast<const char* (*)()>(::dlsym(handle, "fake_last_signal"));
        ASSERT_NE(lastSignal, nullptr);
        EXPECT_STREQ(lastSignal(), "TERM");
        ::dlclose(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(LibSSH2, LibSSH2Version,
                         ::testing::ValuesIn(std::vector<TVersionCase>{
                             {"Version110", FAKE_SSH2_FULL, false, false},
                             {"Version111", FAKE_SSH2_V111, true, true},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(LibSSH2, WrongArchitectureIsNamed)
{
    TTempFolder dir;
    // A 32-bit ELF header: the loader refuses it for its class.
    std::string elf32("\x7F"
                      "ELF\x01\x01\x01",
                      7);
    // Padding to 64 bytes gives the system loader a whole header to read, so it refuses the file
    // for its class.
    elf32.resize(64, '\0');
    dir.Write("libssh2.so.1", elf32);
    TLibSSH2Loader loader({dir.File("libssh2.so.1")}, dir.Path());
    std::string error;
    EXPECT_FALSE(loader.Load(error));
    EXPECT_EQ(error, "Failed to load the libssh2 native library.\nlibssh2.so.1 does not match the architecture of "
                     "this program (both must be 64-bit).\n(" +
                         dir.File("libssh2.so.1") + ": wrong ELF class: ELFCLASS32)");
}

TEST(LibSSH2, FailureIsKeptForTheProcess)
{
    TTempFolder dir;
    std::string path = dir.File("libssh2.so.1");
    TLibSSH2Loader loader({path}, dir.Path());
    std::string first;
    ASSERT_FALSE(loader.Load(first));
    // Installing the library later takes effect only after a restart.
    std::filesystem::copy_file(FAKE_SSH2_FULL, path);
    std::string second;
    EXPECT_FALSE(loader.Load(second));
    EXPECT_EQ(second, first);
}

// A worker given up on may still be inside the library when its loader goes: the library stays mapped.
TEST(LibSSH2, ALoadedLibraryIsNeverUnloaded)
{
    TTempFolder dir;
    const std::string path = dir.File("libssh2.so.1");
    std::filesystem::copy_file(FAKE_SSH2_FULL, path);
    {
        TLibSSH2Loader loader({path}, dir.Path());
        std::string error;
        ASSERT_TRUE(loader.Load(error)) << error;
    }
    // The loader is gone; RTLD_NOLOAD still finding the library shows it was not unloaded.
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still)
        ::dlclose(still);
}

TEST(LibSSH2, TheRealLibraryBindsEverything)
{
    std::string error = "stale";
    // LoadLibSSH2 and LibSSH2() share one loader for the real library; a second call succeeds too.
    ASSERT_TRUE(LoadLibSSH2(error)) << error;
    EXPECT_EQ(error, "");
    const auto& api = LibSSH2().Api();
    EXPECT_NE(api.libssh2_session_set_timeout, nullptr);
    EXPECT_NE(api.libssh2_channel_get_exit_signal, nullptr);
    EXPECT_NE(api.libssh2_channel_get_exit_status, nullptr);
    EXPECT_TRUE(LoadLibSSH2(error));
}

} // namespace
