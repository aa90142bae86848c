#include "JobStatus.h"

namespace swlld {

int JobStatus::Store(int e) {
    TryStore(e);
    return e;
}

bool JobStatus::TryStore(int e) {
    int expected = 0;
    if (e == 0 || !m_status.compare_exchange_strong(expected, e))
        return false;
    Tell();
    return true;
}

void JobStatus::Set(int e) {
    m_status = e;
    if (e != 0)
        Tell();
}

void JobStatus::SetListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_listener = std::move(listener);
}

void JobStatus::Tell() {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    if (m_listener)
        m_listener();
}

} // namespace swlld
