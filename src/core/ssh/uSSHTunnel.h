// The pump of a jump host's tunnel: bytes carried both ways between a forwarded libssh2 channel and the local end
// of a socket pair, on which the next session runs its own SSH connection.
#pragma once

#include <atomic>

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

// Carries bytes until the far side or the local end closes, or AStop is set (true), or the session's own
// connection fails (false; the session's last error names the cause). The session must be in non-blocking mode;
// the pump waits on ASock (the session's socket), ALocal and AWakeFd (readable once a stop is asked for; -1: none).
[[nodiscard]] bool PumpTunnel(_LIBSSH2_SESSION* ASession, _LIBSSH2_CHANNEL* AChannel, int ALocal, int ASock,
                              int AWakeFd, const std::atomic<bool>& AStop);
