// Crash reports of the framework: an uncaught C++ exception or a fatal signal
// writes a report into the framework's log file (and to standard error),
// then the process ends the way it would have without the reporter.
#pragma once

#include <string>
#include <vector>

namespace qmc {

extern const char *const UncaughtExceptionHandlerSignalExceptionName;
extern const char *const UncaughtExceptionHandlerSignalKey;
extern const char *const UncaughtExceptionHandlerAddressesKey;

class QMCExceptionHandler
{
public:
    // Installs the terminate handler and the handlers of SIGQUIT, SIGILL,
    // SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV and SIGSYS. Reports go to
    // `reportFile` (appended). `version` is printed in the report. Installing
    // again replaces the file.
    static void uncaughtExceptionHandler(const std::string &reportFile, const std::string &version);

    // The current call stack, up to 128 frames, one text per frame.
    static std::vector<std::string> backtrace();

    // "SIGSEGV (segmentation violation)"; a number without a name prints as
    // the number itself.
    static std::string signalName(int signal);
};

} // namespace qmc
