#include "core/profile/uIds.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <sys/random.h>

namespace {

constexpr const char* HexDigits = "0123456789ABCDEF";
// Changing these bytes makes saved passwords unreadable: settings files are only portable between builds sharing it.
constexpr uint8_t ObfKey[8] = {0x5A, 0x17, 0xC0, 0xDE, 0x3B, 0x91, 0x6E, 0x24};

int HexValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

} // namespace

std::string NewId()
{
    // Random bytes are fetched from the kernel a block at a time: loading a large file creates thousands of ids.
    thread_local uint8_t pool[4096];
    thread_local size_t used = sizeof pool;
    thread_local unsigned generation = 0;
    // A forked child starts with a copy of the pool: it must not hand out its parent's next ids.
    static std::atomic<unsigned> forks{0};
    static const bool watched = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }) == 0;
    (void)watched;
    if (generation != forks.load(std::memory_order_relaxed)) {
        generation = forks.load(std::memory_order_relaxed);
        used = sizeof pool;
    }
    if (used == sizeof pool) {
        size_t got = 0;
        while (got < sizeof pool) {
            ssize_t n = ::getrandom(pool + got, sizeof pool - got, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error(std::string("Cannot get random bytes: ") + std::strerror(errno));
            }
            got += static_cast<size_t>(n);
        }
        used = 0;
    }
    uint8_t* b = pool + used;
    used += 16;
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string id;
    id.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += HexDigits[b[i] >> 4];
        id += HexDigits[b[i] & 0x0F];
    }
    return id;
}

std::string Obfuscate(const std::string& S)
{
    std::string out;
    out.reserve(S.size() * 2);
    for (size_t i = 0; i < S.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(S[i]) ^ ObfKey[i % 8]);
        out += HexDigits[b / 16];
        out += HexDigits[b % 16];
    }
    return out;
}

bool Deobfuscate(const std::string& S, std::string& AOut)
{
    AOut.clear();
    if (S.size() % 2 != 0)
        return false;
    AOut.reserve(S.size() / 2);
    for (size_t i = 0; i < S.size() / 2; ++i) {
        const int hi = HexValue(S[2 * i]);
        const int lo = HexValue(S[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            AOut.clear();
            return false;
        }
        AOut += static_cast<char>(static_cast<uint8_t>((hi * 16 + lo) ^ ObfKey[i % 8]));
    }
    return true;
}

std::string Deobfuscate(const std::string& S)
{
    std::string out;
    (void)Deobfuscate(S, out);
    return out;
}
