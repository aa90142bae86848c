// Locks, reference counting and time-out arithmetic.

#include "base/CLock.h"
#include "base/CSmartPtr.h"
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

// The owner may take the lock again (it would deadlock on a plain mutex); another
// thread gets it only once every hold is given back.
TEST(QmcomLock, IsRecursiveAndExcludesOthers)
{
    CLock lock;
    std::atomic<bool> taken{false};
    std::thread other;
    {
        CAutoLock outer(lock);
        {
            CAutoLock inner(lock);
            other = std::thread([&] {
                CAutoLock mine(lock);
                taken = true;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(taken.load());  // the outer hold still stands
    }
    other.join();
    EXPECT_TRUE(taken.load());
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
