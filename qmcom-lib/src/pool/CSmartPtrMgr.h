// Release thread: drops the last reference of objects that must outlive the
// callback of their own worker thread.
#pragma once

#include "base/CQueue.h"
#include "base/CSmartPtr.h"
#include "base/CThread.h"

class CSmartPtrMgr {
public:
    static CSmartPtrMgr& GetInstance();
    // Hands one reference of object to the release thread; false when it cannot be queued.
    bool Post(CSmartPtr* object) { return object && m_queue.Post(object); }
    virtual ~CSmartPtrMgr();

private:
    CSmartPtrMgr();
    static bool ThreadProc(void* self);

    CQueue m_queue;
    CThread m_thread;
};
