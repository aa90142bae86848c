// The applications' log line form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "appkit/QMLogFormatter.h"

using qm::QMLogFormatter;

namespace {

class LogFormat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (savedTz_)
            ::setenv("TZ", savedTz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    static platform::log::Record record(platform::log::Level level, std::uint64_t tid, std::string_view message)
    {
        // 2026-03-04 05:06:07.089 UTC
        auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089LL));
        return platform::log::Record {level, t, tid, "app", message, "/work/src/QMInstaller.cpp", "install", 42};
    }

    std::optional<std::string> savedTz_;
};

} // namespace

TEST_F(LogFormat, ShortAndLongForms)
{
    using L = spdlog::level::level_enum;
    struct Case
    {
        L level;
        std::uint64_t tid;
        const char *expected;
    } cases[] = {
        {L::info, 42, "[2026-03-04 05:06:07.089 TID:    42] 🟢 hello"},
        {L::warn, 1234567, "[2026-03-04 05:06:07.089 TID:1234567] ⚠️ hello"},
        {L::debug, 123456, "[2026-03-04 05:06:07.089 TID:123456] 👨🏻‍💻 hello"},
        {L::err, 7,
            "[2026-03-04 05:06:07.089 TID:     7] ❌ <FileName: QMInstaller> <Function: install> <Line: 42> hello"},
        {L::critical, 7,
            "[2026-03-04 05:06:07.089 TID:     7] ❌ <FileName: QMInstaller> <Function: install> <Line: 42> hello"},
        {L::trace, 99,
            "[2026-03-04 05:06:07.089 TID:    99] 💼 <FileName: QMInstaller> <Function: install> <Line: 42> hello"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(QMLogFormatter::formatLogMessage(record(c.level, c.tid, "hello")), c.expected);
    }
}

TEST_F(LogFormat, MarksAreTheExactCodePoints)
{
    EXPECT_EQ(QMLogFormatter::markForFlag(1), "\xE2\x9D\x8C"); // U+274C
    EXPECT_EQ(QMLogFormatter::markForFlag(2), "\xE2\x9A\xA0\xEF\xB8\x8F"); // U+26A0 U+FE0F
    EXPECT_EQ(QMLogFormatter::markForFlag(4), "\xF0\x9F\x9F\xA2"); // U+1F7E2
    EXPECT_EQ(QMLogFormatter::markForFlag(8), "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBB\xE2\x80\x8D\xF0\x9F\x92\xBB");
    EXPECT_EQ(QMLogFormatter::markForFlag(16), "\xF0\x9F\x92\xBC"); // U+1F4BC
    EXPECT_EQ(QMLogFormatter::markForFlag(3), QMLogFormatter::markForFlag(4));
}

TEST_F(LogFormat, DatesUseTheLocalTimeZone)
{
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089LL));
    EXPECT_EQ(QMLogFormatter::formatDate(t), "2026-03-04 13:06:07.089");
    // Before 1970: milliseconds still count forward within the second.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(QMLogFormatter::formatDate(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))),
        "1969-12-31 23:59:59.999");
}

TEST_F(LogFormat, SourceFileNames)
{
    struct Case
    {
        const char *path, *name;
    } cases[] = {
        {"/a/b/QMApp.cpp", "QMApp"},
        {"QMApp.mm", "QMApp"},
        {"dir.d/noext", "noext"},
        {".hidden", ".hidden"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMLogFormatter::fileNameOf(c.path), c.name) << c.path;
}
