// Crash reports, made by a child program that really crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include "TestUtil.h"
#include "appkit/QMExceptionHandler.h"

extern char **environ;

namespace {

struct ChildResult
{
    int status = 0;
    std::string log; // every log file of the child, oldest first
    std::string stderrText;
};

ChildResult runChild(const std::string &mode, const kittest::TempDir &dir)
{
    const std::string folder = dir / "logs";
    const std::string errPath = dir / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string prog = APPKIT_CRASH_CHILD;
    std::vector<char *> argv {
        prog.data(), const_cast<char *>(mode.c_str()), const_cast<char *>(folder.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ChildResult r;
    if (rc != 0)
        return r;
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) { }
    std::vector<std::string> files;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(folder, ec))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const auto &f : files)
        r.log += kittest::readFile(f);
    r.stderrText = kittest::readFile(errPath);
    return r;
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Whether text has the given shape: '9' stands for a digit, 'X' for an
// upper-case hexadecimal digit, '?' for any character; the rest for itself.
bool shaped(std::string_view text, std::string_view shape)
{
    if (text.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char c = text[i], s = shape[i];
        if (s == '9'       ? !std::isdigit(static_cast<unsigned char>(c))
                : s == 'X' ? !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
                           : s != '?' && s != c)
            return false;
    }
    return true;
}

// The log line that opens the report: "[date TID:  nnn] ❌ <FileName: ...> ... 崩溃信息：".
::testing::AssertionResult reportHeadOk(const std::string &log, const std::string &function)
{
    const std::string mark = "崩溃信息：\n[ Uncaught Exception ]\n\n";
    auto pos = log.find(mark);
    if (pos == std::string::npos)
        return ::testing::AssertionFailure() << "no report";
    auto start = log.rfind('\n', pos);
    std::string line = log.substr(start == std::string::npos ? 0 : start + 1, pos - (start + 1));
    if (!shaped(line, "[9999-99-99 99:99:99.999 TID:"))
        return ::testing::AssertionFailure() << "bad start: " << line;
    std::size_t i = 29, fieldStart = i;
    while (i < line.size() && line[i] == ' ')
        ++i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    if (i - fieldStart < 6 || i == fieldStart || !std::isdigit(static_cast<unsigned char>(line[i - 1])))
        return ::testing::AssertionFailure() << "bad thread id field: " << line;
    std::string rest = line.substr(i);
    std::string expect = "] ❌ <FileName: QMExceptionHandler> <Function: " + function + "> <Line: ";
    if (rest.rfind(expect, 0) != 0 || rest.size() < expect.size() + 3 || rest.substr(rest.size() - 2) != "> ")
        return ::testing::AssertionFailure() << "bad head: " << line;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> uuidsOf(const std::string &log)
{
    std::vector<std::string> ids;
    const std::string key = "Anonymous UUID: ";
    for (auto pos = log.find(key); pos != std::string::npos; pos = log.find(key, pos + 1))
        ids.push_back(log.substr(pos + key.size(), 37));
    return ids;
}

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    return "other";
}

} // namespace

