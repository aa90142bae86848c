// A3 scan jobs end to end through the lld_ interface against the simulated
// scanner, over TCP on loopback and over the simulated USB bus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "A3Link.h"
#include "CTScanner_A3.h"
#include "ScanLLD.h"
#include "A3JobFixture.h"
#include "SimScanner.h"
#include "platform/usb/usb.h"

using namespace swlld;
using swlld::test::Run;
using swlld::test::SimScanner;
using swlld::test::TempDir;

using A3JobOverSim = swlld::test::A3JobFixture;
using swlld::test::JobResult;
using swlld::test::LE32;
using swlld::test::Page;
using swlld::test::ReadJob;
using swlld::test::ScanAndClose;

TEST_P(A3JobOverSim, FlatbedRawPage) {
    // 240 x 120 colour pixels in three blocks.
    LLDHandle h = Open({{"pages", {{{"lines", 120}, {"pixels", 240}, {"datatype", 0}, {"fill", 0x40},
                                    {"block_lines", 50}}}}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(0, 240, 120, true);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h);
    EXPECT_EQ(lld_close_device(h), 0);
    ASSERT_EQ(r.ret, 0);
    EXPECT_TRUE(r.jobEnd);
    ASSERT_EQ(r.pages.size(), 1u);
    const Page &pg = r.pages[0];
    EXPECT_EQ(pg.info[0], 0);       // raw rows
    EXPECT_EQ(pg.info[1], 4);       // colour
    EXPECT_EQ(pg.info[2], 24);      // bits per pixel
    EXPECT_EQ(LE32(pg.info, 20), 720u);
    EXPECT_EQ(LE32(pg.info, 24), 240u);
    EXPECT_EQ(LE32(pg.info, 28), 120u);
    EXPECT_EQ(pg.info[39], 1);      // flatbed
    ASSERT_EQ(pg.data.size(), 720u * 120u);
    EXPECT_EQ(std::count(pg.data.begin(), pg.data.end(), 0x40), std::ptrdiff_t(pg.data.size()));
    // Message order of a flatbed job: lock, reset, settings, start, data,
    // end, unlock.
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 8, 7, 2, 5, 4, 1}));
}

TEST_P(A3JobOverSim, JpegPagesMatchDjpeg) {
    struct Row {
        const char *what;
        uint8_t src;
        int pages;
        int w, h;
    } rows[] = {{"flatbed A4 at 100 dpi", 0, 1, 827, 1169}, {"feeder", 1, 3, 400, 400}};
    for (const Row &row : rows) {
        std::vector<std::string> files;
        nlohmann::json pages = nlohmann::json::array();
        for (int i = 0; i < row.pages; ++i) {
            files.push_back(Jpeg(row.w, row.h, 11 * i + row.src));
            pages.push_back({{"jpeg", files.back()}, {"side", row.src ? 0 : 0}});
        }
        LLDHandle h = Open({{"pages", pages}});
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Param(row.src, row.w, row.h, false);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0) << row.what;
        ASSERT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h);
        EXPECT_EQ(lld_close_device(h), 0);
        ASSERT_EQ(r.ret, 0) << row.what;
        ASSERT_EQ(r.pages.size(), size_t(row.pages)) << row.what;
        for (int i = 0; i < row.pages; ++i) {
            EXPECT_EQ(r.pages[i].info[0], 0) << row.what; // delivered decoded
            EXPECT_EQ(LE32(r.pages[i].info, 24), uint32_t(row.w));
            EXPECT_EQ(LE32(r.pages[i].info, 28), uint32_t(row.h));
            EXPECT_EQ(r.pages[i].info[39], row.src ? 2 : 1);
            EXPECT_TRUE(r.pages[i].data == Djpeg(files[i])) << row.what << " page " << i;
        }
        EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 8, 7, 2, 5, 4, 1})) << row.what;
        auto msgs = sim->messages();
        // The job settings carry the source in byte 41.
        ASSERT_GE(msgs.size(), 3u);
        std::string settings = msgs[2]["payload"];
        EXPECT_EQ(settings.substr(82, 2), row.src ? "02" : "01") << row.what;
    }
}

