// The SHA-256 of a file that another thread is still writing, read back behind the writer on a thread that runs
// only when the processor has nothing else to do: a fetch over a fast link hashes its copy in the pauses of the
// transfer instead of taking processor time from it.
#pragma once

#include "core/crypto/uSha256Stream.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class TTrailingHash
{
public:
    // AFd: the file being written from offset 0; it must stay open until Finish returns or this is gone.
    explicit TTrailingHash(int AFd);
    ~TTrailingHash();
    TTrailingHash(const TTrailingHash&) = delete;
    TTrailingHash& operator=(const TTrailingHash&) = delete;

    // The first AEnd bytes of the file are written.
    void Written(uint64_t AEnd);
    // Hashes what the thread has not reached yet, on the caller's thread at its own priority, and gives the
    // digest of the first AEnd bytes ("" when the file could not be read back).
    std::string Finish(uint64_t AEnd);

private:
    void Run();
    void Stop();
    // Hashes bytes [FDone, AEnd) in pieces; false when reading failed. With AYield, between pieces it gives way
    // as soon as Stop asks.
    bool HashUpTo(uint64_t AEnd, bool AYield);

    int FFd;
    TSha256Stream FHash;
    // No lock is shared with the thread: one it held while the scheduler left it waiting would stall the writer.
    std::atomic<uint64_t> FWritten{0};
    std::atomic<bool> FQuit{false};
    // Changes with every Written and Stop, so that the thread wakes.
    std::atomic<uint32_t> FSignal{0};
    // Only the thread touches these until Stop has joined it.
    uint64_t FDone = 0;
    bool FFailed = false;
    // Last: it starts once the rest is in place.
    std::thread FThread;
};
