/*
 * Carries bytes between a forwarded libssh2 channel and a local socket in one non-blocking loop,
 * on the caller's thread. Each pass reads the channel into toLocal, sends that to the local
 * socket, reads the local socket into toRemote, and writes that to the channel. A pass that moves
 * nothing polls the session socket, the local socket and the wake descriptor for up to a second. A
 * stop request, a finished side whose queue has drained, or a failed local send return true; a
 * libssh2 read or write error other than EAGAIN returns false.
 */
#include "core/ssh/uSSHTunnel.h"

#include "core/net/uLibSSH2.h"

#include <cerrno>
#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

bool PumpTunnel(LIBSSH2_SESSION* ASession, LIBSSH2_CHANNEL* AChannel, int ALocal, int ASock, int AWakeFd,
                const std::atomic<bool>& AStop)
{
    const auto& api = LibSSH2().Api();
    LIBSSH2_CHANNEL* channel = AChannel;
    const int local = ALocal;
    // One block of the shared buffer; Held below comes to 4 × 32768 = 131072 bytes per direction.
    constexpr size_t BlockBytes = 32768;
    // Bytes held per direction before the pump stops taking more from that side.
    constexpr size_t Held = 4 * BlockBytes;
    std::vector<char> buffer(BlockBytes);
    std::string toLocal, toRemote;
    bool remoteEnded = false, localEnded = false;
    // EINTR counts like EAGAIN, so an interrupted call is simply tried again on the next pass.
    auto wouldBlock = []() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; };
    for (;;) {
        if (AStop.load())
            return true;
        bool moved = false;
        if (!remoteEnded && toLocal.size() < Held) {
            const long n = api.libssh2_channel_read_ex(channel, 0, buffer.data(), buffer.size());
            if (n > 0) {
                toLocal.append(buffer.data(), static_cast<size_t>(n));
                moved = true;
            } else if (n == 0 || n == LIBSSH2_ERROR_CHANNEL_CLOSED) {
                // A read of 0 ends the remote side only when libssh2 reports EOF, or cannot be
                // asked; otherwise it just means no data yet. A closed channel always ends it.
                if (n != 0 || !api.libssh2_channel_eof || api.libssh2_channel_eof(channel) != 0)
                    remoteEnded = true;
            } else if (n != LIBSSH2_ERROR_EAGAIN) {
                return false;
            }
        }
        if (!toLocal.empty()) {
            const ssize_t sent = ::send(local, toLocal.data(), toLocal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                toLocal.erase(0, static_cast<size_t>(sent));
                moved = true;
            } else if (sent < 0 && !wouldBlock())
                return true; // the session on the local end is gone
        }
        // The remote end finishes only once every byte it sent has reached the local socket.
        if (remoteEnded && toLocal.empty())
            return true;
        if (!localEnded && toRemote.size() < Held) {
            const ssize_t got = ::recv(local, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                toRemote.append(buffer.data(), static_cast<size_t>(got));
                moved = true;
            } else if (got == 0 || !wouldBlock())
                localEnded = true;
        }
        if (!toRemote.empty()) {
            const long written = api.libssh2_channel_write_ex(channel, 0, toRemote.data(), toRemote.size());
            if (written > 0) {
                toRemote.erase(0, static_cast<size_t>(written));
                moved = true;
            } else if (written < 0 && written != LIBSSH2_ERROR_EAGAIN) {
                return false;
            }
        }
        if (localEnded && toRemote.empty())
            return true;
        // While data moves the loop goes round again without waiting.
        if (moved)
            continue;
        // With the local side full and nothing to send, the server's bytes wait in the socket: watching them would
        // only spin until the local side drains.
        short remoteEvents = toLocal.size() < Held || !toRemote.empty() ? POLLIN : 0;
        // libssh2 may still have outgoing bytes queued, so the pump also waits for the session
        // socket to become writable.
        if (api.libssh2_session_block_directions &&
            (api.libssh2_session_block_directions(ASession) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0)
            remoteEvents |= POLLOUT;
        short localEvents =
            static_cast<short>((!localEnded && toRemote.size() < Held ? POLLIN : 0) | (toLocal.empty() ? 0 : POLLOUT));
        // poll ignores a negative descriptor, so a side with nothing to wait for is left out;
        // without a wake descriptor only two entries are polled.
        pollfd fds[3] = {{remoteEvents != 0 ? ASock : -1, remoteEvents, 0},
                         {localEvents != 0 ? local : -1, localEvents, 0},
                         {AWakeFd, POLLIN, 0}};
        ::poll(fds, AWakeFd >= 0 ? 3 : 2, 1000);
    }
}
