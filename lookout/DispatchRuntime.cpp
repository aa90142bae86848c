#include "lookout/LookoutServices.h"
#include "platform/dispatch/dispatch.h"

namespace lookout {

namespace {

namespace dispatch = platform::dispatch;

class DispatchQueue : public PollQueue
{
public:
    explicit DispatchQueue(const std::string &label)
        : queue_(dispatch::makeSerialQueue(label))
    {
    }
    void async(Task task) override { queue_.async(std::move(task)); }
    void after(Millis delay, Task task) override { dispatch::after(delay, queue_, std::move(task)); }

private:
    dispatch::Queue queue_;
};

class DispatchRuntime : public PollRuntime
{
public:
    Millis now() override { return std::chrono::duration_cast<Millis>(std::chrono::nanoseconds(dispatch::nowNanos())); }
    std::shared_ptr<PollQueue> makeSerialQueue(const std::string &label) override
    {
        return std::make_shared<DispatchQueue>(label);
    }
    void afterOnMain(Millis delay, Task task) override
    {
        dispatch::after(delay, dispatch::mainQueue(), std::move(task));
    }
};

} // namespace

std::shared_ptr<PollRuntime> dispatchRuntime() { return std::make_shared<DispatchRuntime>(); }

} // namespace lookout
