// The applications' logging set-up: OS logger, rolling file logger with the
// kit's line form, level "all", and the crash handlers reporting into the file.
#pragma once

#include <memory>
#include <string>

#include "platform/log/log.h"

namespace qm {

struct QMLogOptions
{
    std::string appName; // OS logger identity and default file base name
    std::string folder; // empty: platform::log::defaultLogFolder(appName)
    std::string baseName; // empty: appName
    bool osLogger = true; // also log to the OS logger (syslog)
};

// Adds the loggers to the application log and installs the crash handlers.
// Returns the rolling file sink. Throws spdlog::spdlog_ex when the folder or
// file cannot be made.
std::shared_ptr<platform::log::RollingFileSink> startAppLogging(const QMLogOptions &options);

} // namespace qm
