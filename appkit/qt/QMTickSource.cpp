#include "appkit/qt/QMTickSource.h"

#include "platform/dispatch/dispatch.h"

namespace qm {

namespace {

class DispatchTicker final : public QMTicker
{
public:
    DispatchTicker(std::chrono::nanoseconds period, std::function<void()> tick)
        : timer_(platform::dispatch::makeSerialQueue("com.qm.tick"), period, std::move(tick))
    {
    }
    ~DispatchTicker() override { timer_.cancel(); }
    void cancel() override { timer_.cancel(); }

private:
    platform::dispatch::Timer timer_;
};

class DispatchTickSource final : public QMTickSource
{
public:
    std::unique_ptr<QMTicker> startRepeating(std::chrono::nanoseconds period, std::function<void()> tick) override
    {
        return std::make_unique<DispatchTicker>(period, std::move(tick));
    }
};

} // namespace

std::shared_ptr<QMTickSource> QMTickSource::system()
{
    static const auto source = std::make_shared<DispatchTickSource>();
    return source;
}

} // namespace qm
