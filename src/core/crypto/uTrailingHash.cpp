#include "core/crypto/uTrailingHash.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Small enough that a thread starved by busier ones still ends its piece soon after Stop asks.
constexpr size_t PieceBytes = 64 * 1024;

// Puts the calling thread behind every other: the idle policy where Linux has it, else the lowest niceness.
void RunOnlyWhenIdle()
{
    sched_param param{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) != 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
}

} // namespace

TTrailingHash::TTrailingHash(int AFd) : FFd(AFd), FThread([this] { Run(); }) {}

TTrailingHash::~TTrailingHash()
{
    Stop();
}

void TTrailingHash::Written(uint64_t AEnd)
{
    FWritten.store(AEnd);
    Wake();
}

std::string TTrailingHash::Finish(uint64_t AEnd)
{
    Stop();
    if (FFailed || !HashUpTo(AEnd, false))
        return "";
    return FHash.HexDigest();
}

void TTrailingHash::Stop()
{
    if (!FThread.joinable())
        return;
    FQuit.store(true);
    Wake();
    FThread.join();
}

void TTrailingHash::Wake()
{
    // Both sides store, then load the other's flag (sequentially consistent): either the thread sees the news
    // before it sleeps, or this sees it sleeping and wakes it.
    if (!FSleeping.load())
        return;
    std::lock_guard<std::mutex> guard(FLock);
    FWake.notify_one();
}

void TTrailingHash::Run()
{
    RunOnlyWhenIdle();
    for (;;) {
        if (FQuit.load())
            return;
        if (const uint64_t written = FWritten.load(); written > FDone) {
            if (!HashUpTo(written, true)) {
                FFailed = true;
                return;
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(FLock);
        FSleeping.store(true);
        FWake.wait(lock, [this] { return FQuit.load() || FWritten.load() > FDone; });
        FSleeping.store(false);
    }
}

bool TTrailingHash::HashUpTo(uint64_t AEnd, bool AYield)
{
    std::vector<char> piece(PieceBytes);
    while (FDone < AEnd) {
        if (AYield && FQuit.load())
            return true;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), AEnd - FDone));
        const ssize_t n = ::pread(FFd, piece.data(), want, static_cast<off_t>(FDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        FHash.Update(std::string_view(piece.data(), static_cast<size_t>(n)));
        FDone += static_cast<uint64_t>(n);
    }
    return FHash.Ok();
}
