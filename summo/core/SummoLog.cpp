#include "summo/core/SummoLog.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/log/log.h"
#include "scannermanager/ScanLog.h"

namespace summo {

namespace {

std::mutex g_mutex;

// One line on standard error, with the local time to the millisecond.
void WriteLine(std::string_view text) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm t{};
    localtime_r(&tv.tv_sec, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::fprintf(stderr, "[%s.%03ld] %.*s\n", stamp, long(tv.tv_usec / 1000), int(text.size()), text.data());
        std::fflush(stderr);
    }
}

} // namespace

void summoLog(const char *format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    WriteLine(buf);
    platform::log::systemLogNotice(buf);
}

void installSummoLog() {
    // The manager already writes its lines to the system log.
    scannermanager::setLogSink([](std::string_view line) { WriteLine(line); });
}

} // namespace summo
