/*
 * Serves one SSH session's allocations, giving requests between MinPooledBytes and BlockBytes a
 * whole block of BlockBytes and sending every other size straight to malloc. Blocks come back
 * through Free onto an idle list that Alloc takes from first, capped at MaxIdleBlocks, and FBlocks
 * tells pool blocks from plain heap memory so Free and Realloc treat each right.
 */
#include "core/ssh/uPacketPool.h"

#include <cstdlib>
#include <cstring>

TPacketPool::~TPacketPool()
{
    // Blocks still in use belong to a session freed without returning them; they are released too.
    for (void* block : FBlocks)
        std::free(block);
}

void* TPacketPool::Alloc(size_t ABytes)
{
    // Example: 100 bytes or 50000 bytes go to malloc; 20000 bytes get a pool block.
    if (ABytes < MinPooledBytes || ABytes > BlockBytes)
        return std::malloc(ABytes);
    if (!FIdle.empty()) {
        void* block = FIdle.back();
        FIdle.pop_back();
        return block;
    }
    void* block = std::malloc(BlockBytes);
    if (block)
        FBlocks.insert(block);
    return block;
}

void TPacketPool::Free(void* APtr)
{
    if (!APtr)
        return;
    // Not a pool block: memory from plain malloc or realloc.
    if (FBlocks.count(APtr) == 0) {
        std::free(APtr);
        return;
    }
    if (FIdle.size() < MaxIdleBlocks) {
        FIdle.push_back(APtr);
        return;
    }
    FBlocks.erase(APtr);
    std::free(APtr);
}

void* TPacketPool::Realloc(void* APtr, size_t ABytes)
{
    if (!APtr)
        return Alloc(ABytes);
    if (FBlocks.count(APtr) == 0)
        return std::realloc(APtr, ABytes);
    // The block holds BlockBytes whatever was asked, so any size up to that fits in place.
    if (ABytes <= BlockBytes)
        return APtr;
    void* grown = std::malloc(ABytes);
    if (!grown)
        return nullptr;
    // The size first asked for is not kept, so the whole block is copied.
    std::memcpy(grown, APtr, BlockBytes);
    Free(APtr);
    return grown;
}

void TPacketPool::ReleaseIdle()
{
    for (void* block : FIdle) {
        FBlocks.erase(block);
        std::free(block);
    }
    FIdle.clear();
}
