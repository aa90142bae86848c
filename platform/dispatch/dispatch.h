// Work queues, timers, semaphores and time budgets on std::thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

namespace detail {
struct QueueImpl;
}

// A handle to a queue; copies refer to the same queue, which lives as long as
// any handle or pending task refers to it.
class Queue
{
public:
    Queue() = default;

    // Runs the task later on the queue. A task that throws is reported on
    // stderr; the queue goes on.
    void async(Task task) const;
    // Runs the task on the queue and waits for it. Throws std::logic_error when
    // called from a task of the same serial queue (that would never return).
    void sync(Task task) const;
    // True when the calling code runs in a task of this queue.
    bool isCurrent() const;
    const std::string &label() const;
    explicit operator bool() const { return impl_ != nullptr; }
    bool operator==(const Queue &other) const { return impl_ == other.impl_; }

    explicit Queue(std::shared_ptr<detail::QueueImpl> impl)
        : impl_(std::move(impl))
    {
    }
    const std::shared_ptr<detail::QueueImpl> &impl() const { return impl_; }

private:
    std::shared_ptr<detail::QueueImpl> impl_;
};

// A new serial queue: tasks run in the order given, one at a time, on the
// global pool's threads.
Queue makeSerialQueue(std::string label);

// The global concurrent queue. Its pool grows when every thread is busy, so
// tasks that block for seconds do not hold back the others; idle threads end
// after a while.
Queue globalQueue();

// Runs the task on the queue once the delay has passed (monotonic clock).
void after(Duration delay, Queue queue, Task task);

// A repeating timer. The handler runs on the queue every `interval`; a firing
// that comes due while the handler still runs is skipped, so handlers never
// overlap. An interval of zero or less fires once. Stopped by cancel() or
// the destructor.
class Timer
{
public:
    Timer(Queue queue, Duration interval, Task handler, Duration firstDelay = Duration::zero());
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // After cancel() returns the handler will not start again and is not
    // running (unless cancel() is called from the handler itself).
    void cancel();
    bool isCancelled() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A counting semaphore.
class Semaphore
{
public:
    explicit Semaphore(std::int64_t initial = 0);
    ~Semaphore();
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    void signal();
    void wait();
    // Returns false when the timeout passed without a signal.
    bool waitFor(Duration timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Nanoseconds on CLOCK_MONOTONIC (or CLOCK_BOOTTIME, which also counts suspend).
enum class Clock { Monotonic, Boot };
std::int64_t nowNanos(Clock clock = Clock::Monotonic);

// A time budget started at construction.
class Budget
{
public:
    explicit Budget(Duration total, Clock clock = Clock::Monotonic);
    bool expired() const;
    Duration remaining() const; // zero once expired
    Duration elapsed() const;

private:
    Clock clock_;
    std::int64_t start_;
    std::int64_t total_;
};

// The main queue: tasks run on the application's main thread. Qt applications
// install a poster that hands each task to their event loop; other programs
// call runMainLoop() on the main thread.
Queue mainQueue();
using MainPoster = std::function<void(Task)>;
void installMainPoster(MainPoster poster); // an empty poster goes back to the plain run loop
// Runs main-queue tasks on the calling thread until quitMainLoop().
void runMainLoop();
void quitMainLoop();
// Runs the main-queue tasks pending now on the calling thread; returns how many ran.
std::size_t drainMainQueue();

} // namespace platform::dispatch
