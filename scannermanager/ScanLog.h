// Diagnostic lines of the scanner manager: each goes to the system log at
// notice level, and to the sink an application or test installs.
#pragma once

#include <functional>
#include <string_view>

namespace scannermanager {

// Formats one line (printf style; the format is always one of ours).
void smLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Every later line is also handed to `sink` (empty: none). The sink is
// called on the thread that logs and must not log itself.
using LogSink = std::function<void(std::string_view)>;
void setLogSink(LogSink sink);

} // namespace scannermanager
