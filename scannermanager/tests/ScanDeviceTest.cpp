// ScanL over a scripted engine: status mapping, busy retries, the window,
// the engine parameters, the phases of the read loop and button records.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "scannermanager/ScanDevice.h"
#include "scannermanager/ScannerModelTable.h"

using namespace scannermanager;

namespace {

// One answer of lld_read_scan.
struct Read {
    int status;
    std::vector<uint8_t> data;
    bool pageEnd = false, jobEnd = false;
};

// A 128-byte page header: bits per pixel, bytes a line, pixels, lines, origin.
std::vector<uint8_t> Header(int bits, uint32_t bpl, uint32_t ppl, uint32_t lines, uint8_t origin = 1,
                            bool jpeg = false) {
    std::vector<uint8_t> h(128, 0);
    h[0] = jpeg ? 1 : 0;
    h[2] = uint8_t(bits);
    auto put = [&h](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(20, bpl);
    put(24, ppl);
    put(28, lines);
    h[39] = origin;
    return h;
}

class FakeEngine : public LldEngine {
public:
    int openDevice(LLDDeviceInfo *info, LLDHandle *handle) override {
        opened = *info;
        ++opens;
        int s = openStatuses.empty() ? 0 : openStatuses.front();
        if (!openStatuses.empty())
            openStatuses.pop_front();
        if (s == 0)
            *handle = this;
        return s;
    }
    int closeDevice(LLDHandle) override { return ++closes, 0; }
    int getAdfStatus(LLDHandle, uint8_t *s) override {
        *s = adfState;
        return adfResult;
    }
    int setScanParam(LLDHandle, LLDScanParam *p) override {
        param = *p;
        return paramResult;
    }
    int startScan(LLDHandle) override { return startResult; }
    int readScan(LLDHandle, uint8_t *buffer, uint32_t size, uint32_t *length, uint8_t *pageEnd,
                 uint8_t *jobEnd) override {
        if (reads.empty())
            return 2;
        Read r = reads.front();
        reads.pop_front();
        ++readCount;
        if (!r.data.empty())
            std::memcpy(buffer, r.data.data(), std::min<size_t>(r.data.size(), size));
        *length = uint32_t(r.data.size());
        *pageEnd = r.pageEnd;
        *jobEnd = r.jobEnd;
        return r.status;
    }
    int endScan(LLDHandle) override { return ++ends, 0; }
    int cancelScan(LLDHandle) override { return ++cancels, cancelResult; }
    int readUsbInterrupt(LLDHandle, uint8_t *buffer) override {
        std::memcpy(buffer, button, sizeof button);
        return buttonStatus;
    }
    int abortUsbInterrupt(LLDHandle) override { return ++aborts, 0; }
    void pauseMs(unsigned ms, CancelWait &) override {
        paused += ms;
        if (onPause)
            onPause();
    }
    std::function<void()> onPause;

    std::deque<int> openStatuses;
    LLDDeviceInfo opened{};
    LLDScanParam param{};
    std::deque<Read> reads;
    uint8_t adfState = 0;
    int adfResult = 0, paramResult = 0, startResult = 0, cancelResult = 0, buttonStatus = 0;
    uint8_t button[8] = {};
    int opens = 0, closes = 0, ends = 0, cancels = 0, aborts = 0, readCount = 0;
    unsigned paused = 0;
};

const Struct_DeviceInfo *Model() { return findDeviceInfoByName("KM3190DN"); }

struct Phases {
    std::vector<int> seen;
    std::vector<long> values;
    std::vector<int> sides; // block side at each page start
    int refuseAt = 0;       // phase whose call answers `refusal`
    int refusal = 0;
    ScanDevice *cancelOn4 = nullptr;
};

int Record(void *context, int phase, ScanDataBlock *block, long value) {
    auto *p = static_cast<Phases *>(context);
    p->seen.push_back(phase);
    p->values.push_back(value);
    if (phase == ScanPhase_page_start)
        p->sides.push_back(block->side);
    if (phase == ScanPhase_page_end)
        block->job->pageCount++; // what the page assembly does
    if (phase == ScanPhase_page_scanning && p->cancelOn4)
        p->cancelOn4->setCancel(1);
    return phase == p->refuseAt ? p->refusal : 0;
}

ScanSetting Setting(int source = 0, int colorType = 2) {
    ScanSetting s;
    initScanSetting(Model(), &s);
    s.source = source;
    s.colorType = colorType;
    s.resolution = 100;
    s.windowRight = 100;
    s.windowBottom = 100;
    return s;
}

// A flatbed setting with this window (hundredths of an inch) and resolution.
ScanSetting Window(int top, int left, int bottom, int right, int resolution, int colorType = 2) {
    ScanSetting s = Setting(0, colorType);
    s.windowTop = top;
    s.windowLeft = left;
    s.windowBottom = bottom;
    s.windowRight = right;
    s.resolution = resolution;
    return s;
}

// A raw colour page of 2 lines of 4 pixels: header and one data block.
void RawPage(FakeEngine &e, bool last, uint8_t origin = 1) {
    e.reads.push_back({243, Header(24, 12, 4, 2, origin)});
    e.reads.push_back({255, {}});
    e.reads.push_back({0, std::vector<uint8_t>(24, 0x55), true, last});
}

} // namespace

TEST(ScanL, MapError) {
    FakeEngine e;
    ScanL d(nullptr, Model(), e);
    const int table[][2] = {{0, 0},     {1, 508},   {2, 509},   {3, 508},   {5, 507},   {6, 520},  {7, 506},
                            {8, 504},   {9, 505},   {16, 501},  {22, 520},  {30, 513},  {33, 510}, {34, 511},
                            {35, 512},  {37, 519},  {4, 4},     {514, 514}, {-1, -1},   {15, 15},  {255, 255}};
    for (const auto &row : table)
        EXPECT_EQ(d.mapError(row[0]), row[1]) << row[0];
}

// A cancel (the device's removal) ends the waiting for a busy engine: no
// further attempt, and a wait under way ends at once.
TEST(ScanL, CancelEndsTheWaitForABusyEngine) {
    FakeEngine e;
    e.openStatuses = std::deque<int>(20, 5);
    ScanL d(nullptr, Model(), e);
    e.onPause = [&d] { d.setCancel(1); };
    EXPECT_EQ(d.open("usb://34fa/3190/1100000/scan"), 501);
    EXPECT_EQ(e.opens, 1);
    d.setCancel(0);
    e.onPause = nullptr;
    e.openStatuses = {5, 0};
    EXPECT_EQ(d.open("usb://34fa/3190/1100000/scan"), 0);
    d.close();

    // The engine's own pause: a cancel from another thread wakes it.
    CancelWait wait;
    std::thread canceller([&wait] { wait.setCancelled(true); });
    EXPECT_TRUE(wait.waitFor(600000));
    canceller.join();
    wait.setCancelled(false);
    EXPECT_FALSE(wait.waitFor(1));
}

TEST(ScanL, OpenFillsTheEngineRecordAndRetriesWhileBusy) {
    struct Case {
        const char *uri;
        std::deque<int> statuses;
        int result, opens;
        unsigned paused;
        const char *addr;
        int connection;
    } cases[] = {
        {"usb://34fa/3190/1100000/scan_safe", {}, 0, 1, 0, "usb=17825792", 1},
        {"usb://34fa/3190/1100000/scan", {5, 0}, 0, 2, 1000, "usb=17825792", 1},
        {"usb://34fa/3190/1100000/scan", std::deque<int>(20, 5), 507, 20, 20000, "usb=17825792", 1},
        {"usb://34fa/3190/1100000/scan", {1}, 508, 1, 0, "usb=17825792", 1},
        {"net://10.0.0.7:9200", {}, 0, 1, 0, "10.0.0.7", 2},
        {"lpd://x", {}, -1, 0, 0, "", 0},
    };
    for (const Case &c : cases) {
        FakeEngine e;
        e.openStatuses = c.statuses;
        ScanL d(nullptr, Model(), e);
        EXPECT_EQ(d.open(c.uri), c.result) << c.uri;
        EXPECT_EQ(e.opens, c.opens) << c.uri;
        EXPECT_EQ(e.paused, c.paused) << c.uri;
        if (c.opens == 0)
            continue;
        EXPECT_STREQ(e.opened.DeviceAddr, c.addr) << c.uri;
        EXPECT_EQ(e.opened.ConnectionType, c.connection);
        EXPECT_STREQ(e.opened.DeviceName, "KM3190DN");
        EXPECT_EQ(e.opened.PlatformType, 11);
        if (c.connection == 1) {
            EXPECT_EQ(e.opened.VendorId, 0x34FA);
            EXPECT_EQ(e.opened.ProductId, 0x3190);
        }
        EXPECT_EQ(d.close(), 0);
        EXPECT_EQ(e.closes, c.result == 0 ? 1 : 0) << c.uri;
    }
}

TEST(ScanL, ComputeWindow) {
    struct Case {
        const char *what;
        int top, left, bottom, right, resolution, colorType;
        int outLeft, outRight, outTop, outBottom, autoDetect;
        int baseRight, pixelsPerLine, lines;
    } cases[] = {
        {"a4 at 300 dpi", 0, 0, 1169, 827, 300, 2, 0, 827, 0, 1169, 0, 2496, 2484, 3508},
        {"wider than the glass moves left", 0, 900, 500, 2000, 100, 2, 69, 1169, 0, 500, 0, 1184, 1100, 500},
        {"wider from the corner", 0, 0, 1800, 2000, 100, 1, 0, 1169, 0, 1700, 0, 1184, 1172, 1700},
        {"narrow widened", 100, 200, 105, 203, 100, 2, 200, 210, 100, 110, 0, 224, 12, 12},
        {"negative left", 0, -5, 100, 100, 100, 2, 0, 100, 0, 100, 1, 128, 100, 100},
    };
    for (const Case &c : cases) {
        ScanSetting s = Window(c.top, c.left, c.bottom, c.right, c.resolution, c.colorType);
        FakeEngine e;
        ScanL d(nullptr, Model(), e);
        ScanJob base{}, job{};
        ScanSetting baseSetting = s;
        EXPECT_EQ(d.ScanDevice::computeWindow(&baseSetting, &base, Model()), 0) << c.what;
        EXPECT_EQ(base.pixel_window.right, c.baseRight) << c.what;
        EXPECT_EQ(d.computeWindow(&s, &job, Model()), 0) << c.what;
        EXPECT_EQ(s.windowLeft, c.outLeft) << c.what;
        EXPECT_EQ(s.windowRight, c.outRight) << c.what;
        EXPECT_EQ(s.windowTop, c.outTop) << c.what;
        EXPECT_EQ(s.windowBottom, c.outBottom) << c.what;
        EXPECT_EQ(s.autoDetectADFSize, c.autoDetect) << c.what;
        EXPECT_EQ(job.pixelsPerLine, c.pixelsPerLine) << c.what;
        EXPECT_EQ(job.lines, c.lines) << c.what;
        EXPECT_EQ(job.bytesPerPixel, c.colorType == 2 ? 3 : 1);
        EXPECT_EQ(job.bytesPerLine, job.pixelsPerLine * job.bytesPerPixel);
        EXPECT_EQ(job.totalBytes, int64_t(job.bytesPerLine) * job.lines);
    }
    FakeEngine e;
    ScanL d(nullptr, Model(), e);
    ScanJob job{};
    EXPECT_EQ(d.computeWindow(nullptr, &job, Model()), -1);
}

// Windows and resolutions from outside (a host's offsets and sizes turned
// into hundredths of an inch) at and beyond every int's limit: the window is
// bounded to the glass before anything is converted (the sanitizers stop
// the test at an overflow or a conversion out of range), and the geometry
// stays whole.
TEST(ScanL, ComputeWindowOutOfRange) {
    constexpr int kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char *what;
        int top, left, bottom, right, resolution;
    } cases[] = {
        {"far above the glass", -666666666, 0, -666656666, 850, 600},
        {"top at the limit", kMin, 0, 100, 850, 1200},
        {"everything at the limits", kMin, kMin, kMax, kMax, 19200},
        {"edges past the limits the other way", kMax, kMax, kMin, kMin, 600},
        {"a bottom far below", 0, 0, kMax, 850, 300},
        {"resolution at the limit", 0, 0, 1169, 850, kMax},
        {"negative resolution", 0, 0, 1169, 850, kMin},
    };
    const Struct_DeviceInfo *rows[] = {Model(), nullptr};
    for (const Case &c : cases) {
        for (const Struct_DeviceInfo *row : rows) {
            SCOPED_TRACE(std::string(c.what) + (row ? "" : ", no model"));
            ScanSetting s = Window(c.top, c.left, c.bottom, c.right, c.resolution);
            FakeEngine e;
            ScanL d(nullptr, row, e);
            ScanJob base{}, job{};
            ScanSetting baseSetting = s;
            d.ScanDevice::computeWindow(&baseSetting, &base, row);
            d.computeWindow(&s, &job, row);
            int maxWidth = 100000, maxLength = 100000;
            if (row)
                getMaxScanArea(row, s.source, &maxWidth, &maxLength);
            for (const ScanSetting *w : {&baseSetting, &s}) {
                EXPECT_GE(w->windowTop, 0);
                EXPECT_GE(w->windowLeft, 0);
                EXPECT_GT(w->windowBottom, w->windowTop);
                EXPECT_GT(w->windowRight, w->windowLeft);
                EXPECT_LE(w->windowBottom, maxLength);
                EXPECT_LE(w->windowRight, maxWidth);
            }
            for (const ScanJob *j : {&base, &job}) {
                EXPECT_GE(j->windowWidth, 0);
                EXPECT_GE(j->windowHeight, 0);
                EXPECT_GE(j->pixelsPerLine, 0);
                EXPECT_GE(j->lines, 0);
                EXPECT_EQ(j->bytesPerLine, j->pixelsPerLine * j->bytesPerPixel);
                EXPECT_EQ(j->totalBytes, int64_t(j->bytesPerLine) * j->lines);
            }
        }
    }
}

