// The framework's own logging instance, apart from the application's: an OS
// logger and the framework's log file, each with its own level. Lines are
// written synchronously, so nothing is lost when the process ends.
#pragma once

#include <memory>
#include <string>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "platform/log/log.h"

namespace qmc::log {

// The current logger (never null). Lines logged while it has no sinks are
// dropped.
std::shared_ptr<spdlog::logger> logger();

// Removes every sink.
void removeAllLoggers();
// Adds a sink that writes messages of `level` and above.
void addLogger(std::shared_ptr<spdlog::sinks::sink> sink, platform::log::Level level);
// Writes out what the sinks hold.
void flush();

// The facility level of an application's level mask: 1 error, 3 warning,
// 7 info, 15 debug, 255 everything; any other value logs nothing.
platform::log::Level levelFromMask(uint64_t mask);

} // namespace qmc::log

#define QMC_LOG_AT(lvl, ...)                                                                                           \
    do {                                                                                                               \
        auto qmcLogger_ = ::qmc::log::logger();                                                                        \
        if (qmcLogger_->should_log(lvl))                                                                               \
            qmcLogger_->log(::spdlog::source_loc {__FILE__, __LINE__, static_cast<const char *>(__func__)}, lvl,       \
                ::fmt::format(__VA_ARGS__));                                                                           \
    } while (0)

#define QMCLogError(...) QMC_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define QMCLogWarn(...) QMC_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define QMCLogInfo(...) QMC_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define QMCLogDebug(...) QMC_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define QMCLogVerbose(...) QMC_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
