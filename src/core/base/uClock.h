// The one monotonic clock for time-outs and durations: a change of the system time moves neither.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
