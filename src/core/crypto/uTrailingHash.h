// The SHA-256 of a file that another thread is still writing, read back behind the writer on a thread that runs
// only when the processor has nothing else to do: a fetch over a fast link hashes its copy in the pauses of the
// transfer instead of taking processor time from it.
#pragma once

#include "core/crypto/uSha256Stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
    // Wakes the thread if it sleeps.
    void Wake();
    // Hashes bytes [FDone, AEnd) in pieces; false when reading failed. With AYield, between pieces it gives way
    // as soon as Stop asks.
    bool HashUpTo(uint64_t AEnd, bool AYield);

    int FFd;
    TSha256Stream FHash;
    // The writer takes the lock only to wake a thread that sleeps: one the scheduler keeps waiting while it holds
    // the lock would hold the writer up.
    std::atomic<uint64_t> FWritten{0};
    std::atomic<bool> FQuit{false};
    std::atomic<bool> FSleeping{false};
    std::mutex FLock;
    std::condition_variable FWake;
    // Only the thread touches these until Stop has joined it.
    uint64_t FDone = 0;
    bool FFailed = false;
    // Last: it starts once the rest is in place.
    std::thread FThread;
};
