#include "scannermanager/ScanLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/log/log.h"

namespace scannermanager {

namespace {
std::mutex g_sinkMutex;
LogSink g_sink;
} // namespace

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void smLog(const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    platform::log::systemLogNotice(line);
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink)
        g_sink(line);
}

} // namespace scannermanager
