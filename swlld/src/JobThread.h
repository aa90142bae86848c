// The scan thread of a job: it runs the job's body once, tells when that
// body has returned (Close waits a bounded time for it before it cuts the
// device's transfers short) and is joined before the scanner lets go of its
// buffers and stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace swlld {

class JobThread {
public:
    JobThread() = default;
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;
    ~JobThread() { join(); }

    // Runs body on a new thread; false when no thread could be made.
    bool Start(std::function<void()> body) {
        join();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_running = true;
        }
        try {
            m_thread = std::thread([this, body = std::move(body)] {
                body();
                Ended();
            });
        } catch (...) {
            Ended();
            return false;
        }
        return true;
    }
    // Waits up to ms for the body to return; true when it has (or never ran).
    bool WaitEnded(uint32_t ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
    }
    bool joinable() const { return m_thread.joinable(); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Ended() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
        m_changed.notify_all();
    }

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_running = false; // under m_lock
};

} // namespace swlld