// A gray job whose device sends colour JPEG pages gets gray rows: the page
// is decoded in the job's depth, not handed over as RGB under a gray header.
TEST_P(A3JobOverSim, ColourJpegOfAGrayJobIsGray) {
    const int w = 300, h = 400;
    const std::string jpg = Jpeg(w, h, 23);
    LLDHandle hd = Open({{"pages", {{{"jpeg", jpg}}}}});
    ASSERT_NE(hd, nullptr);
    LLDScanParam p = Param(1, w, h, false);
    p.colorMode = 2;
    JobResult r = ScanAndClose(hd, p);
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 1u);
    const Page &pg = r.pages[0];
    EXPECT_EQ(pg.info[1], 2);
    EXPECT_EQ(pg.info[2], 8);
    EXPECT_EQ(LE32(pg.info, 20), uint32_t(w));
    EXPECT_EQ(LE32(pg.info, 28), uint32_t(h));
    EXPECT_TRUE(pg.data == DjpegGray(jpg));
}

// A job the device ends before any page reports 22 to the reader (no empty
// success, no endless wait), from the flatbed and from the feeder.
TEST_P(A3JobOverSim, JobWithoutAPage) {
    for (uint8_t src : {0, 1}) {
        SCOPED_TRACE(int(src));
        LLDHandle hd = Open({{"pages", nlohmann::json::array()}});
        ASSERT_NE(hd, nullptr);
        JobResult r = ScanAndClose(hd, Param(src, 400, 400, false));
        EXPECT_EQ(r.ret, ERROR_MisPick);
        EXPECT_TRUE(r.pages.empty());
    }
}

// A decoded page is fitted to the caller's window: a feeder page wider than
// the window gives its middle, a flatbed page its left part; missing
// columns and lines are white.
TEST_P(A3JobOverSim, PagesAreFittedToTheWindow) {
    struct Row {
        const char *what;
        uint8_t src;
        int jw, jh, ow, oh;
        int xoff; // first input pixel of each output line
    } rows[] = {
        {"feeder page wider than the window", 1, 440, 400, 400, 400, 20},
        {"flatbed page wider than the window", 0, 440, 400, 400, 400, 0},
        {"page narrower and shorter than the window", 0, 380, 360, 400, 400, 0},
        {"page taller than the window", 0, 400, 440, 400, 400, 0},
    };
    int seed = 40;
    for (const Row &row : rows) {
        std::string jpg = Jpeg(row.jw, row.jh, ++seed);
        std::vector<uint8_t> src = Djpeg(jpg);
        std::vector<uint8_t> expect(size_t(row.ow) * row.oh * 3, 0xFF);
        for (int y = 0; y < std::min(row.jh, row.oh); ++y) {
            int n = std::min(row.ow, row.jw - row.xoff);
            std::memcpy(&expect[size_t(y) * row.ow * 3], &src[(size_t(y) * row.jw + row.xoff) * 3], size_t(n) * 3);
        }
        LLDHandle h = Open({{"pages", {{{"jpeg", jpg}}}}});
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Param(row.src, row.ow, row.oh, false);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0) << row.what;
        ASSERT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h);
        EXPECT_EQ(lld_close_device(h), 0);
        ASSERT_EQ(r.ret, 0) << row.what;
        ASSERT_EQ(r.pages.size(), 1u) << row.what;
        EXPECT_EQ(LE32(r.pages[0].info, 24), uint32_t(row.ow)) << row.what;
        EXPECT_EQ(LE32(r.pages[0].info, 28), uint32_t(row.oh)) << row.what;
        EXPECT_TRUE(r.pages[0].data == expect) << row.what;
    }
}

