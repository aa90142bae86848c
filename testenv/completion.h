// Waiting in a test for a callback that another thread calls: the value of its
// last call, and how many calls came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kelmar::testenv {

template <class T> class Completion
{
public:
    void set(T value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++calls_;
        value_ = std::move(value);
        cv_.notify_all();
    }
    // The value, or nullopt when no call came within the time.
    std::optional<T> wait(std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
        return value_;
    }
    int calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    int calls_ = 0;
};

} // namespace kelmar::testenv
