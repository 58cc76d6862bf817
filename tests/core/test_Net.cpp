/*
 * Tests the socket helpers against their exact messages: NetConnect checks host and port, resolves
 * the name and connects, and every failure names its cause. TLocalPort(true) gives a port with a
 * listener and TLocalPort(false) one with nothing listening. A connected socket comes back
 * blocking and close-on-exec, NetClose resets the handle to InvalidSocket, NetInit may be called
 * repeatedly, and errno values map to fixed texts with a numeric fallback.
 */
#include "core/net/uNet.h"

#include "LocalPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct TBadArgCase
{
    const char* Name;
    std::string Host;
    int32_t Port;
    std::string Error;
};

class NetBadArgs : public ::testing::TestWithParam<TBadArgCase>
{
};

TEST_P(NetBadArgs, FailsWithTheExactText)
{
    const auto& c = GetParam();
    std::string error = "stale";
    TSocket sock = NetConnect(c.Host, c.Port, 1000, error);
    EXPECT_EQ(sock, InvalidSocket);
    EXPECT_EQ(error, c.Error);
}

// Ports outside 1 to 65535 are refused; names under .invalid never resolve, and the host is quoted
// byte for byte, non-ASCII bytes included.
INSTANTIATE_TEST_SUITE_P(
    Net, NetBadArgs,
    ::testing::ValuesIn(std::vector<TBadArgCase>{
        {"EmptyHost", "", 22, "The host address is empty"},
        {"PortZero", "127.0.0.1", 0, "Invalid port number: 0"},
        {"PortNegative", "127.0.0.1", -5, "Invalid port number: -5"},
        {"PortTooHigh", "127.0.0.1", 65536, "Invalid port number: 65536"},
        {"Unresolvable", "no-such-host.invalid", 22, "Cannot resolve host \"no-such-host.invalid\""},
        {"UnresolvableKeepsBytes", "bad host\xC3\xA9.invalid", 22, "Cannot resolve host \"bad host\xC3\xA9.invalid\""},
    }),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(Net, RefusedConnectionNamesTheCause)
{
    TLocalPort closed(false);
    std::string error;
    TSocket sock = NetConnect("127.0.0.1", closed.Port(), 2000, error);
    EXPECT_EQ(sock, InvalidSocket);
    // The text joins host, port and the mapped errno text for a refused connection.
    EXPECT_EQ(error, "Cannot connect to 127.0.0.1:" + std::to_string(closed.Port()) +
                         ": Connection refused (nothing is listening)");
}

TEST(Net, ConnectedSocketIsBlockingAndCloseOnExec)
{
    TLocalPort listener(true);
    std::string error = "stale";
    TSocket sock = NetConnect("127.0.0.1", listener.Port(), 2000, error);
    ASSERT_TRUE(NetSocketValid(sock)) << error;
    EXPECT_EQ(error, "");
    int fd = static_cast<int>(sock);
    // The socket must be left blocking, and close-on-exec so programs started later do not inherit
    // it.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    NetClose(sock);
    EXPECT_EQ(sock, InvalidSocket);
    // NetClose takes the handle by reference and resets it; fcntl failing on the old number shows
    // the descriptor was really closed.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(Net, LocalhostTriesEveryAddressWithinOneBudget)
{
    // "localhost" resolves to ::1 and 127.0.0.1 here; only the IPv4 listener exists, so whichever comes first,
    // the connect ends on 127.0.0.1.
    TLocalPort listener(true);
    std::string error;
    TSocket sock = NetConnect("localhost", listener.Port(), 2000, error);
    ASSERT_TRUE(NetSocketValid(sock)) << error;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(::getpeername(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&peer), &len), 0);
    // getpeername reports the address actually reached.
    EXPECT_EQ(peer.ss_family, AF_INET);
    NetClose(sock);
}

TEST(Net, CloseLeavesInvalidHandleAlone)
{
    TSocket sock = InvalidSocket;
    NetClose(sock);
    EXPECT_EQ(sock, InvalidSocket);
    EXPECT_FALSE(NetSocketValid(InvalidSocket));
    // Only InvalidSocket counts as invalid; descriptor 0 is a valid socket number.
    EXPECT_TRUE(NetSocketValid(0));
}

TEST(Net, InitSucceedsEveryTime)
{
    std::string error = "stale";
    EXPECT_TRUE(NetInit(error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(NetInit(error));
    EXPECT_EQ(error, "");
}

struct TErrnoCase
{
    int Errno;
    const char* Text;
};

class NetErrnoText : public ::testing::TestWithParam<TErrnoCase>
{
};

TEST_P(NetErrnoText, MapsToItsText)
{
    // The explicit code and the current errno must give the same text.
    EXPECT_EQ(NetErrorText(GetParam().Errno), GetParam().Text);
    errno = GetParam().Errno;
    EXPECT_EQ(NetLastErrorText(), GetParam().Text);
}

// Unmapped values, such as EPERM and 0, fall back to "Socket error" followed by the number.
INSTANTIATE_TEST_SUITE_P(Net, NetErrnoText,
                         ::testing::ValuesIn(std::vector<TErrnoCase>{
                             {EAGAIN, "Operation would block"},
                             {EINPROGRESS, "Connection still in progress"},
                             {EADDRINUSE, "Address already in use"},
                             {EADDRNOTAVAIL, "Invalid address"},
                             {ECONNRESET, "Connection reset by peer"},
                             {ETIMEDOUT, "Connection timed out"},
                             {ECONNREFUSED, "Connection refused (nothing is listening)"},
                             {EHOSTUNREACH, "Target host unreachable"},
                             {ENETDOWN, "Network subsystem unavailable"},
                             {EPERM, "Socket error 1"},
                             {0, "Socket error 0"},
                         }));

} // namespace
