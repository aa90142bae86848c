#include "QMCOM/QMCLog/QMCExceptionHandler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string_view>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <unistd.h>

#include <cxxabi.h>
#include <execinfo.h>

#include "QMCOM/QMCLog/QMCLog.h"

namespace qmc {

const char *const UncaughtExceptionHandlerSignalExceptionName = "UncaughtExceptionHandlerSignalExceptionName";
const char *const UncaughtExceptionHandlerSignalKey = "UncaughtExceptionHandlerSignalKey";
const char *const UncaughtExceptionHandlerAddressesKey = "UncaughtExceptionHandlerAddressesKey";

namespace {

struct SignalText
{
    int number;
    const char *text;
};

const SignalText kSignalNames[] = {
    {SIGHUP, "SIGHUP (hangup)"},
    {SIGINT, "SIGINT (interrupt)"},
    {SIGQUIT, "SIGQUIT (quit)"},
    {SIGILL, "SIGILL (illegal instruction)"},
    {SIGTRAP, "SIGTRAP (trace trap)"},
    {SIGABRT, "SIGABRT (abort())"},
    {SIGBUS, "SIGBUS (bus error)"},
    {SIGFPE, "SIGFPE (floating point exception)"},
    {SIGKILL, "SIGKILL (kill)"},
    {SIGUSR1, "SIGUSR1 (user defined signal 1)"},
    {SIGSEGV, "SIGSEGV (segmentation violation)"},
    {SIGUSR2, "SIGUSR2 (user defined signal 2)"},
    {SIGPIPE, "SIGPIPE (write on a pipe with no one to read it)"},
    {SIGALRM, "SIGALRM (alarm clock)"},
    {SIGTERM, "SIGTERM (software termination signal from kill)"},
    {SIGSTKFLT, "SIGSTKFLT (stack fault on coprocessor)"},
    {SIGCHLD, "SIGCHLD (to parent on child stop or exit)"},
    {SIGCONT, "SIGCONT (continue a stopped process)"},
    {SIGSTOP, "SIGSTOP (sendable stop signal not from tty)"},
    {SIGTSTP, "SIGTSTP (stop signal from tty)"},
    {SIGTTIN, "SIGTTIN (to readers pgrp upon background tty read)"},
    {SIGTTOU, "SIGTTOU (like TTIN for output)"},
    {SIGURG, "SIGURG (urgent condition on IO channel)"},
    {SIGXCPU, "SIGXCPU (exceeded CPU time limit)"},
    {SIGXFSZ, "SIGXFSZ (exceeded file size limit)"},
    {SIGVTALRM, "SIGVTALRM (virtual time alarm)"},
    {SIGPROF, "SIGPROF (profiling time alarm)"},
    {SIGWINCH, "SIGWINCH (window size changes)"},
    {SIGIO, "SIGIO (input/output possible signal)"},
    {SIGPWR, "SIGPWR (power failure restart)"},
    {SIGSYS, "SIGSYS (bad argument to system call)"},
};

const int kFatalSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS};

const char *signalText(int signal)
{
    for (const auto &entry : kSignalNames)
        if (entry.number == signal)
            return entry.text;
    return nullptr;
}

// Everything the signal handler prints besides the signal and the stack is
// prepared here at installation, because a handler may only use
// async-signal-safe calls: no allocation, no stdio, no locks.
struct ReportContext
{
    int fd = -1;
    char process[320] = {};
    char path[4096] = {};
    char identifier[256] = {};
    char version[128] = {};
    char osVersion[512] = {};
    char uuid[64] = {};
};

ReportContext gContext;
std::atomic<int> gReportFd {-1};
std::atomic<bool> gHandling {false};

// Async-signal-safe output helpers.
void put(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void putNumber(int fd, unsigned long value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 20);
    while (n < width && n < 20)
        digits[n++] = '0';
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    put(fd, out);
}

// "yyyy-MM-dd HH:mm:ss.SSS +0000" in UTC from the real-time clock, by hand
// (gmtime_r is not on the list of safe calls).
void putDate(int fd)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long days = ts.tv_sec / 86400;
    long secs = static_cast<long>(ts.tv_sec % 86400);
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2)
        ++year;

    putNumber(fd, static_cast<unsigned long>(year), 4);
    put(fd, "-");
    putNumber(fd, month, 2);
    put(fd, "-");
    putNumber(fd, day, 2);
    put(fd, " ");
    putNumber(fd, static_cast<unsigned long>(secs / 3600), 2);
    put(fd, ":");
    putNumber(fd, static_cast<unsigned long>(secs / 60 % 60), 2);
    put(fd, ":");
    putNumber(fd, static_cast<unsigned long>(secs % 60), 2);
    put(fd, ".");
    putNumber(fd, static_cast<unsigned long>(ts.tv_nsec / 1000000), 3);
    put(fd, " +0000");
}