// A page header does not fit a buffer under 128 bytes: 14, and the header
// waits for a large enough buffer.
TEST_P(A3JobOverSim, PageHeaderNeedsRoom) {
    LLDHandle h = Open({{"pages", {{{"lines", 120}, {"pixels", 240}, {"block_lines", 120}}}}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(0, 240, 120, true);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    uint8_t small[100];
    uint32_t len = 0;
    uint8_t pageEnd = 0, jobEnd = 0;
    int ret = ERROR_NoDataYet;
    for (int i = 0; i < 100 && ret == ERROR_NoDataYet; ++i)
        ret = lld_read_scan(h, small, sizeof small, &len, &pageEnd, &jobEnd);
    EXPECT_EQ(ret, ERROR_NoEnoughMemory);
    JobResult r = ReadJob(h);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(lld_close_device(h), 0);
}

TEST_P(A3JobOverSim, CancelMidPageSendsOneCancel) {
    LLDHandle h = Open({{"pages", {{{"lines", 400}, {"pixels", 400}, {"datatype", 0}, {"block_lines", 4}},
                                   {{"lines", 400}, {"pixels", 400}, {"datatype", 0}}}},
                        {"block_delay", 0.02}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(1, 400, 400, true);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    std::thread canceller([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(lld_cancel_scan(h), 0);
    });
    JobResult r = ReadJob(h);
    canceller.join();
    EXPECT_EQ(r.ret, ERROR_Abortscanjob);
    // A scanner cancelled once answers the cancel at the next start.
    EXPECT_EQ(lld_start_scan(h), ERROR_Abortscanjob);
    EXPECT_EQ(lld_close_device(h), 0);
    auto codes = sim->messageCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 3), 1);
    // The job still ends and unlocks after the cancel.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], 4);
    EXPECT_EQ(codes.back(), 1);
}

TEST_P(A3JobOverSim, DeviceErrorsReachTheCaller) {
    struct Row {
        const char *what;
        nlohmann::json config;
        int status;
    } rows[] = {
        {"paper jam in the stream", {{"pages", {{{"header", 7}}}}}, ERROR_PaperJam},
        {"cover open in the stream", {{"pages", {{{"header", 10}}}}}, ERROR_CoverOpen},
        {"feeder empty at start", {{"statuses", {{"2", 5}}}}, ScanDrv_STATUS_NO_DOCS},
        {"busy at lock", {{"lock_status", 2}}, ScanDrv_STATUS_DEVICE_BUSY},
        {"device aborts the job", {{"pages", {{{"lines", 10}, {"pixels", 400}}}}, {"abort_after", 0}},
         ERROR_DeviceAbortJob},
        // A page the decoder refuses is an error, not a job that ends
        // normally with the page lost.
        {"undecodable JPEG page", {{"pages", {{{"jpeg", Garbage()}}}}}, ERROR_NoEnoughMemory},
        // 1300 pixels at 100 dpi is wider than any glass: not decoded into
        // a buffer of whatever size the page claims.
        {"JPEG page wider than the device", {{"pages", {{{"jpeg", Jpeg(1300, 64, 99)}}}}}, ERROR_NoEnoughMemory},
    };
    for (const Row &row : rows) {
        LLDHandle h = Open(row.config);
        ASSERT_NE(h, nullptr) << row.what;
        LLDScanParam p = Param(1, 400, 400, true);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        ASSERT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h);
        EXPECT_EQ(r.ret, row.status) << row.what;
        EXPECT_TRUE(r.pages.empty()) << row.what;
        EXPECT_EQ(lld_close_device(h), 0);
    }
}

TEST_P(A3JobOverSim, DroppedConnectionIsAnError) {
    LLDHandle h = Open({{"pages", {{{"lines", 400}, {"pixels", 400}}}}, {"drop_on", 5}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(1, 400, 400, true);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h);
    EXPECT_TRUE(r.ret == ScanDrv_STATUS_UNCONNECT || r.ret == ERROR_WriteFail) << r.ret;
    EXPECT_FALSE(r.jobEnd);
    EXPECT_EQ(lld_close_device(h), 0);
}

namespace {
std::vector<int> g_callbacks;
int Callback(void *, int code, int, void *) {
    g_callbacks.push_back(code);
    return 0;
}
} // namespace

TEST_P(A3JobOverSim, ManualDuplexTurnsTheStack) {
    std::string front = Jpeg(400, 400, 1), back = Jpeg(400, 400, 2);
    LLDHandle h = Open({{"pages", {{{"jpeg", front}}, {{"header", 14}}, {{"header", 15}}, {{"jpeg", back}}}},
                        {"block_delay", 0.05}});
    ASSERT_NE(h, nullptr);
    g_callbacks.clear();
    ASSERT_EQ(lld_set_callback_fun(h, Callback, nullptr), 0);
    LLDScanParam p = Param(3, 400, 400, false);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h);
    EXPECT_EQ(lld_close_device(h), 0);
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_EQ(r.pages[0].info[38], 0);
    EXPECT_EQ(r.pages[1].info[38], 1); // after the turn: back sides
    EXPECT_TRUE(r.pages[1].data == Djpeg(back));
    EXPECT_EQ(g_callbacks, (std::vector<int>{0, 1}));
    auto msgs = sim->messages();
    ASSERT_GE(msgs.size(), 3u);
    std::string settings = msgs[2]["payload"];
    EXPECT_EQ(settings.substr(82, 4), "0301"); // source 3, manual duplex byte 1
}

// Once the caller has read one page the data adjustment waits only so long
// for the next block; a manual duplex job, where the user turns the stack,
// must not lose its back sides to that limit.
TEST_P(A3JobOverSim, PageWaitLimitSparesManualDuplex) {
    config.pageWaitMs = 300;
    struct Row {
        const char *what;
        uint8_t src;
        nlohmann::json pages;
        size_t expectPages;
    } rows[] = {
        {"feeder: the job ends after the first page", 1,
         {{{"lines", 400}, {"pixels", 400}, {"block_lines", 400}}, {{"header", 19}}, {{"header", 19}},
          {{"header", 19}}, {{"header", 19}}, {{"lines", 400}, {"pixels", 400}, {"block_lines", 400}}},
         1},
        {"manual duplex: every page arrives", 3,
         {{{"lines", 400}, {"pixels", 400}, {"block_lines", 400}}, {{"header", 14}}, {{"header", 19}},
          {{"header", 19}}, {{"header", 19}}, {{"header", 15}},
          {{"lines", 400}, {"pixels", 400}, {"block_lines", 400}}},
         2},
    };
    for (const Row &row : rows) {
        LLDHandle h = Open({{"pages", row.pages}, {"block_delay", 0.25}});
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Param(row.src, 400, 400, true);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        ASSERT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h);
        EXPECT_EQ(lld_close_device(h), 0);
        EXPECT_EQ(r.ret, 0) << row.what;
        EXPECT_EQ(r.pages.size(), row.expectPages) << row.what;
    }
}

