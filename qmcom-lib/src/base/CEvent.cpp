#include "base/CEvent.h"

#include "log/CFTrace.h"
#include "util/MonoClock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

CEvent::~CEvent() { Close(); }

bool CEvent::Create()
{
    if (m_valid.load()) return true;
    snprintf(m_name, sizeof m_name, "%ld_%p", static_cast<long>(getpid()), static_cast<void*>(this));
    if (sem_init(&m_sem, 0, 0) != 0) {
        CFTrace trace(m_owner, m_logger, "CEvent", "Create");
        trace.error("sem_open", "SysError: %s", strerror(errno));
        return false;
    }
    m_signalled = 0;
    m_valid = true;
    return true;
}

void CEvent::Set()
{
    if (!m_valid.load()) return;
    uint64_t expected = 0;
    if (m_signalled.compare_exchange_strong(expected, 1)) sem_post(&m_sem);
}

void CEvent::Reset()
{
    if (!m_valid.load()) return;
    uint64_t expected = 1;
    if (m_signalled.compare_exchange_strong(expected, 0)) {
        while (sem_trywait(&m_sem) != 0 && errno == EINTR) {
        }
    }
}

bool CEvent::Wait(uint32_t ms)
{
    // The kernel wakes us as soon as the event is set; the deadline is on the
    // monotonic clock so a change of the wall clock does not shorten or stretch it.
    if (!m_valid.load()) return false;
    int rc;
    if (ms == qmclock::kForever) {
        do rc = sem_wait(&m_sem);
        while (rc != 0 && errno == EINTR);
    } else if (ms == 0) {
        do rc = sem_trywait(&m_sem);
        while (rc != 0 && errno == EINTR);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        do rc = sem_clockwait(&m_sem, CLOCK_MONOTONIC, &deadline);
        while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) return false;
    uint64_t expected = 1;
    m_signalled.compare_exchange_strong(expected, 0);
    return true;
}

void CEvent::Close()
{
    bool expected = true;
    if (m_valid.compare_exchange_strong(expected, false)) sem_destroy(&m_sem);
}
