#include "platform/log/log.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "testenv/peer.h"

namespace fs = std::filesystem;
using platform::log::Record;
using platform::log::RollingOptions;

namespace {

class Scratch
{
public:
    Scratch()
    {
        std::string t = (fs::temp_directory_path() / "log_test.XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp failed");
        path = t;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

std::string readFile(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A logger writing only the message text, so sizes are exact.
std::shared_ptr<spdlog::logger> bareLogger(const std::shared_ptr<platform::log::RollingFileSink> &sink)
{
    platform::log::setFormatter(*sink, [](const Record &r) { return std::string(r.message); });
    auto logger = std::make_shared<spdlog::logger>("test", sink);
    logger->set_level(spdlog::level::trace);
    return logger;
}

// 100 bytes on disk with the end of line.
std::string line(int i)
{
    std::string s = fmt::format("line {:04d} ", i);
    s.resize(99, 'x');
    return s;
}

// Whether text has the given shape: '#' stands for one digit, anything else for itself.
bool hasShape(const std::string &text, const std::string &shape)
{
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool ok = shape[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

std::string concatFiles(const std::vector<std::string> &files)
{
    std::string all;
    for (const auto &f : files)
        all += readFile(f);
    return all;
}

TEST(PlatformLog, RollingFileRollsBySizeKeepingEveryLineInOrder)
{
    Scratch dir;
    auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 1000, 7});
    auto logger = bareLogger(sink);
    std::string expected;
    for (int i = 0; i < 25; ++i) {
        logger->info(line(i));
        expected += line(i) + "\n";
    }
    auto files = sink->files();
    ASSERT_EQ(files.size(), 3u);
    for (const auto &f : files)
        EXPECT_LE(fs::file_size(f), 1000u) << f;
    EXPECT_EQ(fs::file_size(files[0]), 1000u);
    EXPECT_EQ(concatFiles(files), expected);
    EXPECT_EQ(sink->currentFile(), files.back());
    EXPECT_TRUE(hasShape(fs::path(files[0]).filename().string(), "App ####-##-##--##-##-##-###.log")) << files[0];
}

TEST(PlatformLog, RollingFileKeepsOnlyTheNewestFilesAndLeavesOthersAlone)
{
    Scratch dir;
    std::ofstream(dir.path + "/notes.txt") << "keep";
    std::ofstream(dir.path + "/Other 2020-01-01--00-00-00-000.log") << "keep";
    auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 1000, 3});
    auto logger = bareLogger(sink);
    std::string newest;
    for (int i = 0; i < 60; ++i) {
        logger->info(line(i));
        if (i >= 30)
            newest += line(i) + "\n";
    }
    auto files = sink->files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(concatFiles(files), newest);
    EXPECT_TRUE(fs::exists(dir.path + "/notes.txt"));

    // Many files within one millisecond: the newest must still be the ones kept.
    Scratch fast;
    auto frozen = std::chrono::system_clock::now();
    auto tiny = platform::log::makeRollingFileSink(
        {fast.path, "App", std::chrono::seconds(3600), 100, 3, [frozen] { return frozen; }});
    auto tinyLogger = bareLogger(tiny);
    for (int i = 0; i < 40; ++i)
        tinyLogger->info(line(i));
    EXPECT_EQ(concatFiles(tiny->files()), line(37) + "\n" + line(38) + "\n" + line(39) + "\n");
    EXPECT_TRUE(fs::exists(dir.path + "/Other 2020-01-01--00-00-00-000.log"));
}

TEST(PlatformLog, RollingFileWritesAnOversizedLineWhole)
{
    Scratch dir;
    auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 100, 7});
    auto logger = bareLogger(sink);
    logger->info("short");
    std::string big(350, 'B');
    logger->info(big);
    logger->info("after");
    auto files = sink->files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(readFile(files[0]), "short\n");
    EXPECT_EQ(readFile(files[1]), big + "\n");
    EXPECT_EQ(readFile(files[2]), "after\n");
}

TEST(PlatformLog, RollingFileRollsWhenThePeriodHasPassed)
{
    Scratch dir;
    auto now = std::chrono::system_clock::now();
    auto sink = platform::log::makeRollingFileSink(
        {dir.path, "App", std::chrono::seconds(86400), 1 << 20, 7, [&now] { return now; }});
    auto logger = bareLogger(sink);
    logger->info("first");
    now += std::chrono::seconds(86399);
    logger->info("second");
    now += std::chrono::seconds(1);
    logger->info("third");
    auto files = sink->files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readFile(files[0]), "first\nsecond\n");
    EXPECT_EQ(readFile(files[1]), "third\n");
}

