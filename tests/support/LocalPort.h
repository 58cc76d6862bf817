// A TCP port on 127.0.0.1 that the test holds: listening (connects succeed and then nothing is said) or only
// bound (connects are refused).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TLocalPort
{
public:
    explicit TLocalPort(bool AListen)
    {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        if (AListen)
            ::listen(FFd, 4);
    }
    ~TLocalPort() { ::close(FFd); }
    TLocalPort(const TLocalPort&) = delete;
    TLocalPort& operator=(const TLocalPort&) = delete;
    int Port() const { return FPort; }

private:
    int FFd = -1;
    int FPort = 0;
};
