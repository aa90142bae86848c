#include "platform/dispatch/dispatch.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::dispatch {

namespace detail {

struct QueueImpl : std::enable_shared_from_this<QueueImpl>
{
    explicit QueueImpl(std::string l)
        : label(std::move(l))
    {
    }
    virtual ~QueueImpl() = default;
    virtual void async(Task task) = 0;
    // Whether sync() from one of its own tasks would never return.
    virtual bool serial() const = 0;
    std::string label;
};

} // namespace detail

namespace {

using detail::QueueImpl;

// The queue whose task the calling thread runs (innermost).
thread_local const QueueImpl *tlsCurrent = nullptr;

struct CurrentScope
{
    explicit CurrentScope(const QueueImpl *q)
        : saved(tlsCurrent)
    {
        tlsCurrent = q;
    }
    ~CurrentScope() { tlsCurrent = saved; }
    const QueueImpl *saved;
};

// Runs a task; an exception is reported and does not stop the queue.
void runGuarded(const QueueImpl *q, Task &task)
{
    CurrentScope scope(q);
    try {
        task();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "dispatch: a task on queue \"%s\" threw: %s\n", q->label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "dispatch: a task on queue \"%s\" threw\n", q->label.c_str());
    }
}

// The elastic pool behind the global queue. A new thread starts whenever a
// task arrives and no thread is free, so blocking tasks never hold back the
// others; a thread idle for kIdleTimeout ends. The pool lives for the whole
// process (never destroyed, so its detached threads never see it go).
class Pool
{
public:
    static constexpr std::size_t kMaxThreads = 512;
    static constexpr auto kIdleTimeout = std::chrono::seconds(10);

