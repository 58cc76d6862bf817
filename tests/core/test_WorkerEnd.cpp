// Letting go of worker threads: joined when they end in time, detached (and left to end on their own) when not.
#include "core/base/uWorkerEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using TFlag = std::shared_ptr<std::atomic<bool>>;

// A worker that ends once ARelease is set, and then sets AEnded. It owns both flags, as the rule asks of a worker
// that may be let go: it can outlive the call and the test's locals.
std::thread Worker(const TFlag& AEnded, const TFlag& ARelease)
{
    return std::thread([AEnded, ARelease] {
        while (!*ARelease)
            std::this_thread::yield();
        *AEnded = true;
    });
}

TEST(WorkerEnd, AWorkerThatEndsInTimeIsJoined)
{
    TFlag ended = std::make_shared<std::atomic<bool>>(false);
    TFlag release = std::make_shared<std::atomic<bool>>(false);
    std::thread worker = Worker(ended, release);
    *release = true;
    EXPECT_TRUE(JoinOrLetGo({&worker}, 60000, [&] { return ended->load(); }));
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(*ended);
}

TEST(WorkerEnd, AStuckWorkerIsLetGoAndEndsOnItsOwnLater)
{
    TFlag ended = std::make_shared<std::atomic<bool>>(false);
    TFlag release = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(Worker(ended, release));
    EXPECT_FALSE(JoinOrLetGo({&workers[0], &workers[1]}, 0, [&] { return ended->load(); }));
    for (const auto& w : workers)
        EXPECT_FALSE(w.joinable()) << "a worker let go is detached, so destroying its std::thread is safe";
    *release = true;
    while (!*ended)
        std::this_thread::yield();
}

} // namespace
