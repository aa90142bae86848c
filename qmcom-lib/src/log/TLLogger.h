// The library's shared log, set by TL_SetLogFile and used by every TL_ call.
#pragma once

#include "base/CLock.h"

class CLogger;

class TLLogger {
public:
    static TLLogger& GetInstance();

    // Body of TL_SetLogFile: installs, replaces or (null/empty path, mask 0) removes the log.
    bool Create(const char* path, long mask, bool truncate);
    // A new reference on the current logger (null when the log is off); release it when done.
    CLogger* Retain();

    virtual ~TLLogger();

private:
    TLLogger() = default;
    CLock m_lock;
    CLogger* m_logger = nullptr;
};

// Holds a reference on the shared logger for the scope of one TL_ call.
class TLLoggerRef {
public:
    TLLoggerRef() : m_logger(TLLogger::GetInstance().Retain()) {}
    ~TLLoggerRef();
    TLLoggerRef(const TLLoggerRef&) = delete;
    TLLoggerRef& operator=(const TLLoggerRef&) = delete;
    CLogger* get() const { return m_logger; }

private:
    CLogger* m_logger;
};