    void post(Task task)
    {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ < tasks_.size() && threads_ < kMaxThreads) {
            ++threads_;
            lock.unlock();
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error &e) {
                // Out of threads: the task waits for a running one.
                std::lock_guard relock(mutex_);
                --threads_;
                std::fprintf(stderr, "dispatch: cannot start a worker thread: %s\n", e.what());
            }
            return;
        }
        cv_.notify_one();
    }

    std::size_t threadCount()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            bool got = cv_.wait_for(lock, kIdleTimeout, [this] { return !tasks_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr; // release captures outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

Pool &pool()
{
    static Pool *p = new Pool;
    return *p;
}

struct GlobalImpl : QueueImpl
{
    GlobalImpl()
        : QueueImpl("global")
    {
    }
    void async(Task task) override
    {
        pool().post([this, task = std::move(task)]() mutable { runGuarded(this, task); });
    }
    bool serial() const override { return false; }
};

// A serial queue drains on a pool thread: one drain at a time, tasks in order.
struct SerialImpl : QueueImpl
{
    using QueueImpl::QueueImpl;

    void async(Task task) override
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
        if (!scheduled) {
            scheduled = true;
            auto self = std::static_pointer_cast<SerialImpl>(shared_from_this());
            pool().post([self] { self->drain(); });
        }
    }

    void drain()
    {
        while (true) {
            Task task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty()) {
                    scheduled = false;
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runGuarded(this, task);
        }
    }

    bool serial() const override { return true; }

    std::mutex mutex;
    std::deque<Task> tasks;
    bool scheduled = false;
};

struct MainImpl : QueueImpl
{
    MainImpl()
        : QueueImpl("main")
    {
    }

    void async(Task task) override
    {
        std::unique_lock lock(mutex);
        if (poster) {
            MainPoster p = poster;
            lock.unlock();
            p(wrap(std::move(task)));
            return;
        }
        tasks.push_back(std::move(task));
        cv.notify_all();
    }

    Task wrap(Task task)
    {
        return [this, task = std::move(task)]() mutable { runGuarded(this, task); };
    }

    bool serial() const override { return true; }

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    MainPoster poster;
    bool quit = false;
};

MainImpl &mainImpl()
{
    static auto *m = new std::shared_ptr<MainImpl>(std::make_shared<MainImpl>());
    return **m;
}

// One thread fires due deadlines; what it runs only posts work to a queue.
class Scheduler
{
public:
    void schedule(std::int64_t due, Task fn)
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        entries_.push(Entry {due, seq_++, std::move(fn)});
        cv_.notify_one();
    }

private:
    struct Entry
    {
        std::int64_t due;
        std::uint64_t seq;
        Task fn;
        bool operator>(const Entry &o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            std::int64_t wait = entries_.top().due - nowNanos();
            if (wait > 0) {
                cv_.wait_for(lock, std::chrono::nanoseconds(wait));
                continue;
            }
            Task fn = std::move(const_cast<Entry &>(entries_.top()).fn);
            entries_.pop();
            lock.unlock();
            try {
                fn();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "dispatch: timer action threw: %s\n", e.what());
            }
            fn = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> entries_;
    std::uint64_t seq_ = 0;
    bool started_ = false;
};

Scheduler &scheduler()
{
    static Scheduler *s = new Scheduler;
    return *s;
}

std::int64_t toNanos(Duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

} // namespace

// ---- Queue ----

void Queue::async(Task task) const
{
    if (!impl_)
        throw std::logic_error("dispatch: async on an empty queue handle");
    if (!task)
        return;
    impl_->async(std::move(task));
}

void Queue::sync(Task task) const
{
    if (!impl_)
        throw std::logic_error("dispatch: sync on an empty queue handle");
    if (impl_->serial() && isCurrent())
        throw std::logic_error("dispatch: sync onto the current queue \"" + impl_->label + "\" would never return");
    if (!task)
        return;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    impl_->async([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (error)
        std::rethrow_exception(error);
}

bool Queue::isCurrent() const { return impl_ && tlsCurrent == impl_.get(); }

const std::string &Queue::label() const
{
    static const std::string none;
    return impl_ ? impl_->label : none;
}

Queue makeSerialQueue(std::string label) { return Queue(std::make_shared<SerialImpl>(std::move(label))); }

Queue globalQueue()
{
    static auto *g = new std::shared_ptr<GlobalImpl>(std::make_shared<GlobalImpl>());
    return Queue(*g);
}

void after(Duration delay, Queue queue, Task task)
{
    if (!queue)
        throw std::logic_error("dispatch: after on an empty queue handle");
    std::int64_t due = nowNanos() + std::max<std::int64_t>(0, toNanos(delay));
    scheduler().schedule(
        due, [queue = std::move(queue), task = std::move(task)]() mutable { queue.async(std::move(task)); });
}

// ---- Timer ----

struct Timer::State : std::enable_shared_from_this<Timer::State>
{
    Queue queue;
    std::int64_t interval = 0;
    Task handler;
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool running = false;
    std::thread::id runner;
    std::int64_t due = 0;

    // Arms the next firing; the scheduler holds only a weak reference so a
    // cancelled timer's handler and captures go at once.
    void arm()
    {
        std::weak_ptr<State> weak = shared_from_this();
        scheduler().schedule(due, [weak] {
            if (auto s = weak.lock())
                s->fire();
        });
    }

    void fire()
    {
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
        }
        queue.async([self = shared_from_this()] { self->runHandler(); });
    }

    void runHandler()
    {
        {
            std::lock_guard lock(mutex);
            if (cancelled)
                return;
            running = true;
            runner = std::this_thread::get_id();
        }
        try {
            handler();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "dispatch: timer handler on \"%s\" threw: %s\n", queue.label().c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "dispatch: timer handler on \"%s\" threw\n", queue.label().c_str());
        }
        std::lock_guard lock(mutex);
        running = false;
        runner = {};
        cv.notify_all();
        if (cancelled || interval <= 0) {
            cancelled = true;
            return;
        }
        // The next firing after the last one that came due while the handler ran.
        std::int64_t now = nowNanos();
        due += interval;
        if (due <= now)
            due += ((now - due) / interval + 1) * interval;
        arm();
    }
};

Timer::Timer(Queue queue, Duration interval, Task handler, Duration firstDelay)
    : state_(std::make_shared<State>())
{
    if (!queue)
        throw std::logic_error("dispatch: timer on an empty queue handle");
    state_->queue = std::move(queue);
    state_->interval = toNanos(interval);
    state_->handler = std::move(handler);
    state_->due = nowNanos() + std::max<std::int64_t>(0, toNanos(firstDelay));
    std::lock_guard lock(state_->mutex);
    state_->arm();
}

Timer::~Timer() { cancel(); }

void Timer::cancel()
{
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    if (state_->running && state_->runner != std::this_thread::get_id())
        state_->cv.wait(lock, [this] { return !state_->running; });
}

bool Timer::isCancelled() const
{
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

// ---- Semaphore ----

struct Semaphore::Impl
{
    std::mutex mutex;
    std::condition_variable cv;
    std::int64_t count;
};

Semaphore::Semaphore(std::int64_t initial)
    : impl_(std::make_unique<Impl>())
{
    impl_->count = initial;
}

Semaphore::~Semaphore() = default;

void Semaphore::signal()
{
    std::lock_guard lock(impl_->mutex);
    ++impl_->count;
    impl_->cv.notify_one();
}

void Semaphore::wait()
{
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait(lock, [this] { return impl_->count > 0; });
    --impl_->count;
}

bool Semaphore::waitFor(Duration timeout)
{
    std::unique_lock lock(impl_->mutex);
    // steady_clock is CLOCK_MONOTONIC here.
    if (!impl_->cv.wait_for(lock, timeout, [this] { return impl_->count > 0; }))
        return false;
    --impl_->count;
    return true;
}

// ---- time ----

std::int64_t nowNanos(Clock clock)
{
    timespec ts {};
    clock_gettime(clock == Clock::Boot ? CLOCK_BOOTTIME : CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Budget::Budget(Duration total, Clock clock)
    : clock_(clock)
    , start_(nowNanos(clock))
    , total_(toNanos(total))
{
}

Duration Budget::elapsed() const
{
    // Difference taken unsigned, read signed: safe across a wrap.
    auto d
        = static_cast<std::int64_t>(static_cast<std::uint64_t>(nowNanos(clock_)) - static_cast<std::uint64_t>(start_));
    return Duration(d < 0 ? 0 : d);
}

bool Budget::expired() const { return elapsed().count() >= total_; }

Duration Budget::remaining() const
{
    std::int64_t left = total_ - elapsed().count();
    return Duration(left > 0 ? left : 0);
}

// ---- main queue ----

Queue mainQueue()
{
    static auto *m = new std::shared_ptr<MainImpl>(std::static_pointer_cast<MainImpl>(mainImpl().shared_from_this()));
    return Queue(*m);
}

void installMainPoster(MainPoster poster)
{
    MainImpl &m = mainImpl();
    std::deque<Task> pending;
    {
        std::lock_guard lock(m.mutex);
        m.poster = poster;
        if (poster)
            pending.swap(m.tasks);
    }
    // Tasks queued before the poster came go to it, in order.
    for (auto &t : pending)
        poster(m.wrap(std::move(t)));
}

void runMainLoop()
{
    MainImpl &m = mainImpl();
    std::unique_lock lock(m.mutex);
    while (true) {
        m.cv.wait(lock, [&] { return m.quit || !m.tasks.empty(); });
        if (m.quit) {
            m.quit = false;
            return;
        }
        Task task = std::move(m.tasks.front());
        m.tasks.pop_front();
        lock.unlock();
        runGuarded(&m, task);
        task = nullptr;
        lock.lock();
    }
}

void quitMainLoop()
{
    MainImpl &m = mainImpl();
    std::lock_guard lock(m.mutex);
    m.quit = true;
    m.cv.notify_all();
}

std::size_t drainMainQueue()
{
    MainImpl &m = mainImpl();
    std::deque<Task> now;
    {
        std::lock_guard lock(m.mutex);
        now.swap(m.tasks);
    }
    for (auto &t : now)
        runGuarded(&m, t);
    return now.size();
}

} // namespace platform::dispatch
