#include "base/CThread.h"

#include "log/CFTrace.h"

#include <cstring>

bool CThread::Create(Proc proc, void* arg)
{
    uint64_t expected = 0;
    m_running.compare_exchange_strong(expected, 1);
    m_proc = proc;
    m_arg = arg;
    int rc = pthread_create(&m_thread, nullptr, &CThread::Body, this);
    if (rc != 0) {
        CFTrace trace(m_owner, m_logger, "CThread", "Create");
        trace.error("pthread_create", "SysError: %s", strerror(rc));
        Terminate();
        return false;
    }
    m_joinable = true;
    return true;
}

void CThread::Close()
{
    if (m_joinable && !pthread_equal(m_thread, pthread_self())) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
}

void* CThread::Body(void* p)
{
    auto* self = static_cast<CThread*>(p);
    CFTrace trace(self->m_owner, self->m_logger, "CThread", "ThreadProc");
    trace.debug("Start");
    while (self->IsRunning()) {
        if (!self->m_proc(self->m_arg)) {
            self->Terminate();
            break;
        }
    }
    trace.debug("End");
    return nullptr;
}
