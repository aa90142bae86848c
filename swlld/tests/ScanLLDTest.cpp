// The lld_ interface over a scripted scanner object: class choice, open
// failures, and how scanner results reach the caller's flags.
#include <gtest/gtest.h>

#include <cstring>

#include "IScanner.h"
#include "ScanLLD.h"
#include "ScannerConfig.h"

using swlld::IScanner;

namespace {

// Scanner whose results the test sets.
struct Script {
    int open = 0;
    int adf = 0;
    int read = 0;
    uint32_t readCount = 0;
    int closed = 0;
    int destroyed = 0;
};
Script g_script;

class ScriptedScanner : public IScanner {
public:
    ~ScriptedScanner() override { ++g_script.destroyed; }
    int Open(LLDDeviceInfo *) override { return g_script.open; }
    int Close() override {
        ++g_script.closed;
        return 0;
    }
    int SetScanParameter(LLDScanParam *) override { return 0; }
    int GetScanParameter(LLDScanParam *p) override {
        std::memset(p, 0, sizeof *p);
        p->OutputBits = 24;
        return 0;
    }
    int StartScan() override { return 0; }
    int AbortScan() override { return 0; }
    int ReadScanData(uint8_t *, uint32_t, uint32_t *count) override {
        *count = g_script.readCount;
        return g_script.read;
    }
    int GetADFStatus() override { return g_script.adf; }
    int ReadUsbInterrupt(uint8_t *) override { return 0; }
    int AbortUsbInterrupt() override { return 0; }
};

IScanner *MakeScripted(uint8_t, const swlld::ScannerConfig &) { return new ScriptedScanner; }

class EngineScanLLD : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = Script{};
        config.maker = MakeScripted;
    }
    LLDHandle Open() {
        LLDDeviceInfo info{};
        info.PlatformType = 200;
        LLDHandle h = nullptr;
        EXPECT_EQ(swlld::OpenScanner(config, &info, &h), 0);
        return h;
    }
    swlld::ScannerConfig config;
};

} // namespace

TEST_F(EngineScanLLD, PlatformTypesWithoutAClassAnswer14) {
    for (uint8_t type : {0, 2, 8, 21, 200}) {
        LLDDeviceInfo info{};
        info.PlatformType = type;
        LLDHandle h = reinterpret_cast<LLDHandle>(0x1234);
        EXPECT_EQ(lld_open_device(&info, &h), 14) << int(type);
        EXPECT_EQ(h, reinterpret_cast<LLDHandle>(0x1234)) << int(type);
    }
}

TEST_F(EngineScanLLD, FailingOpenLeavesNothingBehind) {
    g_script.open = 0x105; // only the low 8 bits are a status
    LLDDeviceInfo info{};
    info.PlatformType = 200;
    LLDHandle h = nullptr;
    EXPECT_EQ(swlld::OpenScanner(config, &info, &h), 5);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(g_script.destroyed, 1);
}

TEST_F(EngineScanLLD, ReadScanFlags) {
    struct Row {
        int scanner;
        int ret;
        uint8_t pageEnd, jobEnd;
    } rows[] = {
        {0, 0, 0, 0}, {241, 0, 1, 0}, {242, 0, 1, 1}, {243, 243, 0, 0}, {255, 255, 0, 0}, {7, 7, 0, 0},
    };
    LLDHandle h = Open();
    for (const Row &r : rows) {
        g_script.read = r.scanner;
        g_script.readCount = 77;
        uint8_t buf[16];
        uint32_t length = 1;
        uint8_t pageEnd = 9, jobEnd = 9;
        EXPECT_EQ(lld_read_scan(h, buf, sizeof buf, &length, &pageEnd, &jobEnd), r.ret) << r.scanner;
        EXPECT_EQ(pageEnd, r.pageEnd) << r.scanner;
        EXPECT_EQ(jobEnd, r.jobEnd) << r.scanner;
        EXPECT_EQ(length, 77u) << r.scanner;
    }
    EXPECT_EQ(lld_close_device(h), 0);
    EXPECT_EQ(g_script.closed, 1);
    EXPECT_EQ(g_script.destroyed, 1);
}

