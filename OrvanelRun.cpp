// orvanel-run: the command-line companion that runs one command on many servers.
#include "core/fleet/uFleetCli.h"
#include "core/shell/uAskpass.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> GInterrupted{false};

extern "C" void OnInterrupt(int)
{
    GInterrupted.store(true);
}

} // namespace

int main(int argc, char** argv)
{
    // Started by ssh as its SSH_ASKPASS program for a shell this program opened: answer the one prompt and end.
    if (const char* socket = std::getenv(AskpassSocketEnv))
        return AskpassMain(argc > 1 ? argv[1] : "", socket);
    // A closed output pipe (orvanel-run ... | head) or a connection shut down under libssh2 must be an error
    // to handle, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // A closed terminal ends an open shell the same way: ssh is asked to end and its temporary files go.
    std::signal(SIGHUP, OnInterrupt);
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::error_code ignored;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    return FleetCliMain(args, std::cout, std::cerr, GInterrupted, self, ::isatty(STDOUT_FILENO) == 1);
}
