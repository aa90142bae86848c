// Log line format, level filtering and call traces.

#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "log/TLLogger.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// "[YYYY-MM-DD hh:mm:ss.mmm TID:n" then an optional " WORD", then "] ".
bool HasHead(const std::string& line)
{
    const char* shape = "[dddd-dd-dd dd:dd:dd.ddd TID:";
    size_t i = 0;
    for (; shape[i]; ++i) {
        if (i >= line.size()) return false;
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    size_t digits = i;
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == digits) return false;
    if (i < line.size() && line[i] == ' ') {
        ++i;
        while (i < line.size() && isupper(static_cast<unsigned char>(line[i]))) ++i;
    }
    return line.compare(i, 2, "] ") == 0;
}

// Replaces the number of every "Elapsed: <n>ms" with "#".
std::string MaskElapsed(std::string text)
{
    const std::string key = "Elapsed: ";
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        size_t start = p + key.size(), end = start;
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end > start && text.compare(end, 2, "ms") == 0) text.replace(start, end - start, "#");
    }
    return text;
}

class QmcomLogFile : public ::testing::Test {
protected:
    CLogger* Open(long mask)
    {
        path = dir.path("log.txt");
        logger = QMCOM_LOG_Create(path.c_str(), mask, 1);
        return logger;
    }
    void TearDown() override
    {
        if (logger) QMCOM_LOG_Close(logger);
    }
    std::vector<std::string> Lines() { return ReadLines(path); }

    TempDir dir;
    std::string path;
    CLogger* logger = nullptr;
};

TEST_F(QmcomLogFile, HeadCarriesTimeThreadAndLevelWord)
{
    ASSERT_NE(Open(255), nullptr);
    struct Row {
        long level;
        const char* word;  // null: no word
    };
    const Row rows[] = {{1, "ERROR"}, {2, "WARNING"}, {4, "INFO"},  {8, "DEBUG"},
                        {3, "ERROR"}, {12, "INFO"},   {10, "WARNING"}, {0, nullptr}};
    for (const auto& row : rows) logger->Print(row.level, "pre: ", "n=%d", 7);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), std::size(rows));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(HasHead(lines[i]));
        EXPECT_EQ(Body(lines[i]), "pre: n=7");
        std::string expected = rows[i].word ? std::string(" ") + rows[i].word + "] " : std::string("] ");
        EXPECT_NE(lines[i].find(expected), std::string::npos);
    }
}

TEST_F(QmcomLogFile, MaskDecidesWhatIsWritten)
{
    ASSERT_NE(Open(1 | 4), nullptr);
    EXPECT_EQ(logger->Print(1, nullptr, "a"), QM_Success);
    EXPECT_EQ(logger->Print(2, nullptr, "b"), QM_NotSupported);
    EXPECT_EQ(logger->Print(4, nullptr, "c"), QM_Success);
    EXPECT_EQ(logger->Print(5, nullptr, "d"), QM_Success);
    EXPECT_EQ(logger->Print(8, nullptr, "e"), QM_NotSupported);
    EXPECT_EQ(logger->Print(4, nullptr, nullptr), QM_Success);  // head alone
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Body(lines[0]), "a");
    EXPECT_EQ(Body(lines[1]), "c");
    EXPECT_EQ(Body(lines[2]), "d");
    EXPECT_EQ(Body(lines[3]), "");
}

TEST_F(QmcomLogFile, TracePrefixes)
{
    ASSERT_NE(Open(255), nullptr);
    int object = 0;
    char addr[32];
    snprintf(addr, sizeof addr, "<%p>", static_cast<void*>(&object));
    CFTrace withObject(static_cast<void*>(&object), logger, "CSocket", "Bind");
    CFTrace function(logger, "TL_TCP_Connect");
    withObject.error(nullptr, "SysError: %s", "x");
    withObject.error("bind", "SysError: %s", "y");
    withObject.warning("", nullptr);
    function.info("IP: %s", "1.2.3.4");
    function.error("new", "Class: %s", "TLTcpInterface");
    function.debug(nullptr);

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Body(lines[0]), std::string(addr) + " CSocket::Bind(): SysError: x");
    EXPECT_EQ(Body(lines[1]), std::string(addr) + " CSocket::Bind::bind(): SysError: y");
    EXPECT_EQ(Body(lines[2]), std::string(addr) + " CSocket::Bind()");
    EXPECT_EQ(Body(lines[3]), "TL_TCP_Connect(): IP: 1.2.3.4");
    EXPECT_EQ(Body(lines[4]), "TL_TCP_Connect::new(): Class: TLTcpInterface");
    EXPECT_EQ(Body(lines[5]), "TL_TCP_Connect()");
    EXPECT_NE(lines[1].find(" ERROR] "), std::string::npos);
    EXPECT_NE(lines[2].find(" WARNING] "), std::string::npos);
}

