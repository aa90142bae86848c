// Line format of the framework's own log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/log/log.h"

namespace qmc {

// One message as the formatter sees it. `flag` is the level bit:
// 1 error, 2 warning, 4 info, 8 debug, 16 verbose.
struct QMCLogMessage
{
    std::chrono::system_clock::time_point timestamp;
    std::string threadID;
    unsigned flag = 0;
    std::string function;
    long line = 0;
    std::string message;
};

class QMCLogFormatter
{
public:
    // Errors: "[<date> TID:<tid>] ❌ <Function: f> <Line: n> message";
    // others: "[<date> TID:<tid>] <mark> message", the mark "(null)" for an
    // unknown flag. The date is local time "yyyy-MM-dd HH:mm:ss.SSS <zone>"
    // and the thread id is right-aligned in six places.
    std::string formatLogMessage(const QMCLogMessage &message) const;

    // The same for a record of the logging facility.
    std::string formatRecord(const platform::log::Record &record) const;

    static std::string formatDate(std::chrono::system_clock::time_point time);
    static unsigned flagFromLevel(platform::log::Level level);
};

} // namespace qmc
