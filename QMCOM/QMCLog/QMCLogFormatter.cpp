#include "QMCOM/QMCLog/QMCLogFormatter.h"

#include <ctime>

#include <fmt/format.h>

namespace qmc {

std::string QMCLogFormatter::formatDate(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm tm {};
    localtime_r(&seconds, &tm);
    char head[32], zone[16];
    std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%Z", &tm);
    return fmt::format("{}.{:03d} {}", head, millis, zone);
}

unsigned QMCLogFormatter::flagFromLevel(platform::log::Level level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
        return 1;
    case spdlog::level::warn:
        return 2;
    case spdlog::level::info:
        return 4;
    case spdlog::level::debug:
        return 8;
    case spdlog::level::trace:
        return 16;
    default:
        return 0;
    }
}

std::string QMCLogFormatter::formatLogMessage(const QMCLogMessage &m) const
{
    const std::string date = formatDate(m.timestamp);
    if (m.flag == 1)
        return fmt::format(
            "[{} TID:{:>6}] {} <Function: {}> <Line: {}> {}", date, m.threadID, "❌", m.function, m.line, m.message);
    const char *mark;
    switch (m.flag) {
    case 2:
        mark = "⚠️";
        break;
    case 4:
        mark = "✅";
        break;
    case 8:
        mark = "🔨";
        break;
    case 16:
        mark = "📦";
        break;
    default:
        mark = "(null)";
        break;
    }
    return fmt::format("[{} TID:{:>6}] {} {}", date, m.threadID, mark, m.message);
}

std::string QMCLogFormatter::formatRecord(const platform::log::Record &r) const
{
    QMCLogMessage m;
    m.timestamp = r.time;
    m.threadID = std::to_string(r.threadId);
    m.flag = flagFromLevel(r.level);
    m.function = std::string(r.function);
    m.line = r.line;
    m.message = std::string(r.message);
    return formatLogMessage(m);
}

} // namespace qmc
