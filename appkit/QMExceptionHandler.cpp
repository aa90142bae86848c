#include "appkit/QMExceptionHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dirent.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <unistd.h>

#include "appkit/QMLogFormatter.h"
#include "platform/log/log.h"

namespace qm {

namespace {

constexpr int kMaxFrames = 128;

// ---------------------------------------------------------------------------
// Everything the signal handler reads is prepared here, outside signal context.

struct Prepared
{
    char identifier[256] = "(null)";
    char version[256] = "(null) ((null))";
    char process[320] = "";
    char path[1024] = "";
    char osVersion[512] = "";
    char logFolder[1024] = "";
    char logBase[256] = "";
    long gmtOffset = 0; // seconds east of UTC, taken at installation
};

Prepared g_prep;
std::mutex g_prepMutex;
std::atomic<long> g_reportingThread {0}; // kernel tid of the thread writing a signal report
int g_symPipe[2] = {-1, -1};
char g_report[256 * 1024];
char g_symbols[96 * 1024];

// The signal handlers run on an alternate stack, so that a stack overflow is
// reported too. Each thread that logs gets one of its own that lives as long
// as the thread: a stack registered for a thread that has ended would be
// freed with it, or freed by another owner that finds it there. A thread that
// already has an alternate stack (one of the program's own or the sanitizer
// runtime's) keeps it.
class ThreadAltStack
{
public:
    ThreadAltStack()
    {
        stack_t current {};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return;
        void *mem = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return;
        stack_t ss {};
        ss.ss_sp = mem;
        ss.ss_size = kSize;
        if (::sigaltstack(&ss, nullptr) != 0) {
            ::munmap(mem, kSize);
            return;
        }
        mem_ = mem;
    }
    ~ThreadAltStack()
    {
        if (!mem_)
            return;
        stack_t current {};
        if (::sigaltstack(nullptr, &current) != 0)
            return;
        if (current.ss_sp == mem_ && !(current.ss_flags & SS_DISABLE)) {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            if (::sigaltstack(&off, nullptr) != 0)
                return; // still in use: left to the process
        }
        ::munmap(mem_, kSize);
    }
    ThreadAltStack(const ThreadAltStack &) = delete;
    ThreadAltStack &operator=(const ThreadAltStack &) = delete;

private:
    static constexpr std::size_t kSize = 64 * 1024;
    void *mem_ = nullptr;
};

void copyText(char *dst, std::size_t size, std::string_view src)
{
    std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Bounded append-only text buffer; safe in a signal handler.
class Buf
{
public:
    Buf(char *data, std::size_t cap)
        : d_(data)
        , cap_(cap)
    {
    }
    Buf &s(const char *t) { return s(t, std::strlen(t)); }
    Buf &s(const char *t, std::size_t n)
    {
        for (std::size_t i = 0; i < n && len_ < cap_; ++i)
            d_[len_++] = t[i];
        return *this;
    }
    Buf &u(unsigned long long v, int width = 0, char pad = '0')
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        for (int i = n; i < width; ++i)
            s(&pad, 1);
        while (n)
            s(&tmp[--n], 1);
        return *this;
    }
    Buf &i(long long v)
    {
        if (v < 0) {
            s("-");
            return u(static_cast<unsigned long long>(-(v + 1)) + 1);
        }
        return u(static_cast<unsigned long long>(v));
    }
    std::size_t size() const { return len_; }
    const char *data() const { return d_; }

private:
    char *d_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

void writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Broken-down civil time from seconds since the epoch (no locale, no locks).
struct Civil
{
    long long year;
    unsigned month, day, hour, minute, second;
};

Civil civilFrom(long long t)
{
    long long days = t / 86400;
    long long rem = t % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
        static_cast<unsigned>(rem % 60)};
}

void putDate(Buf &b, const Civil &c)
{
    b.i(c.year).s("-").u(c.month, 2).s("-").u(c.day, 2).s(" ").u(c.hour, 2).s(":").u(c.minute, 2).s(":").u(c.second, 2);
}

// A fresh random (version 4) UUID in upper case, from getrandom.
void putUuid(Buf &b)
{
    unsigned char r[16] = {};
    std::size_t got = 0;
    while (got < sizeof r) {
        long n = ::syscall(SYS_getrandom, r + got, sizeof r - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    r[6] = static_cast<unsigned char>((r[6] & 0x0F) | 0x40);
    r[8] = static_cast<unsigned char>((r[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            b.s("-");
        char two[2] = {hex[r[i] >> 4], hex[r[i] & 15]};
        b.s(two, 2);
    }
}

const char *signalReason(int signo)
{
    switch (signo) {
    case SIGHUP:
        return "Signal SIGHUP was raised!\n";
    case SIGINT:
        return "Signal SIGINT was raised!\n";
    case SIGQUIT:
        return "Signal SIGQUIT was raised!\n";
    case SIGILL:
        return "Signal SIGILL was raised!\n";
    case SIGABRT:
        return "Signal SIGABRT was raised!\n";
    case SIGFPE:
        return "Signal SIGFPE was raised!\n";
    case SIGBUS:
        return "Signal SIGBUS was raised!\n";
    case SIGSEGV:
        return "Signal SIGSEGV was raised!\n";
    case SIGPIPE:
        return "Signal SIGPIPE was raised!\n";
    case SIGALRM:
        return "Signal SIGALRM was raised!\n";
    default:
        return nullptr;
    }
}

void putReason(Buf &b, int signo)
{
    if (const char *r = signalReason(signo))
        b.s(r);
    else
        b.s("Signal ").i(signo).s(" was raised!");
}

bool isFault(int signo)
{
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE || signo == SIGABRT
        || signo == SIGTRAP;
}

// The report body; stack is the call-stack section (already ending in a line end
// when not empty).
void putReport(Buf &b, std::string_view name, void (*reason)(Buf &, const void *), const void *reasonArg,
    void (*stack)(Buf &, const void *), const void *stackArg, long long nowSecs)
{
    b.s("\n[ Uncaught Exception ]\n\nName: ").s(name.data(), name.size()).s(", \n\nReason: ");
    reason(b, reasonArg);
    b.s("\n\nProcess: ").s(g_prep.process);
    b.s("\n\nPath: ").s(g_prep.path);
    b.s("\n\nIdentifier: ").s(g_prep.identifier);
    b.s("\n\nVersion: ").s(g_prep.version);
    // The report's own date pattern writes the seconds again after the point.
    Civil c = civilFrom(nowSecs + g_prep.gmtOffset);
    b.s("\n\nDate/Time: ");
    putDate(b, c);
    b.s(".").u(c.second, 3).s(" ");
    long off = g_prep.gmtOffset;
    b.s(off < 0 ? "-" : "+");
    if (off < 0)
        off = -off;
    b.u(static_cast<unsigned long long>(off / 3600), 2).u(static_cast<unsigned long long>(off % 3600 / 60), 2);
    b.s("\n\nOS Version: ").s(g_prep.osVersion);
    b.s("\n\nAnonymous UUID: ");
    putUuid(b);
    b.s("\n\n[ Fe Symbols Start ]\n");
    stack(b, stackArg);
    b.s("[ Fe Symbols End ]\n\n");
}

// The head of the error entry, in the long line form with this file's location.
void putEntryHead(Buf &b, long long nowMs, int line, const char *function)
{
    Civil c = civilFrom(nowMs / 1000 + g_prep.gmtOffset);
    b.s("[");
    putDate(b, c);
    b.s(".").u(static_cast<unsigned long long>(nowMs % 1000), 3).s(" TID:");
    char tid[24];
    Buf t(tid, sizeof tid);
    t.u(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    for (std::size_t i = t.size(); i < 6; ++i)
        b.s(" ");
    b.s(tid, t.size());
    b.s("] \u274C <FileName: ")
        .s("QMExceptionHandler")
        .s("> <Function: ")
        .s(function)
        .s("> <Line: ")
        .i(line)
        .s("> 崩溃信息：");
}

// Opens the newest "<base> *.log" of the crash log folder for appending
// (getdents64 and open only: both are async-signal-safe).
int openCrashLog()
{
    if (!g_prep.logFolder[0])
        return -1;
    int dfd = ::open(g_prep.logFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    static char best[256];
    best[0] = '\0';
    std::size_t baseLen = std::strlen(g_prep.logBase);
    alignas(8) static char dents[8192];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dfd, dents, sizeof dents);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            auto *d = reinterpret_cast<struct dirent64 *>(dents + off);
            off += d->d_reclen;
            const char *nm = d->d_name;
            std::size_t len = std::strlen(nm);
            if (len <= baseLen + 5 || len >= sizeof best || std::strncmp(nm, g_prep.logBase, baseLen) != 0
                || nm[baseLen] != ' ' || std::strcmp(nm + len - 4, ".log") != 0)
                continue;
            if (std::strcmp(nm, best) > 0)
                std::memcpy(best, nm, len + 1);
        }
    }
    int fd = best[0] ? ::openat(dfd, best, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW) : -1;
    ::close(dfd);
    return fd;
}

long long nowMillis()
{
    struct timespec ts
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void signalReasonWriter(Buf &b, const void *arg) { putReason(b, *static_cast<const int *>(arg)); }

// The user-information text that stands in for the call stack of a signal report.
void signalStackWriter(Buf &b, const void *arg)
{
    int signo = *static_cast<const int *>(arg);
    void *frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);

    // Symbolise through a pipe: backtrace_symbols_fd does not allocate.
    std::size_t symLen = 0;
    if (g_symPipe[0] >= 0) {
        while (::read(g_symPipe[0], g_symbols, sizeof g_symbols) > 0) { }
        ::backtrace_symbols_fd(frames, n, g_symPipe[1]);
        for (;;) {
            ssize_t r = ::read(g_symPipe[0], g_symbols + symLen, sizeof g_symbols - symLen);
            if (r <= 0)
                break;
            symLen += static_cast<std::size_t>(r);
        }
    }
    b.s("{\n    UncaughtExceptionHandlerAddressesKey =     (\n");
    std::size_t start = 0;
    bool first = true;
    for (std::size_t i = 0; i < symLen; ++i) {
        if (g_symbols[i] != '\n')
            continue;
        if (!first)
            b.s(",\n");
        first = false;
        b.s("        \"");
        for (std::size_t k = start; k < i; ++k) {
            if (g_symbols[k] == '"' || g_symbols[k] == '\\')
                b.s("\\");
            b.s(&g_symbols[k], 1);
        }
        b.s("\"");
        start = i + 1;
    }
    if (!first)
        b.s("\n");
    b.s("    );\n    UncaughtExceptionHandlerSignalKey = ").i(signo).s(";\n}");
}

void signalHandler(int signo)
{
    int savedErrno = errno;
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    while (!g_reportingThread.compare_exchange_strong(expected, self)) {
        if (expected == self || !isFault(signo)) {
            // A fault inside our own report ends the process now; another
            // signal meanwhile is not reported.
            if (isFault(signo)) {
                ::signal(signo, SIG_DFL);
                ::raise(signo);
            }
            errno = savedErrno;
            return;
        }
        // Another thread is reporting: let it finish (it ends the process if
        // its signal is a fault).
        struct timespec pause
        {
            0, 1000000
        };
        ::nanosleep(&pause, nullptr);
        expected = 0;
    }
    long long ms = nowMillis();
    Buf b(g_report, sizeof g_report);
    putEntryHead(b, ms, __LINE__, "signalHandler");
    putReport(b, "UncaughtExceptionHandlerSignalExceptionName", signalReasonWriter, &signo, signalStackWriter, &signo,
        ms / 1000);
    b.s("\n");
    int fd = openCrashLog();
    if (fd >= 0) {
        writeAll(fd, b.data(), b.size());
        ::close(fd);
    }
    writeAll(STDERR_FILENO, b.data(), b.size());

    if (isFault(signo)) {
        // Returning would run the faulting instruction again: end by the
        // signal, delivered as soon as this handler returns. The report mark
        // stays set so that no other thread starts a report meanwhile.
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        errno = savedErrno;
        return;
    }
    g_reportingThread.store(0);
    errno = savedErrno;
}

std::string demangle(const char *name)
{
    int status = 0;
    char *d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

void textWriter(Buf &b, const void *arg)
{
    const auto *s = static_cast<const std::string *>(arg);
    b.s(s->data(), s->size());
}

// Uncaught exception: report through the application log, then abort without
// a second report for the SIGABRT that follows.
[[noreturn]] void terminateHandler()
{
    std::string name = "Unknown", reason = "(null)";
    if (auto *type = abi::__cxa_current_exception_type())
        name = demangle(type->name());
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            reason = e.what();
        } catch (...) {
        }
    } else {
        name = "std::terminate";
        reason = "terminate called without an active exception";
    }
    std::string stack;
    for (const auto &line : QMExceptionHandler::backtrace())
        stack += line + "\r\n";

    static char body[256 * 1024];
    Buf b(body, sizeof body);
    putReport(b, name, textWriter, &reason, textWriter, &stack, nowMillis() / 1000);
    auto log = platform::log::facility();
    log->log(spdlog::source_loc {"QMExceptionHandler.cpp", __LINE__, "terminateHandler"}, spdlog::level::err,
        "崩溃信息：{}", std::string_view(b.data(), b.size()));
    log->flush();
    writeAll(STDERR_FILENO, b.data(), b.size());

    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

std::string readOsVersion()
{
    std::string pretty;
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            pretty = line.substr(12);
            if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\''))
                pretty = pretty.substr(1, pretty.size() - 2);
        }
    }
    struct utsname u
    {
    };
    ::uname(&u);
    if (pretty.empty())
        pretty = u.sysname;
    return "Version " + pretty + " (Kernel " + u.release + ")";
}

std::string readArgv0()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

} // namespace

