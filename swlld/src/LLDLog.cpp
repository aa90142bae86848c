#include "LLDLog.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <syslog.h>
#include <sys/time.h>
#include <unistd.h>

#include "EffectTrace.h"

namespace swlld {

namespace {
// Process-wide trace state. The level and the mode flag are read without
// the lock by LLDLog's fast path, so they are atomics.
std::atomic<int32_t> g_level{1};
std::atomic<bool> g_pathGiven{false};
char g_path[1024];
char g_line[1024];
std::mutex g_lock;
std::function<void(const std::string &)> g_sink;

// The image effects write their lines into the engine trace.
void EffectLine(const char *line) { LLDLog("%s", line); }
const bool g_effectsTraced = (effects::SetTraceSink(EffectLine), true);
} // namespace

void SetLLDLogSystemSink(std::function<void(const std::string &)> sink) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_sink = std::move(sink);
}

void SetLLDLog(int32_t level, const char *path) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (path != nullptr && std::strlen(path) >= sizeof g_path) {
        // Too long for the buffer: keep the previous file rather than
        // writing to a cut path somewhere else.
        g_level = level;
        return;
    }
    g_level = level;
    g_pathGiven = path != nullptr;
    if (level > 0 && path != nullptr) {
        std::memset(g_path, 0, sizeof g_path);
        std::strncpy(g_path, path, sizeof g_path - 1);
    }
}

void LLDLog(const char *format, ...) {
    if (g_level.load() == 0)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    std::memset(g_line, 0, sizeof g_line);

    // File mode: one open, stamp, message and close per line, so others may
    // move or delete the file between lines.
    if (g_pathGiven && g_path[0] != '\0') {
        if (FILE *f = std::fopen(g_path, "a+")) {
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            struct tm lt;
            localtime_r(&tv.tv_sec, &lt);
            std::snprintf(g_line, sizeof g_line, "%02d:%02d:%02d.%06d: ", lt.tm_hour, lt.tm_min,
                          lt.tm_sec, static_cast<int>(tv.tv_usec / 1000));
            std::fputs(g_line, f);
            va_list ap;
            va_start(ap, format);
            std::vfprintf(f, format, ap);
            va_end(ap);
            std::fflush(f);
            std::fclose(f);
            return;
        }
    }

    // System-log mode: the text is handed over as an argument, never as a
    // format, so a '%' in it stays as it is.
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_line, sizeof g_line, format, ap);
    va_end(ap);
    if (g_sink)
        g_sink(g_line);
    else
        syslog(LOG_NOTICE, "%s", g_line);
}

void SleepMs(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint32_t GetTickMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

const char *StrStrNoCase(const char *haystack, const char *needle) {
    if (haystack == nullptr || needle == nullptr)
        return nullptr;
    if (*needle == '\0')
        return haystack;
    for (const char *h = haystack; *h != '\0'; ++h) {
        const char *a = h;
        const char *b = needle;
        while (*a != '\0' && *b != '\0' &&
               std::toupper(static_cast<unsigned char>(*a)) ==
                   std::toupper(static_cast<unsigned char>(*b))) {
            ++a;
            ++b;
        }
        if (*b == '\0')
            return h;
    }
    return nullptr;
}

} // namespace swlld
