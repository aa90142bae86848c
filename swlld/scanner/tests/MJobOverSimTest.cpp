// Jobs of the M scanner and the base scanner against the simulated scanner
// speaking the base command family, over TCP on loopback and over the
// simulated USB bus: settings exchange, simplex and two-sided jobs through
// lld_read_scan, the feeder state, the device lock, cancel and device errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "A3JobFixture.h"
#include "CTScanner_M.h"

namespace swlld::test {
namespace {

// A page the simulator draws with its "xy" pattern: (7x + 13y + 50c + seed)
// mod 256 for channel c; gray pages carry channel 0. turned: by 180 degrees.
std::vector<uint8_t> XyImage(int w, int h, int comps, int seed, bool turned = false) {
    std::vector<uint8_t> px;
    px.reserve(size_t(w) * size_t(h) * size_t(comps));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = turned ? w - 1 - x : x, sy = turned ? h - 1 - y : y;
            for (int c = 0; c < comps; ++c)
                px.push_back(uint8_t((7 * sx + 13 * sy + 50 * c + seed) & 0xFF));
        }
    return px;
}

nlohmann::json XyPage(int w, int h, int datatype, int seed) {
    return {{"pixels", w}, {"lines", h}, {"datatype", datatype}, {"pattern", "xy"}, {"seed", seed},
            {"block_lines", 32}};
}

// Word i of a job settings block as the device received it (hex payload).
uint32_t SettingsWord(const std::string &hex, int i) {
    return uint32_t(std::stoul(hex.substr(size_t(8 * i), 8), nullptr, 16));
}

class MJobOverSim : public A3JobFixture {
protected:
    void SetUp() override {
        A3JobFixture::SetUp();
        platformType = 10;
        config.lockPauseMs = 20;
    }

    static nlohmann::json Base(nlohmann::json extra) {
        extra["family"] = "base";
        return extra;
    }

    static LLDScanParam Job(uint8_t src, int colorMode, int w, int h) {
        LLDScanParam p{};
        p.scanSrc = src;
        p.colorMode = uint8_t(colorMode);
        p.resX = p.resY = 100;
        p.Width = w;
        p.Height = h;
        return p;
    }

    // Opens the scanner on a simulator of sim, runs one job of p and reads it.
    JobResult RunJob(const nlohmann::json &sim, const LLDScanParam &p) {
        LLDHandle h = Open(Base(sim));
        if (h == nullptr)
            return JobResult{-2, {}, false};
        return ScanAndClose(h, p);
    }

