// A waitable, self-resetting event. Several Set calls before a wait wake one wait.
#pragma once

#include "log/CLogHandle.h"

#include <atomic>
#include <cstdint>
#include <semaphore.h>

class CEvent : public CLogHandle {
public:
    CEvent() = default;
    CEvent(void* owner, CLogger* logger) : CLogHandle(owner, logger) {}
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool Create();
    void Set();
    void Reset();
    // Waits at most ms milliseconds (0xFFFFFFFF: forever); true when the event fired.
    bool Wait(uint32_t ms);
    void Close();
    bool IsValid() const { return m_valid.load(); }
    const char* Name() const { return m_name; }

private:
    std::atomic<uint64_t> m_signalled{0};
    char m_name[128] = {};
    // Unnamed: no other process or user can open, pre-create or unlink it.
    sem_t m_sem{};
    std::atomic<bool> m_valid{false};
};
