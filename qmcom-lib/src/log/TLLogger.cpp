#include "log/TLLogger.h"

#include "log/CLogger.h"

#include <new>

TLLogger& TLLogger::GetInstance()
{
    static TLLogger instance;
    return instance;
}

TLLogger::~TLLogger()
{
    CAutoLock guard(m_lock);
    if (m_logger) m_logger->Release();
    m_logger = nullptr;
}

bool TLLogger::Create(const char* path, long mask, bool truncate)
{
    if (!path || !*path || mask == 0) {
        CAutoLock guard(m_lock);
        if (m_logger) m_logger->Release();
        m_logger = nullptr;
        return true;
    }
    CLogger* logger = new (std::nothrow) CLogger();
    if (!logger) return false;
    if (!logger->Create(path, mask, truncate)) {
        delete logger;
        return false;
    }
    logger->AddRef();

    // The version line is written under whichever known level the mask has.
    long level = (mask & QMLOG_INFO)      ? QMLOG_INFO
                 : (mask & QMLOG_DEBUG)   ? QMLOG_DEBUG
                 : (mask & QMLOG_WARNING) ? QMLOG_WARNING
                                          : QMLOG_ERROR;
    CAutoLock guard(m_lock);
    if (m_logger) m_logger->Release();
    m_logger = logger;
    m_logger->Print(level, nullptr, "QMCOM Version: %s", QMCOM_GetVersion());
    return true;
}

CLogger* TLLogger::Retain()
{
    CAutoLock guard(m_lock);
    if (m_logger) m_logger->AddRef();
    return m_logger;
}

TLLoggerRef::~TLLoggerRef()
{
    if (m_logger) m_logger->Release();
}
