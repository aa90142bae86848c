// A fake clock for the tool's waits. Delays wait until the test advances the
// clock, or, in auto mode, the clock jumps ahead at once and the task goes to
// the main queue (for flows whose other answers come from real devices).
// Repeating ticks run only when the test calls tick().
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lanyard/Manager/QMScheduler.h"
#include "platform/dispatch/dispatch.h"

namespace lanyard::testing {

class FakeScheduler : public QMScheduler
{
public:
    explicit FakeScheduler(bool autoAdvance = false)
        : auto_(autoAdvance)
    {
    }

    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        std::lock_guard lock(mutex_);
        delays_.push_back(delay);
        if (auto_) {
            now_ += delay;
            platform::dispatch::mainQueue().async(std::move(task));
            return;
        }
        pending_.push_back({now_ + delay, seq_++, std::move(task)});
    }

    std::unique_ptr<QMRepeating> every(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        auto ticker = std::make_unique<Ticker>();
        ticker->tick = std::move(tick);
        std::lock_guard lock(mutex_);
        period_ = period;
        tickers_.push_back(ticker.get());
        ticker->owner = this;
        ticker->tick(); // the first tick at once
        return ticker;
    }

    // Moves the clock on, running each delay that comes due, in order.
    void advance(std::chrono::milliseconds by)
    {
        const auto end = now_ + by;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                auto next = std::min_element(pending_.begin(), pending_.end(),
                    [](const Pending &a, const Pending &b) { return std::tie(a.due, a.seq) < std::tie(b.due, b.seq); });
                if (next == pending_.end() || next->due > end)
                    break;
                now_ = next->due;
                task = std::move(next->task);
                pending_.erase(next);
            }
            task();
        }
        now_ = end;
    }

    // Runs one tick of every running repeating timer.
    void tick()
    {
        std::vector<Ticker *> running;
        {
            std::lock_guard lock(mutex_);
            running = tickers_;
        }
        for (auto *t : running)
            t->tick();
    }

    std::chrono::milliseconds now() const { return now_; }
    std::vector<std::chrono::milliseconds> delays() const
    {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    std::size_t pendingCount() const
    {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    std::size_t runningTickers() const
    {
        std::lock_guard lock(mutex_);
        return tickers_.size();
    }

private:
    struct Pending
    {
        std::chrono::milliseconds due;
        uint64_t seq;
        std::function<void()> task;
    };
    struct Ticker : QMRepeating
    {
        std::function<void()> tick;
        FakeScheduler *owner = nullptr;
        ~Ticker() override { cancel(); }
        void cancel() override
        {
            if (!owner)
                return;
            std::lock_guard lock(owner->mutex_);
            std::erase(owner->tickers_, this);
            owner = nullptr;
        }
    };

    mutable std::mutex mutex_;
    bool auto_;
    std::chrono::milliseconds now_ {0};
    std::chrono::milliseconds period_ {0};
    uint64_t seq_ = 0;
    std::vector<Pending> pending_;
    std::vector<std::chrono::milliseconds> delays_;
    std::vector<Ticker *> tickers_;
};

} // namespace lanyard::testing
