// Crash reports: an uncaught C++ exception or a fatal signal becomes one
// error entry "崩溃信息：<report>" in the application's log.
//
// Signals are reported with async-signal-safe calls only (the report is built
// in a buffer prepared at installation and written straight to the newest
// file of the crash log folder and to standard error). Faults (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) then restore the default action
// and raise the signal again, so the process ends by that signal; SIGHUP,
// SIGINT, SIGQUIT, SIGPIPE and SIGALRM are reported and the program goes on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace qm {

class QMExceptionHandler
{
public:
    // What the report says about the application; missing values print "(null)".
    struct AppInfo
    {
        std::optional<std::string> identifier; // e.g. "com.kelmar.installer"
        std::optional<std::string> shortVersion; // e.g. "1.2.0"
        std::optional<std::string> version; // build number
    };
    static void setAppInfo(const AppInfo &info);

    // Where signal reports go besides standard error: the newest file named
    // "<baseName> *.log" in folder (the rolling file logger's naming). Empty
    // folder: standard error only.
    static void setCrashLog(const std::string &folder, const std::string &baseName);

    // Installs the terminate handler and the signal handlers, once per
    // process; later calls do nothing.
    static void uncaughtExceptionHandler();

    // The current call stack, innermost first, at most 128 frames.
    static std::vector<std::string> backtrace();

    // The reason text of a signal report.
    static std::string reasonForSignal(int signo);

    // The caught signals, in installation order.
    static const std::vector<int> &caughtSignals();
};

// The application log (platform::log::facility()); the first call installs
// the crash handlers.
std::shared_ptr<spdlog::logger> appLog();

} // namespace qm
