#include "appkit/QMLogFormatter.h"

#include <ctime>

#include <fmt/format.h>

namespace qm {

int QMLogFormatter::flagForLevel(platform::log::Level level)
{
    switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
        return kLogFlagError;
    case spdlog::level::warn:
        return kLogFlagWarning;
    case spdlog::level::info:
        return kLogFlagInfo;
    case spdlog::level::debug:
        return kLogFlagDebug;
    case spdlog::level::trace:
        return kLogFlagVerbose;
    default:
        return kLogFlagInfo;
    }
}

std::string_view QMLogFormatter::markForFlag(int flag)
{
    switch (flag) {
    case kLogFlagError:
        return "\u274C";
    case kLogFlagWarning:
        return "\u26A0\uFE0F";
    case kLogFlagDebug:
        return "\U0001F468\U0001F3FB\u200D\U0001F4BB";
    case kLogFlagVerbose:
        return "\U0001F4BC";
    default:
        return "\U0001F7E2";
    }
}

std::string QMLogFormatter::formatDate(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    std::tm tm {};
    localtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string_view QMLogFormatter::fileNameOf(std::string_view path)
{
    auto slash = path.find_last_of('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    auto dot = path.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0)
        path = path.substr(0, dot);
    return path;
}

std::string QMLogFormatter::formatLogMessage(const platform::log::Record &record)
{
    int flag = flagForLevel(record.level);
    std::string date = formatDate(record.time);
    if (flag == kLogFlagError || flag == kLogFlagVerbose) {
        return fmt::format("[{} TID:{:>6}] {} <FileName: {}> <Function: {}> <Line: {}> {}", date, record.threadId,
            markForFlag(flag), fileNameOf(record.file), record.function, record.line, record.message);
    }
    return fmt::format("[{} TID:{:>6}] {} {}", date, record.threadId, markForFlag(flag), record.message);
}

platform::log::Formatter QMLogFormatter::hook()
{
    return [](const platform::log::Record &r) { return formatLogMessage(r); };
}

} // namespace qm
