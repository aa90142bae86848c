// Waits of the Wi-Fi tool's pages, behind an interface so that a test can
// run them on a fake clock: one-shot delays and repeating ticks, both run on
// the main queue. Nothing here blocks the caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lanyard {

class QMRepeating
{
public:
    virtual ~QMRepeating() = default;
    // No tick starts after this returns; also done on destruction.
    virtual void cancel() = 0;
};

class QMScheduler
{
public:
    virtual ~QMScheduler() = default;
    // Runs the task on the main queue once the delay has passed.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs tick on the main queue every period, the first time at once.
    virtual std::unique_ptr<QMRepeating> every(std::chrono::milliseconds period, std::function<void()> tick) = 0;

    // platform/dispatch timers on the main queue.
    static std::shared_ptr<QMScheduler> mainQueue();
};

} // namespace lanyard
