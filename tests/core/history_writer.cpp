// A program of its own that writes runs into a history file and ends, as orvanel-run does: the tests start
// several at once beside a process that keeps its own connections open.
// Usage: history_writer FILE PROFILE COUNT
#include "core/history/uHistory.h"

#include "HistoryRuns.h"

#include <cstdio>
#include <string>

int main(int AArgc, char** AArgv)
{
    if (AArgc != 4)
        return 2;
    THistoryDb db(AArgv[1]);
    const int count = std::stoi(AArgv[3]);
    std::string error;
    for (int i = 0; i < count; ++i) {
        THistoryRun run = MakeRun(AArgv[2], "h", "cli-run", "cli output\n", 0, HistoryNowMs());
        if (!db.Add(run, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
