// The applications' log line form:
//   "[yyyy-MM-dd HH:mm:ss.SSS TID:    42] 🟢 message"
// and, for errors and verbose messages,
//   "[... TID:    42] ❌ <FileName: f> <Function: fn> <Line: 7> message".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace qm {

// Message flags of the applications' logging.
enum LogFlag : int {
    kLogFlagError = 1,
    kLogFlagWarning = 2,
    kLogFlagInfo = 4,
    kLogFlagDebug = 8,
    kLogFlagVerbose = 16,
};

class QMLogFormatter
{
public:
    // The line for one record (no line end).
    static std::string formatLogMessage(const platform::log::Record &record);

    // err and critical -> error, warn -> warning, info, debug, trace -> verbose.
    static int flagForLevel(platform::log::Level level);
    // The mark of a flag; a flag outside the five gets the information mark.
    static std::string_view markForFlag(int flag);
    // "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone.
    static std::string formatDate(std::chrono::system_clock::time_point time);
    // A source path reduced to its file name without extension.
    static std::string_view fileNameOf(std::string_view path);

    // The hook to hand platform::log::setFormatter.
    static platform::log::Formatter hook();
};

} // namespace qm
