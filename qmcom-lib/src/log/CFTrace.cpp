#include "log/CFTrace.h"

#include "log/CLogger.h"
#include "util/MonoClock.h"
#include "util/QMFunc.h"

#include <cstdio>
#include <cstring>
#include <string>

CFTrace::CFTrace(CLogger* logger, const char* function)
    : m_hasObject(false), m_object(nullptr), m_logger(logger), m_startUs(qmclock::NowUs())
{
    m_className[0] = '\0';
    QMFunc::StrNcpy(m_function, sizeof m_function - 1, function ? function : "");
}

CFTrace::CFTrace(void* object, CLogger* logger, const char* className, const char* function)
    : m_hasObject(true), m_object(object), m_logger(logger), m_startUs(qmclock::NowUs())
{
    QMFunc::StrNcpy(m_className, sizeof m_className - 1, className ? className : "");
    QMFunc::StrNcpy(m_function, sizeof m_function - 1, function ? function : "");
}

CFTrace::CFTrace(void* object, void* logger, const char* className, const char* function)
    : CFTrace(object, static_cast<CLogger*>(logger), className, function)
{
}

bool CFTrace::supports(long level) const { return m_logger && m_logger->IsSupportLevel(level); }

uint32_t CFTrace::elapsedMs() const { return static_cast<uint32_t>((qmclock::NowUs() - m_startUs) / 1000u); }

void CFTrace::name(char* buf, size_t size) const
{
    if (m_hasObject)
        snprintf(buf, size, "<%p> %s::%s", m_object, m_className, m_function);
    else
        snprintf(buf, size, "%s", m_function);
}

void CFTrace::print(long level, const char* sub, const char* format, va_list args)
{
    if (!supports(level)) return;
    char prefix[256];
    bool hasSub = sub && *sub;
    const char* tail = format ? "(): " : "()";
    if (m_hasObject && !hasSub)
        snprintf(prefix, sizeof prefix, "<%p> %s::%s%s", m_object, m_className, m_function, tail);
    else if (!m_hasObject && !hasSub)
        snprintf(prefix, sizeof prefix, "%s%s", m_function, tail);
    else if (m_hasObject)
        snprintf(prefix, sizeof prefix, "<%p> %s::%s::%s%s", m_object, m_className, m_function, sub, tail);
    else
        snprintf(prefix, sizeof prefix, "%s::%s%s", m_function, sub, tail);
    m_logger->PrintARG(level, prefix, format, args);
}

void CFTrace::debug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(QMLOG_DEBUG, nullptr, format, args);
    va_end(args);
}

void CFTrace::info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(QMLOG_INFO, nullptr, format, args);
    va_end(args);
}

void CFTrace::warning(const char* sub, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(QMLOG_WARNING, sub, format, args);
    va_end(args);
}

void CFTrace::error(const char* sub, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(QMLOG_ERROR, sub, format, args);
    va_end(args);
}

void CFTrace::viewhex(uint32_t size, const char* data)
{
    if (!supports(QMLOG_DEBUG) || size == 0 || !data) return;
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t off = 0; off < size; off += 16) {
        uint32_t n = size - off < 16 ? size - off : 16;
        char hex[48];
        char text[17];
        size_t h = 0;
        for (uint32_t i = 0; i < n; ++i) {
            auto b = static_cast<unsigned char>(data[off + i]);
            if (i) hex[h++] = ' ';
            hex[h++] = digits[b >> 4];
            hex[h++] = digits[b & 15];
            text[i] = (b < 0x20 || b >= 0x7F) ? '.' : static_cast<char>(b);
        }
        while (h < 47) hex[h++] = ' ';
        hex[h] = '\0';
        text[n] = '\0';
        m_logger->Print(QMLOG_DEBUG, nullptr, "%s    %s", hex, text);
    }
}

void CFTraceVoid::call(const char* format, ...)
{
    m_started = 1;
    va_list args;
    va_start(args, format);
    call_start(QMLOG_DEBUG, format, args);
    va_end(args);
}

void CFTraceVoid::call_start(long level, const char* format, va_list args)
{
    if (!supports(level)) return;
    char prefix[256];
    if (m_hasObject)
        snprintf(prefix, sizeof prefix, format ? "<%p> %s::%s() Start, " : "<%p> %s::%s() Start", m_object,
                 m_className, m_function);
    else
        snprintf(prefix, sizeof prefix, format ? "%s() Start, " : "%s() Start", m_function);
    m_logger->PrintARG(level, prefix, format, args);
}

CFTraceVoid::~CFTraceVoid()
{
    if (!m_started) return;
    m_started = 0;
    if (!supports(QMLOG_DEBUG)) return;
    char n[256];
    name(n, sizeof n);
    m_logger->Print(QMLOG_DEBUG, nullptr, "%s() End, Elapsed: %ums", n, elapsedMs());
}

CFTraceEnum::~CFTraceEnum()
{
    if (!m_started) return;
    m_started = 0;  // keeps the base destructor silent
    QMCOMError result = m_result ? *m_result : QM_Success;
    const char* text = QMFunc::GetErrorStr(result);
    char n[256];
    name(n, sizeof n);
    if (supports(QMLOG_DEBUG))
        m_logger->Print(QMLOG_DEBUG, nullptr, "%s() End, Elapsed: %ums, Return: %s", n, elapsedMs(),
                        text ? text : "(unknown)");
    else if (result != QM_Success && supports(QMLOG_ERROR))
        m_logger->Print(QMLOG_ERROR, nullptr, "%s(), Elapsed: %ums, Error: %s", n, elapsedMs(),
                        text ? text : "(unknown)");
}
