// Per-call tracer: start line with the arguments, end line with the elapsed time
// (and, for CFTraceEnum, the result's name), and error/warning/info/debug lines in between.
#pragma once

#include "qmcom.h"

#include <cstdarg>
#include <cstdint>

class CLogger;

class CFTrace {
public:
    CFTrace(CLogger* logger, const char* function);
    CFTrace(void* object, CLogger* logger, const char* className, const char* function);
    CFTrace(void* object, void* logger, const char* className, const char* function);
    virtual ~CFTrace() = default;
    CFTrace(const CFTrace&) = delete;
    CFTrace& operator=(const CFTrace&) = delete;

    void debug(const char* format, ...) QMCOM_PRINTF(2, 3);
    void info(const char* format, ...) QMCOM_PRINTF(2, 3);
    void warning(const char* sub, const char* format, ...) QMCOM_PRINTF(3, 4);
    void error(const char* sub, const char* format, ...) QMCOM_PRINTF(3, 4);
    void print(long level, const char* sub, const char* format, va_list args);

    // Hex dump at DEBUG: 16 bytes a line, hex padded to 47 characters, then the characters.
    void viewhex(uint32_t size, const char* data);

    CLogger* logger() const { return m_logger; }
    bool supports(long level) const;

protected:
    // "<%p> Class::Function" or "Function" into buf.
    void name(char* buf, size_t size) const;
    uint32_t elapsedMs() const;

    bool m_hasObject;
    void* m_object;
    CLogger* m_logger;
    uint8_t m_started = 0;
    char m_className[65];
    char m_function[129];
    uint64_t m_startUs;
};

class CFTraceVoid : public CFTrace {
public:
    using CFTrace::CFTrace;
    ~CFTraceVoid() override;

    // Sets the started flag and writes the start line at DEBUG.
    void call(const char* format = nullptr, ...) QMCOM_PRINTF(2, 3);
    void call_start(long level, const char* format, va_list args);
    void set_started() { m_started = 1; }
};

class CFTraceEnum : public CFTraceVoid {
public:
    CFTraceEnum(CLogger* logger, const char* function, QMCOMError* result)
        : CFTraceVoid(logger, function), m_result(result) {}
    CFTraceEnum(void* object, CLogger* logger, const char* className, const char* function, QMCOMError* result)
        : CFTraceVoid(object, logger, className, function), m_result(result) {}
    ~CFTraceEnum() override;

private:
    QMCOMError* m_result;
};
