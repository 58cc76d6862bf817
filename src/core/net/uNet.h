// TCP connect for the SSH session: name resolution, one shared time budget over every resolved address.
#pragma once

#include <cstdint>
#include <string>

using TSocket = int64_t;
inline constexpr TSocket InvalidSocket = -1;

// Prepares the socket layer once per process. POSIX sockets need no start-up, so this always succeeds.
[[nodiscard]] bool NetInit(std::string& AError);

// Connects to AHost:APort, trying each resolved address in turn within ATimeoutMs in total (0 or less means
// 1 ms). Returns a blocking, close-on-exec socket, or InvalidSocket with the reason in AError. AWakeFd, when
// valid, is a descriptor (an eventfd) that another thread makes readable to give up the connect at once.
[[nodiscard]] TSocket NetConnect(const std::string& AHost, int32_t APort, int32_t ATimeoutMs, std::string& AError,
                                 int AWakeFd = -1);

// Closes a valid socket and sets the variable to InvalidSocket; an invalid handle is left alone.
void NetClose(TSocket& ASock);

inline bool NetSocketValid(TSocket ASock)
{
    return ASock >= 0;
}

// Text for the calling thread's last socket error (errno).
std::string NetLastErrorText();
// Text for one errno value: the known connect conditions by name, any other as "Socket error %d".
std::string NetErrorText(int AErrno);
