// Reference-counted base of the library's shared objects.
#pragma once

#include <atomic>
#include <cstdint>

class CSmartPtr {
public:
    explicit CSmartPtr(bool autoDelete) : m_autoDelete(autoDelete) {}
    virtual ~CSmartPtr() = default;
    CSmartPtr(const CSmartPtr&) = delete;
    CSmartPtr& operator=(const CSmartPtr&) = delete;

    // Returns the new count.
    virtual uint64_t AddRef() { return ++m_refCount; }
    // Returns the new count; the object deletes itself at 0 when auto-delete is set.
    virtual uint64_t Release()
    {
        uint64_t n = --m_refCount;
        if (n == 0 && m_autoDelete) delete this;
        return n;
    }
    uint64_t RefCount() const { return m_refCount.load(); }

private:
    bool m_autoDelete;
    std::atomic<uint64_t> m_refCount{0};
};
