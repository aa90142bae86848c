// Monotonic milliseconds and wrap-safe time-out arithmetic.
#pragma once

#include <cstdint>
#include <ctime>

namespace qmclock {

inline uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

inline uint64_t NowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

constexpr uint32_t kForever = 0xFFFFFFFFu;

// timeout + extra without wrapping: saturates at kForever.
constexpr uint32_t AddSaturated(uint32_t timeout, uint32_t extra)
{
    uint64_t sum = static_cast<uint64_t>(timeout) + extra;
    return sum >= kForever ? kForever : static_cast<uint32_t>(sum);
}

}  // namespace qmclock
