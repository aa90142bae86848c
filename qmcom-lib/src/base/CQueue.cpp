#include "base/CQueue.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <unistd.h>

bool CQueue::Create()
{
    if (m_valid.load()) return true;
    snprintf(m_name, sizeof m_name, "%ld_%p", static_cast<long>(getpid()), static_cast<void*>(this));
    if (sem_init(&m_sem, 0, 0) != 0) return false;
    m_valid = true;
    return true;
}

void CQueue::Close() { CloseAndTakeRaw(); }

std::vector<void*> CQueue::CloseAndTakeRaw()
{
    std::vector<void*> rest;
    CAutoLock guard(m_lock);
    bool expected = true;
    if (m_valid.compare_exchange_strong(expected, false)) {
        for (void* item : m_items)
            if (item) rest.push_back(item);
        m_items.clear();
        sem_destroy(&m_sem);
    }
    return rest;
}

bool CQueue::PostRaw(void* item)
{
    // The post happens under the lock so that a concurrent Close cannot destroy the
    // semaphore between the append and the post.
    CAutoLock guard(m_lock);
    if (!m_valid.load()) return false;
    try {
        m_items.push_back(item);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sem_post(&m_sem);
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(m_wakeFd, &one, sizeof one);
        (void)w;
    }
    return true;
}

bool CQueue::GetRaw(void*& item)
{
    item = nullptr;
    if (!m_valid.load()) return false;
    int rc;
    do rc = sem_wait(&m_sem);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    CAutoLock guard(m_lock);
    if (m_items.empty()) return false;
    item = m_items.front();
    m_items.pop_front();
    return item != nullptr;
}

bool CQueue::TryGetRaw(void*& item)
{
    item = nullptr;
    if (!m_valid.load()) return false;
    int rc;
    do rc = sem_trywait(&m_sem);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    CAutoLock guard(m_lock);
    if (m_items.empty()) return false;
    item = m_items.front();
    m_items.pop_front();
    return item != nullptr;
}
