/*
 * Serves small socket reads out of one large held block, refilled by a single recv when it runs
 * dry. RecvRetrying retries reads broken by a signal and turns errors into negated errno values,
 * and Read keeps the unread bytes between FBegin and FEnd.
 */
#include "core/ssh/uRecvBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

ssize_t RecvRetrying(int ASocket, void* ABuffer, size_t ALength, int AFlags)
{
    ssize_t rc;
    do
        rc = ::recv(ASocket, ABuffer, ALength, AFlags);
    while (rc < 0 && errno == EINTR);
    // The error travels as -errno in the result, so callers need not read errno after other calls.
    return rc < 0 ? -errno : rc;
}

} // namespace

ssize_t TRecvBuffer::Read(int ASocket, void* ABuffer, size_t ALength, int AFlags, bool& ARefilled)
{
    ARefilled = false;
    if (ALength == 0)
        return 0;
    if (FBegin == FEnd) {
        ARefilled = true;
        // A read as large as the block gains nothing from a detour through it.
        if (ALength >= Capacity)
            return RecvRetrying(ASocket, ABuffer, ALength, AFlags);
        if (!FData)
            FData.reset(new char[Capacity]);
        ssize_t rc = RecvRetrying(ASocket, FData.get(), Capacity, AFlags);
        // On an error or a closed connection nothing is held, so the next call goes to the socket
        // again.
        if (rc <= 0)
            return rc;
        FBegin = 0;
        FEnd = static_cast<size_t>(rc);
    }
    // Example: with 100000 bytes held and 16384 asked for, 16384 are copied and the rest stay.
    size_t n = std::min(ALength, FEnd - FBegin);
    std::memcpy(ABuffer, FData.get() + FBegin, n);
    FBegin += n;
    return static_cast<ssize_t>(n);
}