TEST(CrashReport, FaultsAreReportedThenEndTheProcessByTheirSignal)
{
    struct Case
    {
        const char *mode;
        std::string ending;
        std::string nameAndReason;
        const char *function;
    } cases[] = {
        {"segv", "signal " + std::to_string(SIGSEGV),
            "Name: UncaughtExceptionHandlerSignalExceptionName, \n\nReason: Signal SIGSEGV was raised!\n\n\nProcess: ",
            "signalHandler"},
        {"abort", "signal " + std::to_string(SIGABRT),
            "Name: UncaughtExceptionHandlerSignalExceptionName, \n\nReason: Signal SIGABRT was raised!\n\n\nProcess: ",
            "signalHandler"},
        {"bus", "signal " + std::to_string(SIGBUS),
            "Name: UncaughtExceptionHandlerSignalExceptionName, \n\nReason: Signal SIGBUS was raised!\n\n\nProcess: ",
            "signalHandler"},
        // Signals outside the named table: the number, and no line end.
        {"trap", "signal " + std::to_string(SIGTRAP),
            "Name: UncaughtExceptionHandlerSignalExceptionName, \n\nReason: Signal 5 was raised!\n\nProcess: ",
            "signalHandler"},
        {"throw", "signal " + std::to_string(SIGABRT),
            "Name: std::runtime_error, \n\nReason: boom\n\nProcess: ", "terminateHandler"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        kittest::TempDir dir;
        auto r = runChild(c.mode, dir);
        EXPECT_EQ(describe(r.status), c.ending) << r.stderrText;

        // One report, after what the program logged before, as one error entry.
        EXPECT_EQ(count(r.log, "崩溃信息："), 1u) << r.log;
        EXPECT_LT(r.log.find("🟢 child ready"), r.log.find("崩溃信息："));
        EXPECT_EQ(r.log.find("still running"), std::string::npos);
        EXPECT_TRUE(reportHeadOk(r.log, c.function)) << r.log;
        EXPECT_NE(r.log.find(c.nameAndReason), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("\n\nPath: " + std::string(APPKIT_CRASH_CHILD)
                      + "\n\nIdentifier: com.kelmar.test\n\n"
                        "Version: 1.2.3 (45)\n\nDate/Time: "),
            std::string::npos);
        // The report's date writes the seconds twice: "hh:mm:07.007 +0000".
        auto at = r.log.find("Date/Time: ");
        ASSERT_NE(at, std::string::npos);
        std::string date = r.log.substr(at + 11, 30);
        EXPECT_TRUE(shaped(date, "9999-99-99 99:99:99.099 ?9999\n")) << date;
        EXPECT_EQ(date.substr(17, 2), date.substr(21, 2)) << date;
        EXPECT_TRUE(date[24] == '+' || date[24] == '-') << date;
        auto ids = uuidsOf(r.log);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_TRUE(shaped(ids[0], "XXXXXXXX-XXXX-4XXX-?XXX-XXXXXXXXXXXX\n")) << ids[0];
        EXPECT_NE(std::string("89AB").find(ids[0][19]), std::string::npos) << ids[0];
        EXPECT_NE(r.log.find("[ Fe Symbols End ]\n\n"), std::string::npos);
        // Standard error gets the same report.
        EXPECT_EQ(count(r.stderrText, "[ Uncaught Exception ]"), 1u);
    }
}

TEST(CrashReport, SignalReportCarriesTheStackAndSignalNumber)
{
    kittest::TempDir dir;
    auto r = runChild("segv", dir);
    auto start = r.log.find("[ Fe Symbols Start ]\n");
    auto end = r.log.find("[ Fe Symbols End ]");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string symbols = r.log.substr(start, end - start);
    // The user-information text: both keys, one quoted line per frame.
    const std::string open = "[ Fe Symbols Start ]\n{\n    UncaughtExceptionHandlerAddressesKey =     (\n";
    const std::string close = "\n    );\n    UncaughtExceptionHandlerSignalKey = 11;\n}";
    ASSERT_EQ(symbols.rfind(open, 0), 0u) << symbols;
    ASSERT_GE(symbols.size(), open.size() + close.size());
    ASSERT_EQ(symbols.substr(symbols.size() - close.size()), close) << symbols;
    std::string frames = symbols.substr(open.size(), symbols.size() - open.size() - close.size());
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos <= frames.size(); ++lines) {
        auto end = frames.find('\n', pos);
        std::string line = frames.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        bool last = end == std::string::npos;
        EXPECT_EQ(line.rfind("        \"", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - (last ? 1 : 2)), last ? "\"" : "\",") << line;
        if (last)
            break;
        pos = end + 1;
    }
    EXPECT_GE(lines, 3u);
    // The frames include the program's own code.
    EXPECT_NE(symbols.find("appkit_crash_child"), std::string::npos);
}

