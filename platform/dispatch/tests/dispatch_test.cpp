#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
namespace d = platform::dispatch;

namespace {

// Generous bound for "this happens": only a fault makes a wait this long.
constexpr auto kPatience = 10s;

// Tracks how many holders are inside at once.
struct Overlap
{
    std::atomic<int> inside {0};
    std::atomic<int> most {0};
    void enter()
    {
        int now = ++inside;
        int m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) { }
    }
    void leave() { --inside; }
};

TEST(PlatformDispatch, SerialQueueRunsTasksInOrderOneAtATime)
{
    auto q = d::makeSerialQueue("serial");
    constexpr int kPerThread = 200;
    constexpr int kThreads = 4;
    Overlap overlap;
    std::mutex m;
    std::vector<int> order;
    d::Semaphore done;

    // Several producers: each one's tasks must keep their order.
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                q.async([&, t, i] {
                    overlap.enter();
                    EXPECT_TRUE(q.isCurrent());
                    if (i % 50 == 0)
                        std::this_thread::sleep_for(1ms);
                    {
                        std::lock_guard lock(m);
                        order.push_back(t * 1000 + i);
                    }
                    overlap.leave();
                    if (i == kPerThread - 1)
                        done.signal();
                });
            }
        });
    }
    for (auto &p : producers)
        p.join();
    for (int t = 0; t < kThreads; ++t)
        ASSERT_TRUE(done.waitFor(kPatience));

    EXPECT_EQ(overlap.most.load(), 1);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> last(kThreads, -1);
    for (int v : order) {
        int t = v / 1000, i = v % 1000;
        EXPECT_EQ(i, last[t] + 1) << "producer " << t;
        last[t] = i;
    }
    EXPECT_FALSE(q.isCurrent());
}

TEST(PlatformDispatch, SyncWaitsRethrowsAndRefusesItsOwnQueue)
{
    auto q = d::makeSerialQueue("sync");
    int value = 0;
    q.async([&] {
        std::this_thread::sleep_for(20ms);
        value = 1;
    });
    q.sync([&] { value *= 10; });
    EXPECT_EQ(value, 10) << "sync must run after what was queued before it";

    EXPECT_THROW(q.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);

    bool refused = false;
    q.sync([&] {
        try {
            q.sync([] {});
        } catch (const std::logic_error &) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);

    // A throwing task does not stop the queue.
    q.async([] { throw std::runtime_error("reported, not fatal"); });
    q.sync([&] { value = 7; });
    EXPECT_EQ(value, 7);

    d::Queue empty;
    EXPECT_THROW(empty.async([] {}), std::logic_error);
}

TEST(PlatformDispatch, GlobalQueueDoesNotStarveWhenTasksBlock)
{
    auto global = d::globalQueue();
    const int blockers = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) * 2;
    // The blockers hold the semaphores they use: they may still be leaving
    // wait() when the test returns.
    auto release = std::make_shared<d::Semaphore>();
    auto started = std::make_shared<d::Semaphore>();
    for (int i = 0; i < blockers; ++i) {
        global.async([release, started] {
            started->signal();
            release->wait();
        });
    }
    for (int i = 0; i < blockers; ++i)
        ASSERT_TRUE(started->waitFor(kPatience)) << "blocker " << i << " never started";

    auto quick = std::make_shared<d::Semaphore>();
    global.async([quick] { quick->signal(); });
    EXPECT_TRUE(quick->waitFor(kPatience)) << "a short task starved behind blocked ones";

    // A serial queue's task is not held back either.
    auto serial = d::makeSerialQueue("behind-blockers");
    serial.async([quick] { quick->signal(); });
    EXPECT_TRUE(quick->waitFor(kPatience));

    for (int i = 0; i < blockers; ++i)
        release->signal();
}

TEST(PlatformDispatch, RepeatingTimerNeverOverlapsEvenOnTheConcurrentQueue)
{
    Overlap overlap;
    std::atomic<int> runs {0};
    d::Semaphore third;
    // Each run lasts longer than the interval: firings that come due meanwhile are skipped.
    d::Timer timer(d::globalQueue(), 5ms, [&] {
        overlap.enter();
        std::this_thread::sleep_for(25ms);
        overlap.leave();
        if (++runs == 3)
            third.signal();
    });
    ASSERT_TRUE(third.waitFor(kPatience));
    timer.cancel();
    EXPECT_EQ(overlap.most.load(), 1);
    EXPECT_EQ(overlap.inside.load(), 0) << "cancel returned while the handler ran";

    int after = runs.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), after) << "the handler ran after cancel";
    EXPECT_TRUE(timer.isCancelled());
}