void QMExceptionHandler::setAppInfo(const AppInfo &info)
{
    std::lock_guard lock(g_prepMutex);
    copyText(g_prep.identifier, sizeof g_prep.identifier, info.identifier.value_or("(null)"));
    std::string v = info.shortVersion.value_or("(null)") + " (" + info.version.value_or("(null)") + ")";
    copyText(g_prep.version, sizeof g_prep.version, v);
}

void QMExceptionHandler::setCrashLog(const std::string &folder, const std::string &baseName)
{
    std::lock_guard lock(g_prepMutex);
    copyText(g_prep.logFolder, sizeof g_prep.logFolder, folder);
    copyText(g_prep.logBase, sizeof g_prep.logBase, baseName);
}

const std::vector<int> &QMExceptionHandler::caughtSignals()
{
    static const std::vector<int> signals
        = {SIGFPE, SIGBUS, SIGHUP, SIGINT, SIGILL, SIGPIPE, SIGQUIT, SIGABRT, SIGSEGV, SIGTRAP, SIGALRM};
    return signals;
}

std::string QMExceptionHandler::reasonForSignal(int signo)
{
    char tmp[64];
    Buf b(tmp, sizeof tmp);
    putReason(b, signo);
    return std::string(b.data(), b.size());
}

std::vector<std::string> QMExceptionHandler::backtrace()
{
    void *frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    std::vector<std::string> lines;
    char **symbols = ::backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i)
        lines.emplace_back(symbols ? symbols[i] : "??");
    std::free(symbols);
    return lines;
}

