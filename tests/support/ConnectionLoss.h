// The ways a connection can end under a running command, as a table the session, job manager, many-servers
// and orvanel-run tests share. Each command prints the process id of the sshd process serving its session
// first, so a test can kill exactly that process, as happens when a server drops one connection.
#pragma once

#include "SshdFixture.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <vector>

struct TConnectionLossCase
{
    const char* Name;
    std::string Command;
    bool StopServer; // stop the whole server instead of killing the one process
};

inline const std::vector<TConnectionLossCase>& ConnectionLossCases()
{
    static const std::vector<TConnectionLossCase> cases{
        {"KilledMidOutput", "echo $PPID; exec seq 1 300000000", false},
        {"KilledWhileSilent", "echo $PPID; exec sleep 8", false},
        {"ServerStopped", "echo $PPID; exec sleep 8", true},
    };
    return cases;
}

// The error every case ends with.
inline constexpr const char* ConnectionLostText =
    "Connection lost: the connection ended before the server reported how the command ended";

// Ends the connection as the case says; AFirstLine is the first output line (the serving process's id).
inline void CauseConnectionLoss(TSshdServer& AServer, const TConnectionLossCase& ACase, const std::string& AFirstLine)
{
    if (ACase.StopServer) {
        AServer.Stop();
        return;
    }
    const pid_t pid = static_cast<pid_t>(std::atol(AFirstLine.c_str()));
    if (pid > 1)
        ::kill(pid, SIGKILL);
}

inline std::string ConnectionLossName(const TConnectionLossCase& ACase)
{
    return ACase.Name;
}
