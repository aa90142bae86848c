#include "log/CLogger.h"

#include "util/QMFunc.h"

#include <cstring>
#include <strings.h>

CLogger::~CLogger() { Close(); }

bool CLogger::Create(const char* path, long mask, bool truncate)
{
    if (!path || !*path) return m_stream != nullptr;
    FILE* stream;
    if (strcasecmp(path, "stdout") == 0) {
        stream = stdout;
    } else {
        stream = fopen(path, truncate ? "wb" : "ab");
        if (!stream) return false;
    }
    CAutoLock guard(m_lock);
    if (m_stream && m_stream != stdout) fclose(m_stream);
    m_stream = stream;
    m_mask = mask;
    return true;
}

const char* CLogger::LevelWord(long level)
{
    if (level & QMLOG_ERROR) return "ERROR";
    if (level & QMLOG_WARNING) return "WARNING";
    if (level & QMLOG_INFO) return "INFO";
    if (level & QMLOG_DEBUG) return "DEBUG";
    return nullptr;
}

QMCOMError CLogger::PrintARG(long level, const char* prefix, const char* format, va_list args)
{
    if (!IsSupportLevel(level)) return QM_NotSupported;

    // The head is formatted before the lock is taken.
    QM_LocalTime_st t{};
    QMFunc::GetLocalTime(t);
    char head[256];
    const char* word = LevelWord(level);
    snprintf(head, sizeof head, "[%4d-%02d-%02d %02d:%02d:%02d.%03d TID:%lu%s%s] ", (int)t.year, (int)t.month,
             (int)t.day, (int)t.hour, (int)t.minute, (int)t.second, (int)t.millisecond,
             (unsigned long)QMFunc::GetCurrentThreadId(), word ? " " : "", word ? word : "");

    CAutoLock guard(m_lock);
    if (!m_stream) return QM_Success;
    fputs(head, m_stream);
    if (prefix && *prefix) fputs(prefix, m_stream);
    if (format && *format) vfprintf(m_stream, format, args);
    fputs("\r\n", m_stream);
    fflush(m_stream);
    return QM_Success;
}

QMCOMError CLogger::Print(long level, const char* prefix, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    QMCOMError r = PrintARG(level, prefix, format, args);
    va_end(args);
    return r;
}

void CLogger::Close()
{
    CAutoLock guard(m_lock);
    if (m_stream && m_stream != stdout) fclose(m_stream);
    m_stream = nullptr;
}