TEST_F(EngineScanLLD, FeederStatus) {
    struct Row {
        int scanner;
        int ret;
        uint8_t status; // starts as 7
    } rows[] = {{6, 0, 1}, {0, 0, 0}, {5, 5, 7}, {35, 35, 7}, {1, 1, 7}};
    LLDHandle h = Open();
    for (const Row &r : rows) {
        g_script.adf = r.scanner;
        uint8_t status = 7;
        EXPECT_EQ(lld_get_adf_status(h, &status), r.ret) << r.scanner;
        EXPECT_EQ(status, r.status) << r.scanner;
    }
    lld_close_device(h);
}

TEST_F(EngineScanLLD, ArgumentErrors) {
    LLDHandle h = Open();
    EXPECT_EQ(lld_set_scan_param(h, nullptr), 4);
    EXPECT_EQ(lld_get_scan_param(h, nullptr), 20);
    EXPECT_EQ(lld_read_usb_interrupt(h, nullptr), 20);
    EXPECT_EQ(lld_get_device_ability(h, nullptr), 20);
    EXPECT_EQ(lld_set_device_time(h, nullptr), 20);
    EXPECT_EQ(lld_get_device_time(h, nullptr), 20);
    uint8_t b[4];
    EXPECT_EQ(lld_cmd_read(h, nullptr, 4), 20);
    EXPECT_EQ(lld_cmd_read(h, b, 0), 4);
    EXPECT_EQ(lld_cmd_write(h, b, 0), 4);
    EXPECT_EQ(lld_set_callback_fun(h, nullptr, nullptr), 20);
    // Operations the class does not have answer "not supported".
    EXPECT_EQ(lld_reset_timeout(h), 31);
    LLDScanParam p;
    EXPECT_EQ(lld_get_scan_param(h, &p), 0);
    EXPECT_EQ(p.OutputBits, 24);
    EXPECT_EQ(lld_end_scan(nullptr), 0);
    lld_close_device(h);
}

TEST(EngineScanLLDGlobals, NullHandleIsRefusedNotFollowed) {
    uint8_t b[8];
    uint32_t n = 0;
    uint8_t pe = 0, je = 0;
    EXPECT_EQ(lld_close_device(nullptr), 20);
    EXPECT_EQ(lld_get_adf_status(nullptr, b), 20);
    EXPECT_EQ(lld_start_scan(nullptr), 20);
    EXPECT_EQ(lld_read_scan(nullptr, b, 8, &n, &pe, &je), 20);
    EXPECT_EQ(lld_read_usb_interrupt(nullptr, b), 20);
    EXPECT_EQ(lld_abort_usb_interrupt(nullptr), 20);
    EXPECT_EQ(lld_reset_timeout(nullptr), 20);
}

TEST(EngineScanLLDGlobals, VersionAndPath) {
    EXPECT_EQ(lld_get_lld_version(), 0x0100004fu);
    EXPECT_EQ(lld_init_imgdata_process(), 31);
    EXPECT_EQ(lld_set_lld_path("/opt/kelmar/engine"), 0);
    EXPECT_STREQ(lld_get_lld_path(), "/opt/kelmar/engine");
    // A path that does not fit the buffer is refused and the old one kept.
    std::string tooLong(1024, 'x');
    EXPECT_NE(lld_set_lld_path(tooLong.c_str()), 0);
    EXPECT_STREQ(lld_get_lld_path(), "/opt/kelmar/engine");
    EXPECT_EQ(lld_set_lld_path(nullptr), 0);
    EXPECT_STREQ(lld_get_lld_path(), "/opt/kelmar/engine");
}