TEST(ScanL, EngineParameters) {
    struct Case {
        const char *what;
        void (*set)(ScanSetting &);
        void (*check)(const LLDScanParam &);
    } cases[] = {
        {"custom A5 from the corner", [](ScanSetting &s) { s.paperSize = 26, s.windowRight = 583, s.windowBottom = 827; },
         [](const LLDScanParam &p) { EXPECT_EQ(p.PaperSize, 1u); }},
        {"custom not at the corner", [](ScanSetting &s) {
             s.paperSize = 26, s.windowLeft = 10, s.windowRight = 593, s.windowBottom = 827;
         },
         [](const LLDScanParam &p) { EXPECT_EQ(p.PaperSize, 0u); }},
        {"custom near a size", [](ScanSetting &s) { s.paperSize = 26, s.windowRight = 828, s.windowBottom = 1168; },
         [](const LLDScanParam &p) { EXPECT_EQ(p.PaperSize, 18u); }},
        {"paper 24 turns mixed size on", [](ScanSetting &s) { s.paperSize = 24; },
         [](const LLDScanParam &p) {
             EXPECT_EQ(p.PaperSize, 4u);
             EXPECT_EQ(p.MixedSize, 1);
         }},
        {"paper 0 and 99", [](ScanSetting &s) { s.paperSize = 99; },
         [](const LLDScanParam &p) {
             EXPECT_EQ(p.PaperSize, 0u);
             EXPECT_EQ(p.MixedSize, 0);
         }},
        {"black and white asks gray", [](ScanSetting &s) { s.colorType = 0; },
         [](const LLDScanParam &p) { EXPECT_EQ(p.colorMode, 2); }},
        {"colour 3 and up", [](ScanSetting &s) { s.colorType = 3; },
         [](const LLDScanParam &p) { EXPECT_EQ(p.colorMode, 8); }},
        {"denoise, margins, flags", [](ScanSetting &s) {
             s.denoise = 1, s.leftPixelToFill = 7, s.scanFlags = 5, s.source = 9, s.autoCrop = 1, s.resolution = 300;
         },
         [](const LLDScanParam &p) {
             EXPECT_EQ(p.Threshold, 128);
             EXPECT_EQ(p.NoiseSize, 150);
             EXPECT_EQ(p.EdgeEraseLeft, 70);
             EXPECT_EQ(p.EdgeEraseTop, 250);
             EXPECT_EQ(p.SummoFlag, 5);
             EXPECT_EQ(p.scanSrc, 4);
             EXPECT_EQ(p.AutoSize, 1);
             EXPECT_EQ(p.Gamma, 10);
             EXPECT_EQ(p.resX, 300);
             EXPECT_EQ(p.resY, 300);
             EXPECT_EQ(p.colorMode, 4);
             EXPECT_EQ(p.Width, 300);
             EXPECT_EQ(p.Height, 300);
         }},
    };
    for (const Case &c : cases) {
        ScanSetting s = Setting();
        c.set(s);
        FakeEngine e;
        ScanL d(nullptr, Model(), e);
        ASSERT_EQ(d.open("usb://34fa/3190/1100000/scan"), 0);
        EXPECT_EQ(d.setParam(&s), 0) << c.what;
        SCOPED_TRACE(c.what);
        c.check(e.param);
        // The engine crops and deskews; the page assembly does not.
        EXPECT_EQ(d.scanJob()->setting.autoCrop, 0);
    }
}

