#include "core/net/uNet.h"

#include "core/base/uClock.h"
#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool SetBlocking(int ASock, bool ABlocking)
{
    int flags = ::fcntl(ASock, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(ASock, F_SETFL, flags) == 0;
}

// 0 = connected at once, 1 = in progress, -1 = failed.
int ConnectInFlight(int ASock, const sockaddr* AAddr, socklen_t ALen)
{
    if (::connect(ASock, AAddr, ALen) == 0)
        return 0;
    return (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) ? 1 : -1;
}

// 0 when the pending connect succeeded. A failed connect leaves its reason in errno, so the final
// message names the real cause (refused, unreachable...) rather than a stale code.
int ConnectStatus(int ASock)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(ASock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

// 1 = writable (connected or failed), 0 = not yet, -1 = poll failed, 2 = the wake descriptor fired.
int WaitForWritable(int ASock, int ATimeoutMs, int AWakeFd)
{
    pollfd pfd[2] = {{ASock, POLLOUT, 0}, {AWakeFd, POLLIN, 0}};
    int rc = ::poll(pfd, AWakeFd >= 0 ? 2 : 1, ATimeoutMs);
    if (rc < 0 && errno == EINTR)
        return 0;
    if (rc > 0 && AWakeFd >= 0 && pfd[1].revents != 0)
        return 2;
    return rc > 0 ? 1 : rc;
}

bool WakeFired(int AWakeFd)
{
    if (AWakeFd < 0)
        return false;
    pollfd pfd{AWakeFd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

struct TAddrInfoFree
{
    void operator()(addrinfo* AInfo) const { ::freeaddrinfo(AInfo); }
};

} // namespace

bool NetInit(std::string& AError)
{
    AError.clear();
    return true;
}

TSocket NetConnect(const std::string& AHost, int32_t APort, int32_t ATimeoutMs, std::string& AError, int AWakeFd)
{
    AError.clear();
    if (!NetInit(AError))
        return InvalidSocket;
    if (AHost.empty()) {
        AError = SNetHostEmpty;
        return InvalidSocket;
    }
    if (APort < 1 || APort > 65535) {
        AError = StrFormat(SNetInvalidPort, APort);
        return InvalidSocket;
    }

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    std::string service = std::to_string(APort);
    if (::getaddrinfo(AHost.c_str(), service.c_str(), &hints, &raw) != 0 || !raw) {
        AError = StrFormat(SNetCannotResolve, AHost.c_str());
        return InvalidSocket;
    }
    std::unique_ptr<addrinfo, TAddrInfoFree> list(raw);

    if (ATimeoutMs <= 0)
        ATimeoutMs = 1;
    const int64_t deadline = MonotonicMs() + ATimeoutMs;

    for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        if (WakeFired(AWakeFd)) {
            AError = StrFormat(SNetConnectStopped, AHost.c_str(), APort);
            return InvalidSocket;
        }
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        TSocket sock = fd;
        SetBlocking(fd, false);
        int started = ConnectInFlight(fd, ai->ai_addr, ai->ai_addrlen);
        if (started == 0) {
            SetBlocking(fd, true);
            return sock;
        }
        bool woken = false;
        if (started == 1) {
            int outcome = 0;
            do {
                int64_t remaining = deadline - MonotonicMs();
                if (remaining <= 0) {
                    errno = ETIMEDOUT;
                    outcome = 0;
                    break;
                }
                outcome = WaitForWritable(fd, static_cast<int>(remaining), AWakeFd);
            } while (outcome == 0);
            woken = outcome == 2;
            if (outcome == 1 && ConnectStatus(fd) == 0) {
                SetBlocking(fd, true);
                return sock;
            }
        }
        int saved = errno;
        NetClose(sock);
        errno = saved;
        if (woken) {
            AError = StrFormat(SNetConnectStopped, AHost.c_str(), APort);
            return InvalidSocket;
        }
    }
    AError = StrFormat(SNetCannotConnect, AHost.c_str(), APort, NetLastErrorText().c_str());
    return InvalidSocket;
}

void NetClose(TSocket& ASock)
{
    if (!NetSocketValid(ASock))
        return;
    ::close(static_cast<int>(ASock));
    ASock = InvalidSocket;
}

std::string NetErrorText(int AErrno)
{
    switch (AErrno) {
    case EWOULDBLOCK:
        return SNetErrWouldBlock;
    case EINPROGRESS:
        return SNetErrInProgress;
    case EADDRINUSE:
        return SNetErrAddrInUse;
    case EADDRNOTAVAIL:
        return SNetErrAddrNotAvail;
    case ECONNRESET:
        return SNetErrConnReset;
    case ETIMEDOUT:
        return SNetErrTimedOut;
    case ECONNREFUSED:
        return SNetErrConnRefused;
    case EHOSTUNREACH:
        return SNetErrHostUnreach;
    case ENETDOWN:
        return SNetErrNetDown;
    default:
        return StrFormat(SNetErrOther, AErrno);
    }
}

std::string NetLastErrorText()
{
    return NetErrorText(errno);
}
