// Locks of the library: a recursive mutex with its scope guard, and an atomic 0/1 flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

class CLock {
public:
    CLock();
    virtual ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
};

// Locks on construction, unlocks once on destruction.
class CAutoLock {
public:
    explicit CAutoLock(CLock* lock) : m_lock(lock)
    {
        if (m_lock) m_lock->Lock();
    }
    explicit CAutoLock(CLock& lock) : CAutoLock(&lock) {}
    virtual ~CAutoLock()
    {
        if (m_lock) m_lock->Unlock();
        m_lock = nullptr;
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock* m_lock;
};

// A word that is 0 or 1, changed only by compare-and-swap.
class CAtomicLock {
public:
    bool State() const { return m_word.load() != 0; }
    bool TryLock()
    {
        uint64_t expected = 0;
        return m_word.compare_exchange_strong(expected, 1);
    }
    bool TryUnlock()
    {
        uint64_t expected = 1;
        return m_word.compare_exchange_strong(expected, 0);
    }
    void Lock() { TryLock(); }
    void Unlock() { TryUnlock(); }

private:
    std::atomic<uint64_t> m_word{0};
};
