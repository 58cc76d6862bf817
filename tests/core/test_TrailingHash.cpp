// The SHA-256 of a file hashed behind its writer: whatever the writer's pieces and however far the background
// thread got, the digest is coreutils' sha256sum of the file.
#include "core/crypto/uTrailingHash.h"

#include "SshdFixture.h"
#include "TempFolder.h"
#include "TransferFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <numeric>
#include <ostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One table row: the byte counts the writer thread writes in order. Their sum is the file size
// handed to Finish.
struct TPiecesCase
{
    const char* Name;
    std::vector<size_t> Pieces;
    // Whether the writer reports each piece; without, the whole file is hashed by Finish.
    bool Reported;
};

// Lets gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const TPiecesCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class TrailingHashPieces : public ::testing::TestWithParam<TPiecesCase>
{
};

TEST_P(TrailingHashPieces, DigestIsTheWholeFiles)
{
    const TPiecesCase& c = GetParam();
    TTempFolder dir;
    const std::string path = dir.File("copy");
    const size_t total = std::accumulate(c.Pieces.begin(), c.Pieces.end(), size_t{0});
    const std::string data = PatternBytes(total);
    // Opened for reading as well as writing. The hash reads the bytes back through this
    // descriptor, and the write-only case below shows that it cannot otherwise.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string digest;
    {
        TTrailingHash hash(fd);
        // The writer reports the cumulative end offset after each piece. For example, pieces 1 and
        // 65535 report 1, then 65536. The hash works behind these reports while the thread runs.
        std::thread writer([&] {
            size_t at = 0;
            for (size_t piece : c.Pieces) {
                ASSERT_EQ(::write(fd, data.data() + at, piece), static_cast<ssize_t>(piece));
                at += piece;
                if (c.Reported)
                    hash.Written(at);
            }
        });
        writer.join();
        // Finish is given the total so that whatever the reports did not cover is still hashed;
        // with nothing reported, the whole file is hashed here.
        digest = hash.Finish(total);
    }
    ::close(fd);
    // sha256sum prints the 64 hex digits first and then the file name, so only the prefix is
    // compared.
    EXPECT_EQ(digest, RunCapture("sha256sum " + ShellQuote(path)).substr(0, 64));
}

// The running sums of the third case land on 1, 65536, 131073 and 331073, both on and off
// multiples of 65536. The empty case expects the digest of no bytes at all.
INSTANTIATE_TEST_SUITE_P(TrailingHash, TrailingHashPieces,
                         ::testing::ValuesIn(std::vector<TPiecesCase>{
                             {"Empty", {}, true},
                             {"OneByte", {1}, true},
                             {"PiecesAcrossReadSizes", {1, 65535, 65537, 200000, 3}, true},
                             {"ManyReads", {3u << 20, 1u << 20}, true},
                             {"NothingReported", {70000, 5}, false},
                         }),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(TrailingHash, FileThatCannotBeReadBackGivesNoDigest)
{
    TTempFolder dir;
    const std::string path = dir.File("copy");
    // The file is opened write-only, so it cannot be read back. The digest starts as "unset" so
    // the test shows that Finish overwrote it with the empty string.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string data = PatternBytes(100000);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    std::string digest = "unset";
    {
        TTrailingHash hash(fd);
        hash.Written(data.size());
        digest = hash.Finish(data.size());
    }
    ::close(fd);
    EXPECT_EQ(digest, "");
}

} // namespace