// The report up to the symbols; `name` and `reason` are plain texts.
void putReportHead(int fd, const char *name, const char *reasonHead, const char *reasonTail, const char *function)
{
    put(fd, "[");
    putDate(fd);
    put(fd, " TID:");
    putNumber(fd, static_cast<unsigned long>(syscall(SYS_gettid)), 1);
    put(fd, "] ❌ <Function: ");
    put(fd, function);
    put(fd, "> <Line: 0> 崩溃信息：\n[ Uncaught Exception ]\n\nName: ");
    put(fd, name);
    put(fd, ", \n\nReason: ");
    put(fd, reasonHead);
    put(fd, reasonTail);
    put(fd, " 👈👈👈\n\nProcess: ");
    put(fd, gContext.process);
    put(fd, "\n\nPath: ");
    put(fd, gContext.path);
    put(fd, "\n\nIdentifier: ");
    put(fd, gContext.identifier);
    put(fd, "\n\nVersion: ");
    put(fd, gContext.version);
    put(fd, "\n\nDate/Time: ");
    putDate(fd);
    put(fd, "\n\nOS Version: ");
    put(fd, gContext.osVersion);
    put(fd, "\n\nAnonymous UUID: ");
    put(fd, gContext.uuid);
    put(fd, "\n\n[ Fe Symbols Start ]\n");
}

void putSignalReport(int fd, int signal, void *const *frames, int frameCount)
{
    const char *text = signalText(signal);
    char number[16];
    if (text == nullptr) {
        // Only digits; no formatting calls.
        int n = 0, v = signal < 0 ? 0 : signal;
        char rev[12];
        do {
            rev[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 11);
        for (int i = 0; i < n; ++i)
            number[i] = rev[n - 1 - i];
        number[n] = '\0';
        text = number;
    }
    char reason[96] = "Signal ";
    size_t used = std::strlen(reason);
    for (size_t i = 0; text[i] && used + 1 < sizeof reason; ++i)
        reason[used++] = text[i];
    reason[used] = '\0';
    putReportHead(fd, UncaughtExceptionHandlerSignalExceptionName, reason, " was raised!", "SignalHandler");
    backtrace_symbols_fd(frames, frameCount, fd);
    put(fd, "[ Fe Symbols End ]\n\n");
}

void signalHandler(int signal)
{
    // A second fatal signal while reporting goes straight to the default.
    if (!gHandling.exchange(true)) {
        void *frames[128];
        int count = ::backtrace(frames, 128);
        int fd = gReportFd.load();
        if (fd >= 0)
            putSignalReport(fd, signal, frames, count);
        putSignalReport(STDERR_FILENO, signal, frames, count);
    }
    // End the way the signal would have ended the process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

std::string demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

// Uncaught C++ exception: ordinary code may run here, so the report also goes
// through the framework's loggers; then abort without a second report.
[[noreturn]] void terminateHandler()
{
    std::string name = "std::terminate", reason = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            name = demangle(typeid(e).name());
            reason = e.what();
        } catch (...) {
            if (auto *type = abi::__cxa_current_exception_type())
                name = demangle(type->name());
            reason = "unknown exception";
        }
    }
    if (!gHandling.exchange(true)) {
        void *frames[128];
        int count = ::backtrace(frames, 128);
        for (int fd : {gReportFd.load(), static_cast<int>(STDERR_FILENO)}) {
            if (fd < 0)
                continue;
            putReportHead(fd, name.c_str(), reason.c_str(), "", "HandleException");
            backtrace_symbols_fd(frames, count, fd);
            put(fd, "[ Fe Symbols End ]\n\n");
        }
        QMCLogError("崩溃信息：Name: {}, Reason: {}", name, reason);
        log::flush();
    }
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void copyText(char *dst, size_t size, std::string_view text)
{
    size_t n = std::min(size - 1, text.size());
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

std::string readFirstLine(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void prepareContext(const std::string &version)
{
    std::string comm = readFirstLine("/proc/self/comm");
    copyText(gContext.process, sizeof gContext.process, comm + " [" + std::to_string(getpid()) + "]");

    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    copyText(gContext.path, sizeof gContext.path, n > 0 ? std::string_view(exe, static_cast<size_t>(n)) : "");
    copyText(gContext.identifier, sizeof gContext.identifier, comm);
    copyText(gContext.version, sizeof gContext.version, version);

    std::string os;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            os = line.substr(12);
            if (os.size() >= 2 && os.front() == '"' && os.back() == '"')
                os = os.substr(1, os.size() - 2);
        }
    }
    struct utsname uts;
    if (uname(&uts) == 0)
        os += std::string(os.empty() ? "" : " ") + "(" + uts.sysname + " " + uts.release + ")";
    copyText(gContext.osVersion, sizeof gContext.osVersion, os);
    copyText(gContext.uuid, sizeof gContext.uuid, readFirstLine("/proc/sys/kernel/random/uuid"));
}

} // namespace

std::string QMCExceptionHandler::signalName(int signal)
{
    const char *text = signalText(signal);
    return text ? std::string(text) : std::to_string(signal);
}

std::vector<std::string> QMCExceptionHandler::backtrace()
{
    void *frames[128];
    int count = ::backtrace(frames, 128);
    std::vector<std::string> out;
    std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, count), std::free);
    for (int i = 0; symbols && i < count; ++i)
        out.emplace_back(symbols.get()[i]);
    return out;
}

void QMCExceptionHandler::uncaughtExceptionHandler(const std::string &reportFile, const std::string &version)
{
    // backtrace() loads its unwinder on first use, which may allocate:
    // do that now rather than inside a handler.
    void *warmUp[4];
    ::backtrace(warmUp, 4);

    prepareContext(version);
    int fd = reportFile.empty() ? -1 : ::open(reportFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int old = gReportFd.exchange(fd);
    if (old >= 0)
        ::close(old);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);

    std::set_terminate(terminateHandler);
}

} // namespace qmc
