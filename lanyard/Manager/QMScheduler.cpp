#include "lanyard/Manager/QMScheduler.h"

#include "platform/dispatch/dispatch.h"

namespace lanyard {

namespace {

class TimerTicks : public QMRepeating
{
public:
    TimerTicks(std::chrono::milliseconds period, std::function<void()> tick)
        : timer_(platform::dispatch::mainQueue(), period, std::move(tick))
    {
    }
    void cancel() override { timer_.cancel(); }

private:
    platform::dispatch::Timer timer_;
};

class MainQueueScheduler : public QMScheduler
{
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        platform::dispatch::after(delay, platform::dispatch::mainQueue(), std::move(task));
    }
    std::unique_ptr<QMRepeating> every(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        return std::make_unique<TimerTicks>(period, std::move(tick));
    }
};

} // namespace

std::shared_ptr<QMScheduler> QMScheduler::mainQueue()
{
    static auto scheduler = std::make_shared<MainQueueScheduler>();
    return scheduler;
}

} // namespace lanyard
