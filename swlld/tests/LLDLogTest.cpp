// The engine trace: file mode, system-log mode, switching off, and the
// small helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CImageEffect.h"
#include "LLDLog.h"
#include "ScanLLD.h"

using namespace swlld;

namespace {

class EngineTrace : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/swlld-trace-XXXXXX";
        dir = mkdtemp(tmpl);
        SetLLDLogSystemSink([this](const std::string &l) { system.push_back(l); });
    }
    void TearDown() override {
        SetLLDLog(1, nullptr);
        SetLLDLogSystemSink(nullptr);
        std::remove((dir + "/trace.txt").c_str());
        rmdir(dir.c_str());
    }
    std::string File(const std::string &path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir;
    std::vector<std::string> system;
};

} // namespace

TEST_F(EngineTrace, FileModeStampsEachLine) {
    std::string path = dir + "/trace.txt";
    lld_set_lldlog_lever(1, path.c_str());
    LLDLog("hello %d\n", 42);
    LLDLog("second\n");
    std::string text = File(path);
    // Stamp: hour, minute, second and the millisecond printed in six
    // digits ("09:05:01.000007: ").
    auto stamped = [](const std::string &l, const std::string &msg) {
        const char *shape = "dd:dd:dd.000ddd: ";
        if (l.size() != 17 + msg.size() || l.substr(17) != msg)
            return false;
        for (int i = 0; i < 17; ++i)
            if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(l[i])) : l[i] != shape[i])
                return false;
        return true;
    };
    std::istringstream lines(text);
    std::string a, b;
    std::getline(lines, a);
    std::getline(lines, b);
    EXPECT_TRUE(stamped(a, "hello 42")) << text;
    EXPECT_TRUE(stamped(b, "second")) << text;
    // The switch itself went to the system log.
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(system.back(), "<--lld_set_lldlog_lever(nLogLever=1, LogPath=" + path + "), \n");
}

TEST_F(EngineTrace, SystemLogModeKeepsPercentAndHasNoStamp) {
    SetLLDLog(1, nullptr);
    LLDLog("path %s\n", "/tmp/100%done");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0], "path /tmp/100%done\n");
}

TEST_F(EngineTrace, MissingFolderFallsBackToSystemLog) {
    std::string path = dir + "/no/such/folder/trace.txt";
    SetLLDLog(1, path.c_str());
    LLDLog("x\n");
    EXPECT_EQ(system.size(), 1u);
    EXPECT_NE(access((dir + "/no").c_str(), F_OK), 0);
}

// The image effects write into the engine's trace like the engine itself.
TEST_F(EngineTrace, ImageEffectsTraceIntoTheEngineTrace) {
    CImageEffect fx;
    ColorAdjust adjust{};
    EXPECT_NE(fx.ColorAdjustAll(0, nullptr, nullptr, adjust), 0);
    bool seen = false;
    for (const std::string &l : system)
        seen = seen || l.find("CImageEffect::ColorAdjustAll()") != std::string::npos;
    EXPECT_TRUE(seen);
}

TEST_F(EngineTrace, LevelZeroIsSilentAndKeepsThePath) {
    std::string path = dir + "/trace.txt";
    SetLLDLog(1, path.c_str());
    SetLLDLog(0, "/elsewhere");
    LLDLog("dropped\n");
    EXPECT_TRUE(system.empty());
    EXPECT_EQ(File(path), "");
    // A negative level with a path switches on, writing to the old file.
    SetLLDLog(-1, "/elsewhere/x");
    LLDLog("kept\n");
    EXPECT_NE(File(path).find("kept"), std::string::npos);
    // Level 2 without a path: system-log mode.
    SetLLDLog(2, nullptr);
    LLDLog("sys\n");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0], "sys\n");
}

TEST(EngineTraceHelpers, StrStrNoCase) {
    const char *hay = "Scanner ABC-100";
    EXPECT_EQ(StrStrNoCase(hay, "abc"), hay + 8);
    EXPECT_EQ(StrStrNoCase("", "x"), nullptr);
    const char *x = "x";
    EXPECT_EQ(StrStrNoCase(x, ""), x);
    const char *model = "orvane km3190dn series";
    EXPECT_EQ(StrStrNoCase(model, "KM3190DN"), model + 7);
    EXPECT_EQ(StrStrNoCase("abc", "abcd"), nullptr);
}

TEST(EngineTraceHelpers, TicksMoveOnAndCompareAcrossTheWrap) {
    uint32_t a = GetTickMs();
    SleepMs(30);
    uint32_t b = GetTickMs();
    EXPECT_GE(TickElapsed(a, b), 30u);
    EXPECT_LT(TickElapsed(a, b), 5000u);
    EXPECT_EQ(TickElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
}