TEST(ScanL, PhasesOfAScan) {
    struct Case {
        const char *what;
        int source;
        void (*script)(FakeEngine &);
        int result;
        std::vector<int> phases;
    } cases[] = {
        {"two flatbed pages", 0,
         [](FakeEngine &e) {
             RawPage(e, false);
             RawPage(e, true);
         },
         0, {1, 2, 3, 4, 5, 3, 4, 5, 6, 7, 9}},
        {"empty block sends no data phase", 0,
         [](FakeEngine &e) {
             e.reads.push_back({243, Header(24, 12, 4, 2)});
             e.reads.push_back({0, {}});
             e.reads.push_back({0, std::vector<uint8_t>(24, 1), true, true});
         },
         0, {1, 2, 3, 4, 5, 6, 7, 9}},
        {"feeder empty", 1, [](FakeEngine &e) { e.adfState = 1; }, 505, {}},
        {"feeder jam", 1, [](FakeEngine &e) { e.adfState = 2; }, 506, {}},
        {"feeder cover open", 2, [](FakeEngine &e) { e.adfState = 3; }, 504, {}},
        {"feeder query fails", 1, [](FakeEngine &e) { e.adfResult = 1; }, 508, {}},
        {"parameters refused", 0, [](FakeEngine &e) { e.paramResult = 4; }, 4, {}},
        {"start refused", 0, [](FakeEngine &e) { e.startResult = 5; }, 507, {1}},
        {"short page header", 0, [](FakeEngine &e) { e.reads.push_back({243, std::vector<uint8_t>(64, 0)}); }, -1,
         {1, 2, 6, 9}},
        {"header of zero pixels", 0, [](FakeEngine &e) { e.reads.push_back({243, Header(24, 12, 0, 2)}); }, -1,
         {1, 2, 6, 9}},
        {"line larger than the buffer", 0,
         [](FakeEngine &e) { e.reads.push_back({243, Header(8, 0x100001, 4, 2)}); }, -1, {1, 2, 6, 9}},
        {"line shorter than its pixels", 0, [](FakeEngine &e) { e.reads.push_back({243, Header(24, 11, 4, 2)}); },
         -1, {1, 2, 6, 9}},
        {"paper jam while reading", 0,
         [](FakeEngine &e) {
             e.reads.push_back({243, Header(24, 12, 4, 2)});
             e.reads.push_back({7, {}});
         },
         506, {1, 2, 3, 6, 9}},
        {"device aborts the job", 0,
         [](FakeEngine &e) {
             e.reads.push_back({243, Header(24, 12, 4, 2)});
             e.reads.push_back({15, {}});
         },
         501, {1, 2, 3, 10, 6, 9}},
        {"manual duplex wait", 3,
         [](FakeEngine &e) {
             RawPage(e, false);
             e.reads.push_back({25, {}});
             e.reads.push_back({26, {}});
             RawPage(e, true);
         },
         0, {1, 2, 3, 4, 5, 11, 12, 3, 4, 5, 6, 7, 9}},
        {"page end with a duplex wait and no data", 3,
         [](FakeEngine &e) {
             e.reads.push_back({243, Header(24, 12, 4, 2)});
             e.reads.push_back({25, {}, true, false});
         },
         25, {1, 2, 3, 11, 6, 9}},
    };
    for (const Case &c : cases) {
        FakeEngine e;
        c.script(e);
        ScanL d(nullptr, Model(), e);
        ASSERT_EQ(d.open("usb://34fa/3190/1100000/scan"), 0);
        Phases p;
        ScanSetting s = Setting(c.source);
        EXPECT_EQ(d.scan(&s, Record, &p), c.result) << c.what;
        EXPECT_EQ(p.seen, c.phases) << c.what;
    }
}

