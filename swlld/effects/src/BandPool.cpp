#include "BandPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace effects::detail {
namespace {

constexpr unsigned kMaxThreads = 4;

struct Loop
{
    void (*fn)(void *, uint64_t);
    void *ctx;
    uint64_t count;
    std::atomic<uint64_t> next {0};
    unsigned helpers = 0; // workers inside this loop (guarded by the pool's mutex)

    // Takes indices until none is left.
    void work()
    {
        for (uint64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            fn(ctx, i);
    }
};

class Pool
{
public:
    static Pool &instance()
    {
        // Never destroyed: workers may still wait on it while the process exits.
        static Pool *pool = new Pool;
        return *pool;
    }

    unsigned limit() const { return m_limit.load(std::memory_order_relaxed); }
    void setLimit(unsigned n) { m_limit.store(std::clamp(n, 1u, kMaxThreads), std::memory_order_relaxed); }

    void run(uint64_t count, void (*fn)(void *, uint64_t), void *ctx)
    {
        const unsigned threads = limit();
        // One loop at a time holds the workers; any other (from another thread, or
        // a loop started inside a loop) runs on its caller alone.
        if (threads <= 1 || count <= 1 || m_busy.exchange(true, std::memory_order_acquire)) {
            for (uint64_t i = 0; i < count; ++i)
                fn(ctx, i);
            return;
        }
        struct Release
        {
            std::atomic<bool> &busy;
            ~Release() { busy.store(false, std::memory_order_release); }
        } release {m_busy};
        Loop loop;
        loop.fn = fn;
        loop.ctx = ctx;
        loop.count = count;
        {
            std::lock_guard lock(m_mutex);
            startWorkers(threads - 1);
            m_loop = &loop;
            m_wanted = std::min<unsigned>(threads - 1, static_cast<unsigned>(m_workers.size()));
            ++m_generation;
        }
        m_wake.notify_all();
        // Every index is taken when work() returns; those taken by workers are
        // finished once no worker is inside the loop.
        loop.work();
        std::unique_lock lock(m_mutex);
        // No worker may join once the loop is withdrawn; wait for those inside.
        m_loop = nullptr;
        m_finished.wait(lock, [&] { return loop.helpers == 0; });
    }

private:
    Pool()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        m_limit = std::min(cores, kMaxThreads);
    }

    // Called with m_mutex held. A thread that cannot be started leaves the work
    // to those there are (the caller always works).
    void startWorkers(unsigned n)
    {
        try {
            while (m_workers.size() < n)
                m_workers.emplace_back([this, id = static_cast<unsigned>(m_workers.size())] { workerMain(id); });
        } catch (const std::system_error &) {
        }
    }

    void workerMain(unsigned id)
    {
        uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            Loop *loop = m_loop;
            if (loop == nullptr || id >= m_wanted)
                continue;
            ++loop->helpers;
            lock.unlock();
            loop->work();
            lock.lock();
            if (--loop->helpers == 0)
                m_finished.notify_all();
        }
    }

    std::atomic<unsigned> m_limit {1};
    std::atomic<bool> m_busy {false};
    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    std::vector<std::thread> m_workers;
    Loop *m_loop = nullptr;
    unsigned m_wanted = 0;
    uint64_t m_generation = 0;
};

} // namespace

void parallelFor(uint64_t count, void (*fn)(void *ctx, uint64_t index), void *ctx)
{
    Pool::instance().run(count, fn, ctx);
}

unsigned bandThreads() { return Pool::instance().limit(); }

void setBandThreads(unsigned threads) { Pool::instance().setLimit(threads); }

} // namespace effects::detail