    // Messages the device received, waiting up to 5 s for one with code.
    bool WaitForMessage(int code) {
        for (int i = 0; i < 250; ++i) {
            auto codes = sim->messageCodes();
            if (std::find(codes.begin(), codes.end(), code) != codes.end())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The job settings block the host wrote (message 7).
    std::string WrittenSettings() {
        for (const auto &m : sim->messages())
            if (m.value("message", -1) == 7)
                return m.value("payload", std::string());
        return {};
    }
};

// Pages of simplex and two-sided jobs of the M scanner reach the caller in
// the device's order with the caller's geometry, whichever way the
// adjustment fits them (block by block on platform type 10, whole pages on
// 9), and the settings block carries the job's values.
TEST_P(MJobOverSim, SimplexAndDuplexJobsThroughReadScan) {
    constexpr int W = 64, H = 120;
    struct Row {
        const char *what;
        uint8_t platform, src;
        int colorMode, datatype;
        int sheets;
        bool backs;
        uint32_t sourceCode;
    } rows[] = {
        {"feeder, raw colour fitted block by block", 10, 1, 4, 0, 2, false, 512},
        {"feeder, raw colour fitted as whole pages", 9, 1, 4, 0, 2, false, 512},
        {"feeder, XRGB blocks become RGB", 9, 1, 4, 1, 1, false, 512},
        {"flatbed, raw gray", 12, 0, 2, 2, 1, false, 256},
        {"two-sided feeder with the device's own duplex", 10, 2, 4, 0, 2, true, 1024},
        {"two-sided feeder, gray whole pages", 16, 2, 2, 2, 2, true, 1024},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        platformType = row.platform;
        nlohmann::json pages = nlohmann::json::array();
        for (int s = 0; s < row.sheets; ++s) {
            nlohmann::json page = XyPage(W, H, row.datatype, 40 * s);
            if (row.backs)
                page["back"] = XyPage(W, H, row.datatype, 40 * s + 20);
            pages.push_back(page);
        }
        JobResult r = RunJob({{"pages", pages}}, Job(row.src, row.colorMode, W, H));
        ASSERT_EQ(r.ret, 0);
        EXPECT_TRUE(r.jobEnd);
        const int comps = row.colorMode == 2 ? 1 : 3;
        const size_t expected = size_t(row.sheets) * (row.backs ? 2 : 1);
        ASSERT_EQ(r.pages.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            const bool back = row.backs && i % 2 == 1;
            const int seed = 40 * int(row.backs ? i / 2 : i) + (back ? 20 : 0);
            const Page &pg = r.pages[i];
            EXPECT_EQ(pg.info[0], 0) << "page " << i;
            EXPECT_EQ(pg.info[1], row.colorMode) << "page " << i;
            EXPECT_EQ(pg.info[2], comps * 8) << "page " << i;
            EXPECT_EQ(LE32(pg.info, 20), uint32_t(W * comps)) << "page " << i;
            EXPECT_EQ(LE32(pg.info, 24), uint32_t(W)) << "page " << i;
            EXPECT_EQ(LE32(pg.info, 28), uint32_t(H)) << "page " << i;
            EXPECT_EQ(pg.info[38], back ? 1 : 0) << "page " << i;
            EXPECT_TRUE(pg.data == XyImage(W, H, comps, seed)) << "page " << i;
        }
        const std::vector<int> feeder{0, 15, 8, 6, 7, 2, 1}, flatbed{0, 8, 6, 7, 2, 1};
        EXPECT_EQ(sim->messageCodes(), row.src == 0 ? flatbed : feeder);
        const std::string settings = WrittenSettings();
        ASSERT_EQ(settings.size(), 200u);
        EXPECT_EQ(SettingsWord(settings, 3), 150u); // 100 dpi is scanned at 150
        EXPECT_EQ(SettingsWord(settings, 14), 0x10u | row.sourceCode);
        EXPECT_EQ(SettingsWord(settings, 24), row.colorMode == 2 ? 0u : 1u);
        // Window: top, left, bottom, right in hundredths of an inch.
        EXPECT_EQ(SettingsWord(settings, 16), 0u);
        EXPECT_EQ(SettingsWord(settings, 17), 0u);
        EXPECT_EQ(SettingsWord(settings, 18), uint32_t(H));
        EXPECT_EQ(SettingsWord(settings, 19), uint32_t(W));
    }
}

// A manual duplex: the device waits for the stack to be turned between the
// passes; the host callback hears of the wait's start and end, and the
// pages of the second pass come turned by 180 degrees and marked as backs.
TEST_P(MJobOverSim, ManualDuplexWait) {
    constexpr int W = 40, H = 100;
    nlohmann::json pages = nlohmann::json::array(
        {XyPage(W, H, 0, 0), XyPage(W, H, 0, 10), {{"packet", 27}}, {{"packet", 28}}, XyPage(W, H, 0, 20),
         XyPage(W, H, 0, 30)});
    LLDHandle h = Open(Base({{"pages", pages}}));
    ASSERT_NE(h, nullptr);
    struct Calls {
        std::mutex lock;
        std::vector<int> codes;
    } calls;
    ASSERT_EQ(lld_set_callback_fun(
                  h,
                  [](void *context, int code, int, void *) {
                      auto *c = static_cast<Calls *>(context);
                      std::lock_guard<std::mutex> guard(c->lock);
                      c->codes.push_back(code);
                      return 0;
                  },
                  &calls),
              0);
    JobResult r = ScanAndClose(h, Job(3, 4, W, H));
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const bool second = i >= 2;
        EXPECT_EQ(r.pages[i].info[38], second ? 1 : 0) << "page " << i;
        EXPECT_TRUE(r.pages[i].data == XyImage(W, H, 3, 10 * int(i), second)) << "page " << i;
    }
    EXPECT_EQ(calls.codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(SettingsWord(WrittenSettings(), 14), 0x10u | 768u);
}

// JPEG pages are decoded in the caller's pixel depth: a colour page of a
// gray job arrives as gray rows, not as RGB bytes under a gray header.
TEST_P(MJobOverSim, JpegPagesInTheJobsDepth) {
    const int W = 200, H = 150;
    const std::string jpg = Jpeg(W, H, 5);
    for (int colorMode : {4, 2}) {
        SCOPED_TRACE(colorMode);
        nlohmann::json pages = nlohmann::json::array({{{"datatype", 15}, {"jpeg", jpg}}});
        JobResult r = RunJob({{"pages", pages}, {"jpeg_block", 4000}}, Job(0, colorMode, W, H));
        ASSERT_EQ(r.ret, 0);
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].info[0], 0);
        EXPECT_EQ(LE32(r.pages[0].info, 24), uint32_t(W));
        EXPECT_EQ(LE32(r.pages[0].info, 28), uint32_t(H));
        EXPECT_TRUE(r.pages[0].data == (colorMode == 2 ? DjpegGray(jpg) : Djpeg(jpg)));
    }
}

// A JPEG page the decoder cannot read ends the job with 21 after the pages
// made before it; the job is cancelled with the device.
TEST_P(MJobOverSim, UndecodableJpegPage) {
    const int W = 120, H = 100;
    const std::string good = Jpeg(W, H, 9);
    nlohmann::json pages = nlohmann::json::array(
        {{{"datatype", 15}, {"jpeg", good}}, {{"datatype", 15}, {"jpeg", Garbage()}}, {{"datatype", 15}, {"jpeg", good}}});
    JobResult r = RunJob({{"pages", pages}, {"block_delay", 0.05}}, Job(1, 4, W, H));
    EXPECT_EQ(r.ret, ERROR_JpegOpen);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_TRUE(r.pages[0].data == Djpeg(good));
    EXPECT_TRUE(WaitForMessage(3));
}

// Quarter turns of the M scanner's whole pages by the extra rotation, then
// the fit of the turned page to the window: missing rows and columns are
// white, rows and columns beyond the window are left out.
TEST_P(MJobOverSim, QuarterTurnsFitTheWindow) {
    platformType = 9;
    constexpr int W = 48, H = 40;
    struct Row {
        const char *what;
        uint8_t rotate;
        int turn; // degrees, counter-clockwise
        int ww, wh; // the window asked
    } rows[] = {
        {"turned by 1, the window of the page", 1, 270, W, H},
        {"turned by 3, the window of the page", 3, 90, W, H},
        {"turned by 3 into longer rows, fewer of them", 3, 90, 36, 44},
        {"turned by 1 into shorter rows, more of them", 1, 270, 56, 30},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LLDScanParam p = Job(0, 4, row.ww, row.wh);
        p.ImageRotateVal = row.rotate;
        JobResult r = RunJob({{"pages", {XyPage(W, H, 0, 5)}}}, p);
        ASSERT_EQ(r.ret, 0);
        ASSERT_EQ(r.pages.size(), 1u);
        const std::vector<uint8_t> page = XyImage(W, H, 3, 5);
        const int tw = H, th = W;             // the turned page
        const int ow = row.wh, oh = row.ww;   // the turned window
        std::vector<uint8_t> expect;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                const bool inside = y < th && x < tw;
                const int sx = row.turn == 90 ? W - 1 - y : y, sy = row.turn == 90 ? x : H - 1 - x;
                for (int c = 0; c < 3; ++c)
                    expect.push_back(inside ? page[(size_t(sy) * W + size_t(sx)) * 3 + size_t(c)] : 0xFF);
            }
        EXPECT_TRUE(r.pages[0].data == expect);
    }
}