TEST(ScanL, SidesAndSources) {
    // Two-sided feeder: side = pages finished so far modulo 2.
    {
        FakeEngine e;
        for (int i = 0; i < 5; ++i)
            RawPage(e, i == 4, 2);
        ScanL d(nullptr, Model(), e);
        d.open("usb://34fa/3190/1100000/scan");
        Phases p;
        ScanSetting s = Setting(2);
        ASSERT_EQ(d.scan(&s, Record, &p), 0);
        EXPECT_EQ(p.sides, (std::vector<int>{0, 1, 0, 1, 0}));
    }
    // Automatic source: each page header says where the page came from.
    struct Case {
        uint8_t origin;
        int source;
    } cases[] = {{2, 1}, {1, 0}, {0, 4}};
    for (const Case &c : cases) {
        FakeEngine e;
        RawPage(e, true, c.origin);
        ScanL d(nullptr, Model(), e);
        d.open("usb://34fa/3190/1100000/scan");
        Phases p;
        ScanSetting s = Setting(4);
        ASSERT_EQ(d.scan(&s, Record, &p), 0);
        EXPECT_EQ(d.scanJob()->scaned_source, c.source) << int(c.origin);
        EXPECT_EQ(e.cancels, 0);
    }
}

TEST(ScanL, RefusalsAndCancel) {
    // A refusal from a data block ends the scan with it (no phase 7).
    {
        FakeEngine e;
        RawPage(e, true);
        ScanL d(nullptr, Model(), e);
        d.open("usb://34fa/3190/1100000/scan");
        Phases p;
        p.refuseAt = ScanPhase_page_scanning;
        p.refusal = 514;
        ScanSetting s = Setting();
        EXPECT_EQ(d.scan(&s, Record, &p), 514);
        EXPECT_EQ(p.seen, (std::vector<int>{1, 2, 3, 4, 6, 9}));
    }
    // A cancel during the scan: the engine accepts it before the next read.
    {
        FakeEngine e;
        RawPage(e, false);
        RawPage(e, true);
        ScanL d(nullptr, Model(), e);
        d.open("usb://34fa/3190/1100000/scan");
        Phases p;
        p.cancelOn4 = &d;
        ScanSetting s = Setting();
        EXPECT_EQ(d.scan(&s, Record, &p), 501);
        // The first page had ended with its block; the cancel ends the job
        // before the second page.
        EXPECT_EQ(p.seen, (std::vector<int>{1, 2, 3, 4, 5, 10, 6, 9}));
        EXPECT_EQ(e.cancels, 1);
    }
    // A cancel the engine refuses is tried again before every read.
    {
        FakeEngine e;
        e.cancelResult = 1;
        RawPage(e, true);
        ScanL d(nullptr, Model(), e);
        d.open("usb://34fa/3190/1100000/scan");
        d.setCancel(1);
        Phases p;
        ScanSetting s = Setting();
        EXPECT_EQ(d.scan(&s, Record, &p), 0);
        EXPECT_EQ(e.cancels, 3);
    }
}