// The automatic source asks the feeder before the job; an empty feeder
// makes the job scan from the flatbed.
TEST_P(A3JobOverSim, AutomaticSourceWithEmptyFeederUsesFlatbed) {
    LLDHandle h = Open({{"feeder_value", 0}, {"pages", {{{"lines", 400}, {"pixels", 400}, {"block_lines", 200}}}}});
    ASSERT_NE(h, nullptr);
    LLDScanParam p = Param(4, 400, 400, true);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    JobResult r = ReadJob(h);
    EXPECT_EQ(lld_close_device(h), 0);
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].info[39], 1); // a flatbed page
    EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 7, 11, 8, 7, 2, 5, 4, 1}));
    auto msgs = sim->messages();
    ASSERT_GE(msgs.size(), 5u);
    EXPECT_EQ(std::string(msgs[1]["payload"]).substr(82, 2), "00"); // asked as automatic
    EXPECT_EQ(std::string(msgs[4]["payload"]).substr(82, 2), "01"); // scanned as flatbed
}

TEST_P(A3JobOverSim, FeederStateBeforeTheJob) {
    struct Row {
        nlohmann::json config;
        int ret;
        uint8_t adf;
        std::vector<int> codes;
    } rows[] = {
        {nlohmann::json::object(), 0, 0, {0, 11, 1}},
        {{{"feeder_status", 5}}, 0, 1, {0, 11, 1}},
        {{{"lock_status", 2}}, ScanDrv_STATUS_DEVICE_BUSY, 9, {0}},
    };
    for (const Row &row : rows) {
        LLDHandle h = Open(row.config);
        ASSERT_NE(h, nullptr);
        uint8_t adf = 9;
        EXPECT_EQ(lld_get_adf_status(h, &adf), row.ret) << row.config.dump();
        EXPECT_EQ(adf, row.adf) << row.config.dump();
        EXPECT_EQ(lld_close_device(h), 0);
        EXPECT_EQ(sim->messageCodes(), row.codes) << row.config.dump();
    }
}

