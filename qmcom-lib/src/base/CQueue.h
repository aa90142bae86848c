// A blocking queue of pointers; it never owns what they point to. A null item is the stop token.
#pragma once

#include "base/CLock.h"
#include "log/CLogHandle.h"

#include <atomic>
#include <deque>
#include <semaphore.h>
#include <vector>

class CQueue : public CLogHandle {
public:
    CQueue() = default;
    CQueue(void* owner, CLogger* logger) : CLogHandle(owner, logger) {}
    virtual ~CQueue() { Close(); }
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    bool Create();
    void Close();
    // Closes the queue and hands back the items still in it (nulls left out).
    template <typename T>
    std::vector<T*> CloseAndTake()
    {
        std::vector<T*> out;
        for (void* raw : CloseAndTakeRaw()) out.push_back(static_cast<T*>(raw));
        return out;
    }
    bool IsValid() const { return m_valid.load(); }

    template <typename T>
    bool Post(T* item)
    {
        return PostRaw(static_cast<void*>(item));
    }
    // Waits for an item; true when it is not null.
    template <typename T>
    bool Get(T*& item)
    {
        void* raw = nullptr;
        bool ok = GetRaw(raw);
        item = static_cast<T*>(raw);
        return ok;
    }
    // Takes an item without waiting; false when the queue is empty or closed.
    template <typename T>
    bool TryGet(T*& item)
    {
        void* raw = nullptr;
        bool ok = TryGetRaw(raw);
        item = static_cast<T*>(raw);
        return ok;
    }

    // An eventfd written after every post, so that a poll on it wakes with the queue.
    void SetWakeFd(int fd) { m_wakeFd = fd; }

private:
    std::vector<void*> CloseAndTakeRaw();
    bool PostRaw(void* item);
    bool GetRaw(void*& item);
    bool TryGetRaw(void*& item);

    char m_name[128] = {};
    sem_t m_sem{};
    std::atomic<bool> m_valid{false};
    CLock m_lock;
    std::deque<void*> m_items;
    int m_wakeFd = -1;
};
