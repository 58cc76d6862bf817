/*
 * Tests TRecvBuffer, which serves reads from a nonblocking socket out of a held buffer, and
 * TPacketPool, which keeps freed packet-sized blocks for reuse. The RecvBufferTest fixture sends
 * bytes into one end of a Unix socket pair and reads them from the other through FBuffer. It also
 * counts how many reads actually reached the socket. The pool tests check which sizes are pooled,
 * the cap on idle blocks, and that Realloc keeps content whether memory comes from the pool or
 * not.
 */
#include "core/ssh/uPacketPool.h"
#include "core/ssh/uRecvBuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- The receive buffer in front of libssh2's socket reads

class RecvBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nonblocking, so a read with nothing waiting returns -EAGAIN instead of hanging the test.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, FPair), 0);
        // Room for the test's writes in one go.
        int size = 1 << 20;
        ::setsockopt(FPair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(FPair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    void TearDown() override
    {
        ::close(FPair[0]);
        // The end-of-stream test closes this end early and sets it to -1.
        if (FPair[1] >= 0)
            ::close(FPair[1]);
    }
    void Send(const std::string& ABytes)
    {
        size_t at = 0;
        // send may take fewer bytes than offered, so the loop resumes from where the last write
        // stopped.
        while (at < ABytes.size()) {
            ssize_t n = ::send(FPair[1], ABytes.data() + at, ABytes.size() - at, 0);
            ASSERT_GT(n, 0) << std::strerror(errno);
            at += static_cast<size_t>(n);
        }
    }
    // Reads until AWanted bytes came, in reads of ALength, counting how many reached the socket.
    std::string ReadAll(size_t AWanted, size_t ALength, int& ASocketReads)
    {
        std::string got;
        std::vector<char> buffer(ALength);
        while (got.size() < AWanted) {
            bool refilled = false;
            // refilled is true only when this call went to the socket, which lets the tests count
            // socket reads apart from reads served from held bytes.
            ssize_t n = FBuffer.Read(FPair[0], buffer.data(), buffer.size(), 0, refilled);
            // All bytes were sent beforehand, so -EAGAIN or 0 here means bytes went missing;
            // breaking out keeps the loop from spinning.
            if (n <= 0) {
                ADD_FAILURE() << "read gave " << n << " after " << got.size() << " bytes";
                break;
            }
            ASocketReads += refilled ? 1 : 0;
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        return got;
    }

    int FPair[2] = {-1, -1};
    TRecvBuffer FBuffer;
};

std::string Pattern(size_t ABytes)
{
    std::string bytes(ABytes, '\0');
    for (size_t i = 0; i < ABytes; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST_F(RecvBufferTest, SmallReadsGetEveryByteInOrderFromFewSocketReads)
{
    // A banner read a byte at a time, then packet-sized reads, as libssh2 does.
    const std::string sent = Pattern(200 * 1024);
    Send(sent);
    int socketReads = 0;
    // The first 64 bytes are read one at a time; the rest use 16 KiB reads.
    std::string got = ReadAll(64, 1, socketReads);
    got += ReadAll(sent.size() - got.size(), 16 * 1024, socketReads);
    EXPECT_EQ(got, sent);
    EXPECT_LE(socketReads, 3) << "200 KiB should take two or three reads of the socket";
    EXPECT_EQ(FBuffer.Held(), 0u);
}

TEST_F(RecvBufferTest, ReadAsLargeAsTheBufferGoesStraightToTheSocket)
{
    const std::string sent = Pattern(1000);
    Send(sent);
    int socketReads = 0;
    EXPECT_EQ(ReadAll(sent.size(), TRecvBuffer::Capacity, socketReads), sent);
    EXPECT_EQ(FBuffer.Held(), 0u);
}

TEST_F(RecvBufferTest, NothingToReadAndEndOfStream)
{
    char byte = 0;
    bool refilled = false;
    // Nothing has been sent yet, so the call tries the socket (refilled) and gets -EAGAIN.
    EXPECT_EQ(FBuffer.Read(FPair[0], &byte, 1, 0, refilled), -EAGAIN);
    EXPECT_TRUE(refilled);
    Send("xy");
    ::close(FPair[1]);
    FPair[1] = -1;
    // This read pulls both bytes from the socket and holds the 'y'.
    EXPECT_EQ(FBuffer.Read(FPair[0], &byte, 1, 0, refilled), 1);
    EXPECT_EQ(byte, 'x');
    // What was held comes out before the end of the stream shows.
    EXPECT_EQ(FBuffer.Read(FPair[0], &byte, 1, 0, refilled), 1);
    EXPECT_FALSE(refilled);
    EXPECT_EQ(byte, 'y');
    // Only after the held byte is used up does end of stream show, as 0.
    EXPECT_EQ(FBuffer.Read(FPair[0], &byte, 1, 0, refilled), 0);
}

TEST_F(RecvBufferTest, ResetForgetsWhatCameFromAnEarlierSocket)
{
    Send("abcdef");
    char byte = 0;
    bool refilled = false;
    ASSERT_EQ(FBuffer.Read(FPair[0], &byte, 1, 0, refilled), 1);
    // Reset drops the held "bcdef", so the next read finds the socket empty.
    FBuffer.Reset();
    EXPECT_EQ(FBuffer.Read(FPair[0], &byte, 1, 0, refilled), -EAGAIN);
}

// ---- Packet memory for one session

TEST(PacketPool, FreedPacketBlocksAreHandedOutAgain)
{
    TPacketPool pool;
    void* first = pool.Alloc(32 * 1024);
    ASSERT_NE(first, nullptr);
    // Writing a full BlockBytes checks that a pooled request gets a whole block, not only the 32
    // KiB asked for.
    std::memset(first, 'a', TPacketPool::BlockBytes);
    pool.Free(first);
    EXPECT_EQ(pool.IdleBlocks(), 1u);
    EXPECT_EQ(pool.Alloc(20000), first) << "any request of the packet range takes the idle block";
    EXPECT_EQ(pool.IdleBlocks(), 0u);
    pool.Free(first);
    // ReleaseIdle returns idle blocks to the allocator.
    pool.ReleaseIdle();
    EXPECT_EQ(pool.IdleBlocks(), 0u);
}

TEST(PacketPool, OtherSizesAndForeignMemoryGoToTheAllocator)
{
    TPacketPool pool;
    // The sizes are below MinPooledBytes or past BlockBytes, so freeing them leaves no idle block.
    for (size_t bytes : {size_t(48), TPacketPool::MinPooledBytes - 1, TPacketPool::BlockBytes + 1}) {
        void* p = pool.Alloc(bytes);
        ASSERT_NE(p, nullptr);
        std::memset(p, 'b', bytes);
        pool.Free(p);
        EXPECT_EQ(pool.IdleBlocks(), 0u) << bytes;
    }
    // libssh2 frees the answers its caller allocated with malloc through the same function.
    pool.Free(std::malloc(10));
    pool.Free(nullptr);
    EXPECT_EQ(pool.IdleBlocks(), 0u);
}

TEST(PacketPool, ReallocKeepsTheContent)
{
    TPacketPool pool;
    auto* p = static_cast<char*>(pool.Alloc(5000));
    std::memset(p, 'c', 5000);
    // Within the block it stays in place; past it the content moves and the block goes idle.
    EXPECT_EQ(pool.Realloc(p, 30000), p);
    std::memset(p + 5000, 'd', 25000);
    // Growing past BlockBytes moves the content out of the block and leaves the block idle.
    auto* grown = static_cast<char*>(pool.Realloc(p, 100000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 5000), std::string(5000, 'c'));
    EXPECT_EQ(std::string(grown + 5000, 25000), std::string(25000, 'd'));
    EXPECT_EQ(pool.IdleBlocks(), 1u);
    // Memory from outside the pool is reallocated as usual.
    auto* small = static_cast<char*>(pool.Realloc(nullptr, 16));
    std::memcpy(small, "0123456789abcdef", 16);
    small = static_cast<char*>(pool.Realloc(small, 64));
    EXPECT_EQ(std::string(small, 16), "0123456789abcdef");
    pool.Free(small);
    pool.Free(grown);
}

TEST(PacketPool, KeepsAtMostItsShareOfIdleBlocks)
{
    TPacketPool pool;
    std::vector<void*> blocks;
    // Ten more blocks than the cap, so ten of the frees must go to the allocator.
    for (size_t i = 0; i < TPacketPool::MaxIdleBlocks + 10; ++i)
        blocks.push_back(pool.Alloc(TPacketPool::BlockBytes));
    for (void* p : blocks)
        pool.Free(p);
    EXPECT_EQ(pool.IdleBlocks(), TPacketPool::MaxIdleBlocks);
}

} // namespace
