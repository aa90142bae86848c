#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <spdlog/logger.h>

#include "QMCOM/QMCLog/QMCExceptionHandler.h"
#include "QMCOM/QMCLog/QMCLogFileManager.h"
#include "QMCOM/QMCLog/QMCLogFormatter.h"

using namespace qmc;

namespace {

class QMCLogFormatterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    QMCLogMessage message(unsigned flag)
    {
        QMCLogMessage m;
        // 2026-03-04 05:06:07.089 UTC
        m.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089LL));
        m.threadID = "4242";
        m.flag = flag;
        m.function = "doWork";
        m.line = 17;
        m.message = "hello";
        return m;
    }
    QMCLogFormatter formatter;
};

TEST_F(QMCLogFormatterTest, LinesByFlag)
{
    const struct
    {
        unsigned flag;
        const char *expected;
    } cases[] = {
        {1, "[2026-03-04 05:06:07.089 UTC TID:  4242] ❌ <Function: doWork> <Line: 17> hello"},
        {2, "[2026-03-04 05:06:07.089 UTC TID:  4242] ⚠️ hello"},
        {4, "[2026-03-04 05:06:07.089 UTC TID:  4242] ✅ hello"},
        {8, "[2026-03-04 05:06:07.089 UTC TID:  4242] 🔨 hello"},
        {16, "[2026-03-04 05:06:07.089 UTC TID:  4242] 📦 hello"},
        {32, "[2026-03-04 05:06:07.089 UTC TID:  4242] (null) hello"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatter.formatLogMessage(message(c.flag)), c.expected) << c.flag;
}

TEST_F(QMCLogFormatterTest, LongThreadIdsAreNotCut)
{
    auto m = message(4);
    m.threadID = "12345678";
    EXPECT_EQ(formatter.formatLogMessage(m), "[2026-03-04 05:06:07.089 UTC TID:12345678] ✅ hello");
}

TEST(QMCLogFileManager, OneFileOfAFixedName)
{
    QMCLogFileManager manager("/var/log/x", "QMCOM_framework.log");
    EXPECT_EQ(manager.logFilePath(), "/var/log/x/QMCOM_framework.log");
    EXPECT_EQ(manager.newLogFileName(), "QMCOM_framework.log");
    EXPECT_TRUE(manager.isLogFile("QMCOM_framework.log"));
    EXPECT_FALSE(manager.isLogFile("QMCOM_framework.log.1"));
    EXPECT_FALSE(manager.isLogFile("QMCOM_framework 2026-01-01.log"));
}

TEST(QMCExceptionHandlerNames, SignalNames)
{
    EXPECT_EQ(QMCExceptionHandler::signalName(SIGSEGV), "SIGSEGV (segmentation violation)");
    EXPECT_EQ(QMCExceptionHandler::signalName(SIGHUP), "SIGHUP (hangup)");
    EXPECT_EQ(QMCExceptionHandler::signalName(SIGUSR2), "SIGUSR2 (user defined signal 2)");
    EXPECT_EQ(QMCExceptionHandler::signalName(SIGBUS), "SIGBUS (bus error)");
    EXPECT_EQ(QMCExceptionHandler::signalName(99), "99");
    EXPECT_FALSE(QMCExceptionHandler::backtrace().empty());
}

} // namespace

namespace {

TEST(QMCLogFileManager, RollingOverKeepsOneFileUnderTheLimit)
{
    char pattern[] = "/tmp/qmcom-fw-roll-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        QMCLogFileManager manager(folder, "QMCOM_framework.log");
        spdlog::logger logger("roll", manager.makeSink(2048));
        for (int i = 0; i < 200; ++i)
            logger.info("line number {} with some padding text", i);
        logger.flush();
    }
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(entry.file_size(), 2048u);
    }
    EXPECT_EQ(names, std::vector<std::string> {"QMCOM_framework.log"});
    std::filesystem::remove_all(folder);
}

} // namespace