// What a traced call leaves in the log, by mask and result.
TEST(QmcomTraceEnd, ByMaskAndResult)
{
    struct Row {
        long mask;
        QMCOMError result;
        std::vector<std::string> bodies;  // with "#" standing for the elapsed milliseconds
    };
    const Row rows[] = {
        {1, QM_Timeout, {"TL_X(), Elapsed: #ms, Error: Timeout"}},
        {1, QM_Success, {}},
        {8, QM_Timeout, {"TL_X() Start, a: 5", "TL_X() End, Elapsed: #ms, Return: Timeout"}},
        {255, QM_Success, {"TL_X() Start, a: 5", "TL_X() End, Elapsed: #ms, Return: Success"}},
        {2, QM_IOError, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mask);
        TempDir dir;
        std::string path = dir.path("log.txt");
        CLogger* logger = QMCOM_LOG_Create(path.c_str(), row.mask, 1);
        ASSERT_NE(logger, nullptr);
        {
            QMCOMError result = QM_Success;
            CFTraceEnum trace(logger, "TL_X", &result);
            trace.call("a: %d", 5);
            trace.error("sub", "only with ERROR");
            result = row.result;
        }
        QMCOM_LOG_Close(logger);
        std::vector<std::string> bodies;
        for (auto& line : ReadLines(path)) {
            std::string body = Body(line);
            if (body.find("only with ERROR") != std::string::npos) continue;
            bodies.push_back(MaskElapsed(body));
        }
        EXPECT_EQ(bodies, row.bodies);
    }
}

TEST_F(QmcomLogFile, ObjectTraceEndLines)
{
    ASSERT_NE(Open(8), nullptr);
    int object = 0;
    char addr[32];
    snprintf(addr, sizeof addr, "<%p>", static_cast<void*>(&object));
    {
        QMCOMError result = QM_NotInitialized;
        CFTraceEnum trace(&object, logger, "IOTcpInterface", "Deinit", &result);
        trace.call();
    }
    {
        CFTraceVoid trace(static_cast<void*>(&object), logger, "CThread", "ThreadProc");
        trace.call(nullptr);
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Body(lines[0]), std::string(addr) + " IOTcpInterface::Deinit() Start");
    EXPECT_EQ(MaskElapsed(Body(lines[1])),
              std::string(addr) + " IOTcpInterface::Deinit() End, Elapsed: #ms, Return: NotInitialized");
    EXPECT_EQ(Body(lines[2]), std::string(addr) + " CThread::ThreadProc() Start");
    EXPECT_EQ(MaskElapsed(Body(lines[3])), std::string(addr) + " CThread::ThreadProc() End, Elapsed: #ms");
}

TEST_F(QmcomLogFile, LongNamesAreCut)
{
    ASSERT_NE(Open(255), nullptr);
    std::string cls(70, 'C'), fn(140, 'f');
    int object = 0;
    CFTrace trace(static_cast<void*>(&object), logger, cls.c_str(), fn.c_str());
    trace.info("x");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" " + std::string(64, 'C') + "::" + std::string(128, 'f') + "(): x"), std::string::npos);
    EXPECT_EQ(lines[0].find(std::string(65, 'C')), std::string::npos);
}

TEST_F(QmcomLogFile, HexDump)
{
    ASSERT_NE(Open(255), nullptr);
    CFTrace trace(logger, "dump");
    const char bytes[] = "ABCDEFGHIJKLMNO\x01Z";
    trace.viewhex(17, bytes);
    trace.viewhex(0, bytes);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Body(lines[0]), "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 01    ABCDEFGHIJKLMNO.");
    EXPECT_EQ(Body(lines[1]), "5A" + std::string(45, ' ') + "    Z");

    // Not written at all without DEBUG in the mask.
    CLogger* quiet = QMCOM_LOG_Create(dir.path("quiet.txt").c_str(), 7, 1);
    CFTrace(quiet, "dump").viewhex(17, bytes);
    QMCOM_LOG_Close(quiet);
    EXPECT_TRUE(ReadFile(dir.path("quiet.txt")).empty());
}

// A TL_ call that started before the log was switched keeps writing to its old log.
TEST(QmcomSharedLog, ReplacedWhileInUse)
{
    TempDir dir;
    std::string first = dir.path("first.log"), second = dir.path("second.log");
    ASSERT_EQ(TL_SetLogFile(first.c_str(), 255, 1), 1u);
    {
        TLLoggerRef ref;
        ASSERT_NE(ref.get(), nullptr);
        ASSERT_EQ(TL_SetLogFile(second.c_str(), 255, 1), 1u);
        CFTrace(ref.get(), "TL_Late").info("still here");
    }
    {
        TLLoggerRef ref;
        CFTrace(ref.get(), "TL_New").info("new log");
    }
    TL_SetLogFile(nullptr, 0, 0);
    EXPECT_NE(ReadFile(first).find("TL_Late(): still here"), std::string::npos);
    EXPECT_EQ(ReadFile(second).find("still here"), std::string::npos);
    EXPECT_NE(ReadFile(second).find("TL_New(): new log"), std::string::npos);
    TLLoggerRef off;
    EXPECT_EQ(off.get(), nullptr);
}

}  // namespace
