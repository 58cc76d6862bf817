// Keeps the packet-sized blocks one SSH session frees for its next packets. libssh2 allocates a fresh buffer
// for every packet it receives and frees it once read; in a fast stream those blocks pile up and drain again,
// and the allocator hands the drained memory back to the system each time, so every new packet landed on
// pages that had to be faulted in afresh.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

class TPacketPool
{
public:
    // Requests of this size range get a block of BlockBytes, enough for libssh2's largest packet (40000).
    static constexpr size_t MinPooledBytes = 4096;
    static constexpr size_t BlockBytes = 40 * 1024;
    // Free blocks kept at most; more are returned to the allocator.
    static constexpr size_t MaxIdleBlocks = 64;

    TPacketPool() = default;
    TPacketPool(const TPacketPool&) = delete;
    TPacketPool& operator=(const TPacketPool&) = delete;
    ~TPacketPool();

    // malloc, free and realloc for one libssh2 session. Free also takes memory that came from malloc, as
    // libssh2 frees answers its callers allocated.
    void* Alloc(size_t ABytes);
    void Free(void* APtr);
    void* Realloc(void* APtr, size_t ABytes);
    // Returns the idle blocks to the allocator, as when the stream they served has ended.
    void ReleaseIdle();
    size_t IdleBlocks() const { return FIdle.size(); }

private:
    std::vector<void*> FIdle;
    // Every block of the pool, idle or in use: Free tells them from other memory by this.
    std::unordered_set<void*> FBlocks;
};