// Device-information commands: bad arguments are refused (4) without any
// exchange; good ones send the payload laid out as the device expects.
TEST_P(A3JobOverSim, DeviceInformationCommands) {
    LLDHandle h = Open(nlohmann::json::object());
    ASSERT_NE(h, nullptr);
    struct Refused {
        const char *what;
        int ret;
    } refused[] = {
        {"sleep a above 240", lld_set_sleep_mode(h, 241, 0, 0)},
        {"sleep b above 24", lld_set_sleep_mode(h, 10, 25, 0)},
        {"sleep 60 x b below a", lld_set_sleep_mode(h, 130, 2, 0)},
        {"sleep b above c", lld_set_sleep_mode(h, 10, 5, 4)},
        {"29 February 2023", [&] { LLDDateTime t{2023, 2, 29, 0, 0, 0}; return lld_set_device_time(h, &t); }()},
        {"31 April", [&] { LLDDateTime t{2024, 4, 31, 0, 0, 0}; return lld_set_device_time(h, &t); }()},
        {"year 1899", [&] { LLDDateTime t{1899, 1, 1, 0, 0, 0}; return lld_set_device_time(h, &t); }()},
        {"vid 0", lld_set_vid_pid(h, 0, 0x3190)},
        {"empty serial", lld_set_serial_number(h, reinterpret_cast<uint8_t *>(const_cast<char *>("x")), 0)},
    };
    for (const Refused &r : refused)
        EXPECT_EQ(r.ret, ERROR_ParameterInvalid) << r.what;
    EXPECT_TRUE(sim->messageCodes().empty());

    EXPECT_EQ(lld_set_sleep_mode(h, 30, 1, 2), 0);
    LLDDateTime leap{2024, 2, 29, 12, 30, 5};
    EXPECT_EQ(lld_set_device_time(h, &leap), 0);
    uint8_t serial[20] = "KM3190-0123456789AB";
    EXPECT_EQ(lld_set_serial_number(h, serial, 19), 0);
    EXPECT_EQ(lld_close_device(h), 0);
    auto msgs = sim->messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0]["message"], 18);
    EXPECT_EQ(msgs[0]["payload"], "1e00010002000000");
    EXPECT_EQ(msgs[1]["payload"], "e807021d0c1e0500");
    EXPECT_EQ(msgs[2]["message"], 16);
    EXPECT_EQ(msgs[2]["payload"], "4b4d333139302d303132333435363738"); // "KM3190-012345678": 16 bytes at most
}

TEST_P(A3JobOverSim, OpenLeavesMarkerAndCloseRemovesIt) {
    LLDHandle h = Open(nlohmann::json::object());
    ASSERT_NE(h, nullptr);
    auto *scanner = static_cast<CTScanner_A3 *>(static_cast<IScanner *>(h));
    std::string marker = scanner->InUseMarker();
    struct stat st{};
    EXPECT_EQ(stat(marker.c_str(), &st), 0) << marker;
    EXPECT_EQ(scanner->State(), 0);
    EXPECT_EQ(lld_close_device(h), 0);
    EXPECT_NE(stat(marker.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, A3JobOverSim, ::testing::Values("tcp", "usb"));