TEST(PlatformDispatch, TimerStopsFromInsideItsHandlerAndOnDestruction)
{
    auto q = d::makeSerialQueue("timer");
    std::atomic<int> runs {0};
    d::Semaphore stopped;
    d::Timer *self = nullptr;
    d::Timer selfStopping(q, 1ms, [&] {
        if (++runs == 2) {
            self->cancel(); // must not wait for itself
            stopped.signal();
        }
    });
    self = &selfStopping;
    ASSERT_TRUE(stopped.waitFor(kPatience));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs.load(), 2);

    // A zero interval would spin: it fires once.
    std::atomic<int> once{0};
    d::Semaphore fired;
    d::Timer oneShot(q, 0ms, [&] {
        ++once;
        fired.signal();
    });
    ASSERT_TRUE(fired.waitFor(kPatience));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(once.load(), 1);

    // Destroying a timer waits for a running handler, so its captures stay valid.
    std::atomic<bool> inHandler {false};
    d::Semaphore entered;
    auto captured = std::make_shared<int>(0);
    {
        d::Timer t(d::globalQueue(), 1h, [&, captured] {
            inHandler = true;
            entered.signal();
            std::this_thread::sleep_for(50ms);
            ++*captured;
            inHandler = false;
        });
        ASSERT_TRUE(entered.waitFor(kPatience));
    }
    EXPECT_FALSE(inHandler.load());
    EXPECT_EQ(*captured, 1);
}

TEST(PlatformDispatch, AfterRunsOnItsQueueOnceTheDelayPassed)
{
    auto q = d::makeSerialQueue("after");
    d::Semaphore ran;
    std::int64_t start = d::nowNanos();
    std::atomic<std::int64_t> at {0};
    std::atomic<bool> onQueue {false};
    d::after(40ms, q, [&] {
        at = d::nowNanos();
        onQueue = q.isCurrent();
        ran.signal();
    });
    // Delays elapse in their own order, not in the order given.
    std::vector<int> order;
    std::mutex m;
    d::Semaphore both;
    for (int ms : {30, 10}) {
        d::after(std::chrono::milliseconds(ms), q, [&, ms] {
            std::lock_guard lock(m);
            order.push_back(ms);
            both.signal();
        });
    }
    ASSERT_TRUE(ran.waitFor(kPatience));
    ASSERT_TRUE(both.waitFor(kPatience));
    ASSERT_TRUE(both.waitFor(kPatience));
    EXPECT_GE(at.load() - start, 40'000'000);
    EXPECT_TRUE(onQueue.load());
    EXPECT_EQ(order, (std::vector<int> {10, 30}));
}

TEST(PlatformDispatch, SemaphoreCountsAndTimesOut)
{
    d::Semaphore s(2);
    EXPECT_TRUE(s.waitFor(0ms));
    EXPECT_TRUE(s.waitFor(0ms));
    std::int64_t before = d::nowNanos();
    EXPECT_FALSE(s.waitFor(30ms));
    EXPECT_GE(d::nowNanos() - before, 30'000'000);

    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        s.signal();
    });
    EXPECT_TRUE(s.waitFor(kPatience));
    t.join();
    s.signal();
    s.wait();
    EXPECT_FALSE(s.waitFor(0ms));
}

TEST(PlatformDispatch, BudgetRunsOutOnTheMonotonicClock)
{
    for (auto clock : {d::Clock::Monotonic, d::Clock::Boot}) {
        // A budget far longer than any stall of a loaded machine is still running.
        d::Budget running(1h, clock);
        EXPECT_FALSE(running.expired());
        EXPECT_LE(running.remaining(), 1h);
        EXPECT_GT(running.remaining(), 59min);
        // A sleep past a short budget always ends it.
        d::Budget budget(40ms, clock);
        EXPECT_LE(budget.remaining(), 40ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(budget.expired());
        EXPECT_EQ(budget.remaining(), 0ms);
        EXPECT_GE(budget.elapsed(), 40ms);
    }
    EXPECT_TRUE(d::Budget(0ms).expired());
    EXPECT_TRUE(d::Budget(-5ms).expired());
}

TEST(PlatformDispatch, MainQueueRunsOnTheLoopThreadAndThroughAPoster)
{
    auto main = d::mainQueue();
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    bool refused = false;

    // Posted from another thread before the loop runs; the last one ends the loop.
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i)
            main.async([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), loopThread);
                order.push_back(i);
            });
        main.async([&] {
            try {
                main.sync([] {});
            } catch (const std::logic_error &) {
                refused = true;
            }
            d::quitMainLoop();
        });
    });
    d::runMainLoop();
    poster.join();
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3, 4}));
    EXPECT_TRUE(refused);

    // sync from another thread while the loop runs.
    std::thread syncer([&] {
        main.sync([&] { order.push_back(5); });
        d::quitMainLoop();
    });
    d::runMainLoop();
    syncer.join();
    EXPECT_EQ(order.back(), 5);

    // Pending tasks go to a poster when it is installed, then new ones too.
    main.async([&] { order.push_back(6); });
    std::vector<d::Task> posted;
    d::installMainPoster([&](d::Task t) { posted.push_back(std::move(t)); });
    main.async([&] { order.push_back(7); });
    ASSERT_EQ(posted.size(), 2u);
    for (auto &t : posted)
        t();
    EXPECT_EQ(order.back(), 7);
    EXPECT_EQ(order[order.size() - 2], 6);

    d::installMainPoster({});
    main.async([&] { order.push_back(8); });
    EXPECT_EQ(d::drainMainQueue(), 1u);
    EXPECT_EQ(order.back(), 8);
    EXPECT_EQ(d::drainMainQueue(), 0u);
}

} // namespace
