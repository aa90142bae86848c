// The band threads: every index runs once, whatever the split, and loops that
// meet (from two threads, or one inside another) all finish.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BandPool.h"

namespace {

struct Counts
{
    std::vector<std::atomic<int>> runs;
    explicit Counts(size_t n)
        : runs(n)
    {
    }
};

void Count(void *ctx, uint64_t i) { static_cast<Counts *>(ctx)->runs[i].fetch_add(1); }

bool EachOnce(const Counts &c)
{
    for (const auto &r : c.runs)
        if (r.load() != 1)
            return false;
    return true;
}

// Restores the library's thread count when a test ends.
struct ThreadsKept
{
    unsigned before = effects::detail::bandThreads();
    ~ThreadsKept() { effects::detail::setBandThreads(before); }
};

} // namespace

TEST(EffectsBandPool, EveryIndexRunsOnce)
{
    ThreadsKept kept;
    struct Case
    {
        unsigned threads;
        uint64_t count;
    };
    const Case cases[] = {{1, 100}, {2, 1}, {2, 3}, {4, 0}, {4, 1000}, {9, 57}};
    for (const auto &c : cases) {
        effects::detail::setBandThreads(c.threads);
        EXPECT_GE(effects::detail::bandThreads(), 1u);
        EXPECT_LE(effects::detail::bandThreads(), 4u);
        Counts counts(c.count);
        effects::detail::parallelFor(c.count, Count, &counts);
        EXPECT_TRUE(EachOnce(counts)) << c.threads << " threads, " << c.count << " indices";
    }
}

TEST(EffectsBandPool, LoopsThatMeetAllFinish)
{
    ThreadsKept kept;
    effects::detail::setBandThreads(4);
    // A loop inside a loop runs on its caller.
    struct Nested
    {
        Counts outer {16};
        std::vector<Counts> inner;
        Nested()
        {
            inner.reserve(16);
            for (int i = 0; i < 16; ++i)
                inner.emplace_back(32);
        }
    } nested;
    effects::detail::parallelFor(
        16,
        [](void *ctx, uint64_t i) {
            auto &n = *static_cast<Nested *>(ctx);
            Count(&n.outer, i);
            effects::detail::parallelFor(32, Count, &n.inner[i]);
        },
        &nested);
    EXPECT_TRUE(EachOnce(nested.outer));
    for (const auto &c : nested.inner)
        EXPECT_TRUE(EachOnce(c));

    // Loops from several threads at once.
    std::vector<Counts> perThread;
    perThread.reserve(4);
    for (int t = 0; t < 4; ++t)
        perThread.emplace_back(5000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                Counts c(1000);
                effects::detail::parallelFor(1000, Count, &c);
                for (size_t i = 0; i < 1000; ++i)
                    perThread[t].runs[round * 1000 + i] += c.runs[i].load();
            }
        });
    for (auto &t : threads)
        t.join();
    for (const auto &c : perThread)
        EXPECT_TRUE(EachOnce(c));
}