TEST(ScanL, ButtonRecords) {
    struct Case {
        const char *what;
        std::vector<uint8_t> record;
        int status, result;
        ScanInterruptPara para;
    } cases[] = {
        {"a press", {0x01, 'V', 3, 2, 4, 0, 1, 0}, 0, 0, {3, 2, 4, 0, 1, 0}},
        {"codes read unsigned", {0x01, 'V', 0xFF, 0x80, 0x90, 0xFE, 0xC8, 0xF0}, 0, 0, {255, 128, 144, 254, 200, 240}},
        {"not a button record", {0x01, 'X', 1, 1, 1, 1, 1, 1}, 0, -1, {}},
        {"engine failure passes unmapped", {}, 2, 2, {}},
    };
    for (const Case &c : cases) {
        FakeEngine e;
        if (!c.record.empty())
            std::memcpy(e.button, c.record.data(), c.record.size());
        e.buttonStatus = c.status;
        ScanL d(nullptr, Model(), e);
        d.open("usb://34fa/3190/1100000/scan");
        ScanInterruptPara para{};
        EXPECT_EQ(d.readInterrupt(&para), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(&para, &c.para, sizeof para), 0) << c.what;
        }
    }
    FakeEngine e;
    ScanL d(nullptr, Model(), e);
    EXPECT_EQ(d.abortInterrupt(), 0); // not opened: nothing to abort
    EXPECT_EQ(e.aborts, 0);
    d.open("usb://34fa/3190/1100000/scan");
    d.abortInterrupt();
    EXPECT_EQ(e.aborts, 1);
    EXPECT_TRUE(d.canListen(nullptr, nullptr));
}

TEST(ScanL, NewScanDevice) {
    ScanDevice *known = newScanDevice(nullptr, "km3190");
    ASSERT_NE(known, nullptr);
    EXPECT_STREQ(known->model()->name, "KM3190");
    delete known;
    EXPECT_EQ(newScanDevice(nullptr, "unknown device"), nullptr);
    EXPECT_EQ(newScanDevice(nullptr, "KM1"), nullptr);
}
