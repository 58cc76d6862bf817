// Reads a socket in large blocks and serves smaller reads from memory. libssh2 asks for at most 16 KiB at a
// time and its banner a byte at a time; a bulk transfer then costs one system call per 128 KiB instead of one
// per 16 KiB.
#pragma once

#include <cstddef>
#include <memory>
#include <sys/types.h>

class TRecvBuffer
{
public:
    static constexpr size_t Capacity = 128 * 1024;

    // Up to ALength bytes of ASocket into ABuffer: what is held first, else one recv(2) of a block. The
    // result is recv's, with -errno for an error; ARefilled tells whether the socket was read.
    ssize_t Read(int ASocket, void* ABuffer, size_t ALength, int AFlags, bool& ARefilled);
    // Forgets held bytes: the socket they came from is gone.
    void Reset() { FBegin = FEnd = 0; }
    size_t Held() const { return FEnd - FBegin; }

private:
    // Allocated on first use and left uninitialised, so a session that reads little keeps few pages.
    std::unique_ptr<char[]> FData;
    size_t FBegin = 0;
    size_t FEnd = 0;
};