// The base scanner: its own source codes, the resolution sent unchanged, no
// paper query, and every second page of a two-sided feeder job turned.
TEST_P(MJobOverSim, BaseScannerJob) {
    platformType = 7;
    constexpr int W = 48, H = 100;
    struct Row {
        const char *what;
        uint8_t src;
        int pages;
        uint32_t sourceCode;
        bool turnEverySecond;
    } rows[] = {
        {"flatbed", 0, 1, 256, false},
        {"feeder", 1, 2, 512, false},
        {"two-sided feeder", 2, 4, 1536, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        nlohmann::json pages = nlohmann::json::array();
        for (int i = 0; i < row.pages; ++i)
            pages.push_back(XyPage(W, H, 0, 30 * i));
        JobResult r = RunJob({{"pages", pages}}, Job(row.src, 4, W, H));
        ASSERT_EQ(r.ret, 0);
        ASSERT_EQ(r.pages.size(), size_t(row.pages));
        for (int i = 0; i < row.pages; ++i) {
            const bool turned = row.turnEverySecond && i % 2 == 1;
            EXPECT_TRUE(r.pages[size_t(i)].data == XyImage(W, H, 3, 30 * i, turned)) << "page " << i;
        }
        EXPECT_EQ(sim->messageCodes(), (std::vector<int>{0, 8, 6, 7, 2, 1}));
        const std::string settings = WrittenSettings();
        ASSERT_EQ(settings.size(), 200u);
        EXPECT_EQ(SettingsWord(settings, 3), 100u);
        EXPECT_EQ(SettingsWord(settings, 14), 0x10u | row.sourceCode);
    }
}

// The feeder's state before a job: the lock, the paper query, and the lock
// kept for the job when paper is there, given back when the feeder is empty.
TEST_P(MJobOverSim, FeederStateBeforeAJob) {
    struct Row {
        const char *what;
        int paper;
        uint8_t status; // lld_get_adf_status: 1 the feeder is empty
        std::vector<int> codes;
    } rows[] = {
        {"paper", 1, 0, {0, 15}},
        {"empty", 0, 1, {0, 15, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LLDHandle h = Open(Base({{"feeder_paper", row.paper}}));
        ASSERT_NE(h, nullptr);
        uint8_t status = 0xEE;
        EXPECT_EQ(lld_get_adf_status(h, &status), 0);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(sim->messageCodes(), row.codes);
        EXPECT_EQ(lld_close_device(h), 0);
    }
}

// The device lock: busy answers are retried until the device is free or
// the limit has passed (then 5 and no job starts).
TEST_P(MJobOverSim, LockOfABusyDevice) {
    constexpr int W = 32, H = 100;
    struct Row {
        const char *what;
        std::vector<int> lockStatuses;
        uint32_t limitMs;
        int ret;
        size_t locks; // lock commands at least
    } rows[] = {
        {"busy twice, then free", {2, 2, 0}, 60000, 0, 3},
        {"busy until the limit", {2}, 100, 5, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        config.lockLimitMs = row.limitMs;
        nlohmann::json pages = nlohmann::json::array({XyPage(W, H, 0, 0)});
        JobResult r = RunJob({{"pages", pages}, {"lock_statuses", row.lockStatuses}}, Job(0, 4, W, H));
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(r.pages.size(), row.ret == 0 ? 1u : 0u);
        auto codes = sim->messageCodes();
        EXPECT_GE(size_t(std::count(codes.begin(), codes.end(), 0)), row.locks);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 2), row.ret == 0 ? 1 : 0);
    }
}

// A cancel while pages arrive: the reader gets 16 and the device the cancel
// command.
TEST_P(MJobOverSim, CancelDuringAJob) {
    constexpr int W = 64, H = 120;
    for (uint8_t platform : {10, 7}) {
        SCOPED_TRACE(int(platform));
        platformType = platform;
        nlohmann::json pages = nlohmann::json::array();
        for (int i = 0; i < 4; ++i)
            pages.push_back(XyPage(W, H, 0, i));
        LLDHandle h = Open(Base({{"pages", pages}, {"block_delay", 0.2}}));
        ASSERT_NE(h, nullptr);
        LLDScanParam p = Job(1, 4, W, H);
        ASSERT_EQ(lld_set_scan_param(h, &p), 0);
        ASSERT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h, [&](const JobResult &) { EXPECT_EQ(lld_cancel_scan(h), 0); });
        EXPECT_EQ(r.ret, ERROR_Abortscanjob);
        EXPECT_LE(r.pages.size(), 1u);
        EXPECT_TRUE(WaitForMessage(3));
        EXPECT_EQ(lld_close_device(h), 0);
    }
}

// Device errors reach the reader after the pages finished before them.
TEST_P(MJobOverSim, DeviceErrors) {
    constexpr int W = 32, H = 100;
    const nlohmann::json page = XyPage(W, H, 0, 0);
    nlohmann::json openPage = page;
    openPage["open"] = true;
    struct Row {
        const char *what;
        nlohmann::json sim;
        uint8_t src;
        size_t pages;
        std::vector<int> statuses; // any of these
        int unlocked; // 1: the device got the unlock last (it was locked and is reachable); 0: no unlock; -1: not checked (its job runs on)
    } rows[] = {
        {"abort for a paper jam after one page", {{"pages", {page, page}}, {"abort_after", 1}, {"abort_status", 3}}, 1, 1, {19}, 1},
        {"abort for a reason without a status", {{"pages", {page, page}}, {"abort_after", 1}, {"abort_status", 12}}, 1, 1, {15}, 1},
        {"abort with reason 1 after one page", {{"pages", {page, page}}, {"abort_after", 1}, {"abort_status", 1}}, 1, 1, {2}, 1},
        {"start answered busy", {{"pages", {page}}, {"statuses", {{"2", 2}}}}, 0, 0, {5}, 1},
        {"settings reset refused", {{"pages", {page}}, {"statuses", {{"8", 9}}}}, 0, 0, {9}, 1},
        {"settings read answered with an unknown status", {{"pages", {page}}, {"statuses", {{"6", 4}}}}, 0, 0, {3}, 1},
        {"lock reply with a wrong magic", {{"pages", {page}}, {"bad_reply", {{"0", "cookie"}}}}, 0, 0, {3}, 0},
        {"start reply echoing another code", {{"pages", {page}}, {"bad_reply", {{"2", "echo"}}}}, 0, 0, {3}, -1},
        {"packet with a wrong magic after one page", {{"pages", {page, {{"bad_magic", true}}}}}, 1, 1, {3}, 1},
        {"connection lost in the second page", {{"pages", {page, page}}, {"drop_in_page", 2}}, 1, 1, {1, 2}, 0},
        {"feeder empty", {{"pages", {page}}, {"feeder_paper", 0}}, 1, 0, {6}, 1},
        {"flatbed job without a page", {{"pages", nlohmann::json::array()}}, 0, 0, {22}, 1},
        {"feeder job without a page", {{"pages", nlohmann::json::array()}}, 1, 0, {22}, 1},
        {"job ended inside the second page", {{"pages", {page, openPage}}}, 1, 1, {23}, 1},
        {"invalid and short packets are skipped", {{"pages", {page, {{"packet", 6}}, {{"short", 10}}, page}}}, 1, 2, {0}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        JobResult r = RunJob(row.sim, Job(row.src, 4, W, H));
        EXPECT_NE(std::find(row.statuses.begin(), row.statuses.end(), r.ret), row.statuses.end()) << r.ret;
        EXPECT_EQ(r.pages.size(), row.pages);
        for (const Page &pg : r.pages)
            EXPECT_TRUE(pg.data == XyImage(W, H, 3, 0));
        // The close has returned: every message of the job has reached the device.
        const auto codes = sim->messageCodes();
        if (row.unlocked == 1) {
            ASSERT_FALSE(codes.empty());
            EXPECT_EQ(codes.back(), 1) << "the device stays locked";
        } else if (row.unlocked == 0) {
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 0);
        }
    }
}

// The caller's cancel and the device's own abort meet: the abort is read
// first and held there until the cancel has been asked for, and the cancel
// is held until the abort has been judged. The caller asked to cancel, so
// the job ends with 16 whichever thread got there first.
TEST_P(MJobOverSim, CancelMeetingTheDevicesAbort) {
    constexpr int W = 32, H = 100;
    const nlohmann::json page = XyPage(W, H, 0, 0);
    LLDHandle h = Open(Base({{"pages", {page, page}}, {"abort_after", 1}}));
    ASSERT_NE(h, nullptr);
    auto *scanner = dynamic_cast<CTScanner_M *>(static_cast<IScanner *>(h));
    ASSERT_NE(scanner, nullptr);
    std::promise<void> abortRead, cancelAsked, abortJudged;
    scanner->SetTestPoint([&](const char *point) {
        const std::string p = point;
        if (p == "abort read") {
            abortRead.set_value();
            cancelAsked.get_future().wait();
        } else if (p == "abort judged") {
            abortJudged.set_value();
        } else if (p == "cancel asked") {
            cancelAsked.set_value();
            abortJudged.get_future().wait();
        }
    });
    LLDScanParam p = Job(1, 4, W, H);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);
    abortRead.get_future().wait();
    std::thread canceller([&] { EXPECT_EQ(lld_cancel_scan(h), 0); });
    canceller.join();
    JobResult r = ReadJob(h);
    EXPECT_EQ(r.ret, ERROR_Abortscanjob);
    EXPECT_TRUE(r.pages.empty()) << "a cancel ends the reads at once";
    EXPECT_EQ(lld_close_device(h), 0);
    scanner = nullptr;
}

