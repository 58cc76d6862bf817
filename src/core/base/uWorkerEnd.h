// How this program lets go of worker threads it asked to stop: the one rule the SSH manager, the many-servers
// runner and the update check share.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// Waits up to AWaitMs for AEnded to say the workers are done, then joins them; workers still running after that
// are detached and true is not returned. A worker that may be let go must own (share) everything it touches, so
// that nothing is freed under it; a caller that cannot wait passes 0.
bool JoinOrLetGo(const std::vector<std::thread*>& AWorkers, int64_t AWaitMs, const std::function<bool()>& AEnded);