TEST(CrashReport, FaultsInSeveralThreadsGiveOneReport)
{
    kittest::TempDir dir;
    auto r = runChild("bus-threads", dir);
    EXPECT_EQ(describe(r.status), "signal " + std::to_string(SIGBUS)) << r.stderrText;
    EXPECT_EQ(count(r.log, "崩溃信息："), 1u) << r.log;
    EXPECT_EQ(count(r.log, "[ Fe Symbols End ]"), 1u) << r.log;
}

TEST(CrashReport, ExceptionReportListsItsStackLineByLine)
{
    kittest::TempDir dir;
    auto r = runChild("throw", dir);
    auto start = r.log.find("[ Fe Symbols Start ]\n");
    auto end = r.log.find("[ Fe Symbols End ]");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string symbols = r.log.substr(start + 21, end - start - 21);
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols.substr(symbols.size() - 2), "\r\n");
    EXPECT_GE(count(symbols, "\r\n"), 2u);
}

TEST(CrashReport, InterruptAndHangupAreReportedAndTheProgramGoesOn)
{
    struct Case
    {
        const char *mode;
        std::size_t reports;
        const char *reason;
    } cases[] = {
        {"int", 1, "Reason: Signal SIGINT was raised!\n\n\nProcess: "},
        {"hup-twice", 2, "Reason: Signal SIGHUP was raised!\n\n\nProcess: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        kittest::TempDir dir;
        auto r = runChild(c.mode, dir);
        EXPECT_EQ(describe(r.status), "exit 0") << r.stderrText;
        EXPECT_EQ(count(r.log, "崩溃信息："), c.reports);
        EXPECT_EQ(count(r.log, c.reason), c.reports);
        EXPECT_LT(r.log.rfind("崩溃信息："), r.log.find("🟢 still running"));
    }
}

TEST(CrashReport, FirstLogFromAThreadThatEnds)
{
    // The crash handlers come with the first log line; the thread that wrote
    // it may end before the program does, and faults are still reported.
    struct Case
    {
        const char *mode;
        const char *end;
        std::size_t reports;
    } cases[] = {
        {"thread-first-exit", "exit 0", 0},
        {"thread-first-segv", "signal 11", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        kittest::TempDir dir;
        auto r = runChild(c.mode, dir);
        EXPECT_EQ(describe(r.status), c.end) << r.stderrText;
        EXPECT_THAT(r.log, testing::HasSubstr("worker logged first"));
        EXPECT_THAT(r.log, testing::HasSubstr("child ready"));
        EXPECT_EQ(count(r.log, "崩溃信息："), c.reports);
    }
}

TEST(CrashReport, TwoReportsHaveDifferentAnonymousUuids)
{
    kittest::TempDir dir;
    auto r = runChild("hup-twice", dir);
    auto ids = uuidsOf(r.log);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
}

TEST(CrashReport, ReasonTexts)
{
    struct Case
    {
        int signo;
        const char *reason;
    } cases[] = {
        {SIGHUP, "Signal SIGHUP was raised!\n"},
        {SIGINT, "Signal SIGINT was raised!\n"},
        {SIGQUIT, "Signal SIGQUIT was raised!\n"},
        {SIGILL, "Signal SIGILL was raised!\n"},
        {SIGABRT, "Signal SIGABRT was raised!\n"},
        {SIGFPE, "Signal SIGFPE was raised!\n"},
        {SIGBUS, "Signal SIGBUS was raised!\n"},
        {SIGSEGV, "Signal SIGSEGV was raised!\n"},
        {SIGPIPE, "Signal SIGPIPE was raised!\n"},
        {SIGALRM, "Signal SIGALRM was raised!\n"},
        {SIGTRAP, "Signal 5 was raised!"},
        {SIGSYS, "Signal 31 was raised!"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm::QMExceptionHandler::reasonForSignal(c.signo), c.reason) << c.signo;
    // SIGTERM keeps its default action.
    EXPECT_THAT(qm::QMExceptionHandler::caughtSignals(), ::testing::Not(::testing::Contains(SIGTERM)));
    EXPECT_EQ(qm::QMExceptionHandler::caughtSignals().size(), 11u);
}