void QMExceptionHandler::uncaughtExceptionHandler()
{
    static thread_local ThreadAltStack altStack;
    static std::once_flag once;
    std::call_once(once, [] {
        {
            std::lock_guard lock(g_prepMutex);
            const char *name = program_invocation_short_name;
            std::string process = std::string(name ? name : "") + " [" + std::to_string(::getpid()) + "]";
            copyText(g_prep.process, sizeof g_prep.process, process);
            copyText(g_prep.path, sizeof g_prep.path, readArgv0());
            copyText(g_prep.osVersion, sizeof g_prep.osVersion, readOsVersion());
            std::time_t now = std::time(nullptr);
            std::tm tm {};
            localtime_r(&now, &tm);
            g_prep.gmtOffset = tm.tm_gmtoff;
        }
        // Load the unwinder now: its first use may allocate, which a signal
        // handler must not do.
        void *warm[4];
        ::backtrace(warm, 4);
        if (::pipe2(g_symPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_symPipe[0] = g_symPipe[1] = -1;

        std::set_terminate(terminateHandler);
        struct sigaction sa
        {
        };
        sa.sa_handler = signalHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK | SA_RESTART;
        for (int s : caughtSignals())
            ::sigaction(s, &sa, nullptr);
    });
}

std::shared_ptr<spdlog::logger> appLog()
{
    QMExceptionHandler::uncaughtExceptionHandler();
    return platform::log::facility();
}

} // namespace qm
