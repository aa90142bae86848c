// The Wi-Fi tool's log: the application log of the kit.
#pragma once

#include <spdlog/spdlog.h>

#include "appkit/QMExceptionHandler.h"

namespace lanyard {

inline spdlog::logger &qmLog() { return *qm::appLog(); }

} // namespace lanyard
