// orvanel-run: the command-line companion that runs one command on many servers.
#include "core/fleet/uFleetCli.h"

#include <atomic>
#include <csignal>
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
    // A closed output pipe (orvanel-run ... | head) or a connection shut down under libssh2 must be an error
    // to handle, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    return FleetCliMain(args, std::cout, std::cerr, GInterrupted, ::isatty(STDOUT_FILENO) == 1);
}
