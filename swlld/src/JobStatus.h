// JobStatus: the one status of a scan job. The first error wins: later
// errors, data and page ends never replace or clear it (only a new job or
// open does). Whoever waits on the job (the caller's reads, the job's own
// threads) is woken when an error is stored.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace swlld {

class JobStatus {
public:
    int Get() const { return m_status.load(); }
    // Stores e when no error is stored; returns e. 0 is ignored.
    int Store(int e);
    // As Store; true when e was stored.
    bool TryStore(int e);
    // Replaces the status (outside a job: reservation exchanges).
    void Set(int e);
    // Clears the status for a new open.
    void Clear() { m_status = 0; }
    // Called after every stored error (on the storing thread).
    void SetListener(std::function<void()> listener);

private:
    void Tell();

    std::atomic<int> m_status{0};
    std::mutex m_listenerLock;
    std::function<void()> m_listener;
};

} // namespace swlld