TEST(PlatformLog, RollingFileContinuesARecentFileAfterRestartButNotAStaleOne)
{
    Scratch dir;
    std::string first;
    {
        auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 1 << 20, 7});
        bareLogger(sink)->info("before restart");
        first = sink->currentFile();
    }
    {
        auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 1 << 20, 7});
        bareLogger(sink)->info("after restart");
        EXPECT_EQ(sink->currentFile(), first);
    }
    EXPECT_EQ(readFile(first), "before restart\nafter restart\n");

    // A file from long ago is past the period: a new one starts.
    Scratch old;
    std::string stale = old.path + "/App 2001-02-03--04-05-06-007.log";
    std::ofstream(stale) << "old\n";
    auto sink = platform::log::makeRollingFileSink({old.path, "App", std::chrono::seconds(3600), 1 << 20, 7});
    bareLogger(sink)->info("new");
    EXPECT_NE(sink->currentFile(), stale);
    EXPECT_EQ(readFile(stale), "old\n");
    EXPECT_EQ(readFile(sink->currentFile()), "new\n");
}

TEST(PlatformLog, FormatterHookSeesEveryFieldOfTheRecord)
{
    Scratch dir;
    auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 1 << 20, 7});
    Record seen {};
    std::string file, function, message;
    platform::log::setFormatter(*sink, [&](const Record &r) {
        seen = r;
        file = r.file;
        function = r.function;
        message = r.message;
        return fmt::format("[TID:{:6}] {} <Line: {}>", r.threadId, r.message, r.line);
    });
    spdlog::logger logger("hooked", sink);
    auto before = std::chrono::system_clock::now();
    logger.log(spdlog::source_loc {"QMPrinter.cpp", 77, "refresh"}, spdlog::level::err, "status {}", 0x1234);

    EXPECT_EQ(seen.level, spdlog::level::err);
    EXPECT_EQ(message, "status 4660");
    EXPECT_EQ(file, "QMPrinter.cpp");
    EXPECT_EQ(function, "refresh");
    EXPECT_EQ(seen.line, 77);
    EXPECT_EQ(seen.threadId, static_cast<std::uint64_t>(gettid()));
    EXPECT_GE(seen.time, before - std::chrono::seconds(1));
    EXPECT_EQ(readFile(sink->currentFile()), fmt::format("[TID:{:6}] status 4660 <Line: 77>\n", gettid()));
}

TEST(PlatformLog, DefaultLineFormAndLevelsOfTheFacility)
{
    Scratch dir;
    auto sink = platform::log::makeRollingFileSink({dir.path, "App", std::chrono::seconds(3600), 1 << 20, 7});
    platform::log::addSink(sink);
    platform::log::setLevel(platform::log::Level::warn);
    spdlog::info("dropped");
    spdlog::warn("kept {}", 1);
    platform::log::facility()->error("kept {}", 2);
    platform::log::removeSink(sink);
    spdlog::error("after removal");

    std::string text = readFile(sink->currentFile());
    EXPECT_TRUE(hasShape(text,
        "####-##-## ##:##:##.### [warning] kept 1\n"
        "####-##-## ##:##:##.### [error] kept 2\n"))
        << text;
}

TEST(PlatformLog, DefaultLogFolderFollowsXdgStateHome)
{
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(platform::log::defaultLogFolder("Lookout"), "/var/tmp/state/kelmar/Lookout/logs");
    EXPECT_EQ(platform::log::defaultLogFolder("../x"), "/var/tmp/state/kelmar/___x/logs");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(platform::log::defaultLogFolder("Lanyard"), "/home/u/.local/state/kelmar/Lanyard/logs");
}

// The OS logger and the system-log line reach the syslog socket. The child
// runs in a mount namespace of its own with a private /dev, where this test's
// socket stands at /dev/log; nothing of the machine's logging is touched.
TEST(PlatformLog, OsLoggerAndSystemLogReachTheSyslogSocket)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        auto fail = [&](const std::string &why) {
            (void)!write(report[1], why.data(), why.size());
            _exit(1);
        };
        if (unshare(CLONE_NEWNS) != 0)
            _exit(77);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
            _exit(77);
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/dev/log");
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            fail("cannot bind /dev/log");
        timeval tv {5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

        {
            spdlog::logger os("os", platform::log::makeOsSink("kelmar-test"));
            os.warn("toner {}% low", 5);
        }
        platform::log::systemLogNotice("engine 100% %s %n done");

        char buf[2048];
        ssize_t n = recv(s, buf, sizeof buf - 1, 0);
        if (n <= 0)
            fail("no OS logger message");
        std::string first(buf, static_cast<std::size_t>(n));
        // LOG_USER | LOG_WARNING = <12>; identity with the pid; the message alone.
        if (first.rfind("<12>", 0) != 0 || first.find("kelmar-test[") == std::string::npos || first.size() < 13
            || first.compare(first.size() - 12, 12, "toner 5% low") != 0)
            fail("OS logger line: " + first);
        n = recv(s, buf, sizeof buf - 1, 0);
        if (n <= 0)
            fail("no system log message");
        std::string second(buf, static_cast<std::size_t>(n));
        // LOG_USER | LOG_NOTICE = <13>; "%" stays as written.
        if (second.rfind("<13>", 0) != 0 || second.find("engine 100% %s %n done") == std::string::npos)
            fail("system log line: " + second);
        _exit(0);
    }
    close(report[1]);
    std::string why;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        why.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    KELMAR_REQUIRE_PEER(WEXITSTATUS(status) != 77, "no mount namespace here (needs root)");
    EXPECT_EQ(WEXITSTATUS(status), 0) << why;
}

} // namespace
