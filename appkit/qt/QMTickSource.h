// Repeating ticks on a background thread, behind an interface so that the
// animations can run on a fake clock in tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

class QMTicker
{
public:
    virtual ~QMTicker() = default;
    // After cancel() returns the tick will not start again and is not running
    // (unless cancel() is called from the tick itself). Also done on destruction.
    virtual void cancel() = 0;
};

class QMTickSource
{
public:
    virtual ~QMTickSource() = default;

    // Calls tick every period, the first time at once, never two at a time,
    // until the ticker is cancelled.
    virtual std::unique_ptr<QMTicker> startRepeating(std::chrono::nanoseconds period, std::function<void()> tick) = 0;

    // Ticks from platform/dispatch timers, each on a serial queue of its own.
    static std::shared_ptr<QMTickSource> system();
};

} // namespace qm
