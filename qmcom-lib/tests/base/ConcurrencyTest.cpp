// Locks, events, queues, threads and reference counting.

#include "base/CEvent.h"
#include "base/CLock.h"
#include "base/CQueue.h"
#include "base/CSmartPtr.h"
#include "base/CThread.h"
#include "log/CLogger.h"
#include "pool/CSmartPtrMgr.h"
#include "support/TempDir.h"
#include "util/MonoClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(QmcomAtomicLock, CompareAndSwapSteps)
{
    CAtomicLock lock;
    EXPECT_FALSE(lock.State());
    EXPECT_FALSE(lock.TryUnlock());
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(lock.TryLock());
    EXPECT_TRUE(lock.State());
    EXPECT_TRUE(lock.TryUnlock());
    EXPECT_FALSE(lock.TryUnlock());
}

TEST(QmcomLock, IsRecursive)
{
    CLock lock;
    CAutoLock outer(lock);
    CAutoLock inner(lock);  // would deadlock on a plain mutex
    SUCCEED();
}

TEST(QmcomEvent, SetWaitReset)
{
    CEvent event;
    ASSERT_TRUE(event.Create());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();  // two sets before a wait wake one wait
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    event.Close();
    event.Set();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(50));
}

TEST(QmcomEvent, TimedWaitRunsItsTime)
{
    CEvent event;
    ASSERT_TRUE(event.Create());
    uint64_t start = qmclock::NowMs();
    EXPECT_FALSE(event.Wait(150));
    EXPECT_GE(qmclock::NowMs() - start, 140u);
}

// A timed wait returns when the event fires, not at the next 100 ms poll: 40 hand-offs
// back and forth take far less than the seconds that polling would cost.
TEST(QmcomEvent, WaitWakesWhenSet)
{
    CEvent ping, pong;
    ASSERT_TRUE(ping.Create());
    ASSERT_TRUE(pong.Create());
    const int rounds = 40;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!ping.Wait(5000)) return;
            pong.Set();
        }
    });
    uint64_t start = qmclock::NowMs();
    int answered = 0;
    for (int i = 0; i < rounds; ++i) {
        ping.Set();
        if (pong.Wait(5000)) ++answered;
    }
    uint64_t elapsed = qmclock::NowMs() - start;
    other.join();
    EXPECT_EQ(answered, rounds);
    EXPECT_LT(elapsed, 1500u);
}

TEST(QmcomQueue, OrderNullTokenAndClose)
{
    CQueue queue;
    int a = 1, b = 2;
    EXPECT_FALSE(queue.Post(&a));  // not created yet
    ASSERT_TRUE(queue.Create());
    EXPECT_TRUE(queue.Post(&a));
    EXPECT_TRUE(queue.Post(&b));
    EXPECT_TRUE(queue.Post<int>(nullptr));
    int* item = nullptr;
    EXPECT_TRUE(queue.Get(item));
    EXPECT_EQ(item, &a);
    EXPECT_TRUE(queue.Get(item));
    EXPECT_EQ(item, &b);
    EXPECT_FALSE(queue.Get(item));
    EXPECT_EQ(item, nullptr);
    EXPECT_FALSE(queue.TryGet(item));

    queue.Post(&a);
    queue.Post(&b);
    auto rest = queue.CloseAndTake<int>();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], &a);
    EXPECT_EQ(rest[1], &b);
    EXPECT_FALSE(queue.Post(&a));
    EXPECT_FALSE(queue.Get(item));
}

TEST(QmcomThread, RunsUntilItsFunctionSaysStop)
{
    TempDir dir;
    std::string path = dir.path("log.txt");
    CLogger* logger = QMCOM_LOG_Create(path.c_str(), 8, 1);
    ASSERT_NE(logger, nullptr);
    std::atomic<int> calls{0};
    {
        int owner = 0;
        CThread thread(&owner, logger);
        ASSERT_TRUE(thread.Create(
            [](void* arg) {
                auto* n = static_cast<std::atomic<int>*>(arg);
                return ++*n < 3;
            },
            &calls));
        thread.Close();
        EXPECT_FALSE(thread.IsRunning());
    }
    QMCOM_LOG_Close(logger);
    EXPECT_EQ(calls.load(), 3);
    auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("CThread::ThreadProc(): Start"), std::string::npos);
    EXPECT_NE(lines[1].find("CThread::ThreadProc(): End"), std::string::npos);
}

TEST(QmcomThread, WorkerStopsOnNullItem)
{
    CQueue queue;
    ASSERT_TRUE(queue.Create());
    struct Ctx {
        CQueue* queue;
        std::atomic<int> seen{0};
    } ctx{&queue};
    CThread worker;
    ASSERT_TRUE(worker.Create(
        [](void* arg) {
            auto* c = static_cast<Ctx*>(arg);
            int* item = nullptr;
            if (!c->queue->Get(item)) return false;
            ++c->seen;
            return true;
        },
        &ctx));
    int x = 0;
    queue.Post(&x);
    queue.Post(&x);
    worker.Terminate();
    queue.Post<int>(nullptr);
    worker.Close();
    EXPECT_LE(ctx.seen.load(), 2);
    EXPECT_FALSE(worker.IsRunning());
}

struct Counted : CSmartPtr {
    explicit Counted(bool autoDelete, std::atomic<int>* gone) : CSmartPtr(autoDelete), m_gone(gone) {}
    ~Counted() override { ++*m_gone; }
    std::atomic<int>* m_gone;
};

TEST(QmcomSmartPtr, LastReleaseDeletesWhenAsked)
{
    std::atomic<int> gone{0};
    auto* shared = new Counted(true, &gone);
    EXPECT_EQ(shared->AddRef(), 1u);
    EXPECT_EQ(shared->AddRef(), 2u);
    EXPECT_EQ(shared->Release(), 1u);
    EXPECT_EQ(gone.load(), 0);
    EXPECT_EQ(shared->Release(), 0u);
    EXPECT_EQ(gone.load(), 1);

    auto* kept = new Counted(false, &gone);
    kept->AddRef();
    EXPECT_EQ(kept->Release(), 0u);
    EXPECT_EQ(gone.load(), 1);
    delete kept;
    EXPECT_EQ(gone.load(), 2);
}

TEST(QmcomSmartPtr, ReleaseThreadDropsTheLastReference)
{
    std::atomic<int> gone{0};
    auto* shared = new Counted(true, &gone);
    shared->AddRef();
    ASSERT_TRUE(CSmartPtrMgr::GetInstance().Post(shared));
    for (int i = 0; i < 200 && gone.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(gone.load(), 1);
    EXPECT_FALSE(CSmartPtrMgr::GetInstance().Post(nullptr));
}

TEST(QmcomClock, TimeoutPlusGraceNeverWraps)
{
    struct Row {
        uint32_t timeout, extra, expected;
    };
    const Row rows[] = {
        {0, 200, 200},
        {1000, 200, 1200},
        {0xFFFFFFFFu - 201, 200, 0xFFFFFFFFu - 1},
        {0xFFFFFFFFu - 200, 200, 0xFFFFFFFFu},
        {0xFFFFFF80u, 200, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 200, 0xFFFFFFFFu},
    };
    for (const auto& row : rows) EXPECT_EQ(qmclock::AddSaturated(row.timeout, row.extra), row.expected) << row.timeout;
}

}  // namespace
