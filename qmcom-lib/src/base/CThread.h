// A thread that calls its function again and again while it runs and the function returns true.
#pragma once

#include "log/CLogHandle.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class CThread : public CLogHandle {
public:
    using Proc = bool (*)(void*);

    CThread() = default;
    CThread(void* owner, CLogger* logger) : CLogHandle(owner, logger) {}
    virtual ~CThread() { Close(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool Create(Proc proc, void* arg);
    void Terminate()
    {
        uint64_t expected = 1;
        m_running.compare_exchange_strong(expected, 0);
    }
    bool IsRunning() const { return m_running.load() != 0; }
    // Joins the thread when there is one to join.
    void Close();

private:
    static void* Body(void* self);

    pthread_t m_thread{};
    bool m_joinable = false;
    std::atomic<uint64_t> m_running{0};
    Proc m_proc = nullptr;
    void* m_arg = nullptr;
};