// A small JPEG page does not shrink what the job accepts of the next page:
// a block of 3 MB (within the job's 1000 x 1000 page) still comes through.
TEST_P(MJobOverSim, SmallJpegPageThenALargeBlock) {
    const std::string small = Jpeg(64, 48, 3);
    const std::string large = Jpeg(1000, 1000, 4);
    // The large page padded with comment segments to about 3 MB, in one block.
    const std::string padded = large + ".padded.jpg";
    {
        std::ifstream in(large, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(padded, std::ios::binary);
        out.write(bytes.data(), 2); // SOI
        const std::string comment(65533, 'k');
        for (int i = 0; i < 48; ++i)
            out << '\xff' << '\xfe' << '\xff' << '\xff' << comment;
        out.write(bytes.data() + 2, std::streamsize(bytes.size() - 2));
    }
    nlohmann::json pages = nlohmann::json::array({{{"datatype", 15}, {"jpeg", small}}, {{"datatype", 15}, {"jpeg", padded}}});
    JobResult r = RunJob({{"pages", pages}, {"jpeg_block", 4 << 20}, {"block_delay", 0.1}}, Job(1, 4, 1000, 1000));
    EXPECT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 2u);
    EXPECT_TRUE(r.pages[1].data == Djpeg(large));
}

INSTANTIATE_TEST_SUITE_P(Transports, MJobOverSim, ::testing::Values("tcp", "usb"));

} // namespace
} // namespace swlld::test
