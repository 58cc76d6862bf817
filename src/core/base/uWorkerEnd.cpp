#include "core/base/uWorkerEnd.h"

#include "core/base/uClock.h"

#include <chrono>

namespace {

// Short enough that a window closing after its worker ended does not feel it.
constexpr int64_t PollMs = 5;

} // namespace

bool JoinOrLetGo(const std::vector<std::thread*>& AWorkers, int64_t AWaitMs, const std::function<bool()>& AEnded)
{
    const int64_t deadline = MonotonicMs() + AWaitMs;
    bool ended = AEnded();
    while (!ended && MonotonicMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
        ended = AEnded();
    }
    for (std::thread* worker : AWorkers)
        if (worker->joinable())
            ended ? worker->join() : worker->detach();
    return ended;
}
