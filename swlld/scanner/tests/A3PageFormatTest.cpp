// Page formats end to end, on small raw pages whose every pixel is known:
// gray and black-and-white rows, padded device rows, the turns of the data
// adjustment and edge erase.
#include <gtest/gtest.h>

#include "A3JobFixture.h"

using namespace swlld;
using swlld::test::JobResult;
using swlld::test::LE32;
using swlld::test::ReadJob;

namespace {

class A3PageFormat : public swlld::test::A3JobFixture {
protected:
    // Runs one job of one raw page and returns it.
    JobResult Job(const nlohmann::json &page, const LLDScanParam &p) {
        LLDHandle h = Open({{"pages", {page}}});
        EXPECT_NE(h, nullptr);
        LLDScanParam q = p;
        EXPECT_EQ(lld_set_scan_param(h, &q), 0);
        EXPECT_EQ(lld_start_scan(h), 0);
        JobResult r = ReadJob(h);
        EXPECT_EQ(lld_close_device(h), 0);
        return r;
    }
};

// The simulator's "xy" pattern, channel c of pixel (x, y).
uint8_t Xy(int x, int y, int c = 0) { return uint8_t((7 * x + 13 * y + 50 * c) & 0xFF); }

LLDScanParam Small(uint8_t src, uint8_t colorMode, int w, int h) {
    LLDScanParam p{};
    p.scanSrc = src;
    p.colorMode = colorMode;
    p.resX = p.resY = 75;
    p.Width = w;
    p.Height = h;
    p.ScanDataType = 1;
    return p;
}

} // namespace

TEST_P(A3PageFormat, GrayRowsAsSent) {
    JobResult r = Job({{"lines", 30}, {"pixels", 40}, {"datatype", 2}, {"pattern", "xy"}}, Small(0, 2, 40, 30));
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 1u);
    const auto &pg = r.pages[0];
    EXPECT_EQ(pg.info[1], 2);  // gray
    EXPECT_EQ(pg.info[2], 8);  // bits per pixel
    EXPECT_EQ(LE32(pg.info, 20), 40u);
    EXPECT_EQ(LE32(pg.info, 24), 40u);
    EXPECT_EQ(LE32(pg.info, 28), 30u);
    std::vector<uint8_t> expect;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            expect.push_back(Xy(x, y));
    EXPECT_TRUE(pg.data == expect);
}

// Black and white: one bit per pixel, the first pixel in the high bit, 1
// for white; rows of (width + 7) / 8 bytes. With 32-bit alignment the page
// grows to whole 32-pixel words and 32-line bands, all white beyond the
// scanned pixels.
TEST_P(A3PageFormat, BlackAndWhiteBits) {
    for (bool align32 : {false, true}) {
        LLDScanParam p = Small(0, 0, 44, 30);
        p.Threshold = 128;
        p.RowAlign32 = align32 ? 1 : 0;
        JobResult r = Job({{"lines", 30}, {"pixels", 44}, {"datatype", 2}, {"pattern", "bars"}}, p);
        ASSERT_EQ(r.ret, 0);
        ASSERT_EQ(r.pages.size(), 1u);
        const auto &pg = r.pages[0];
        const uint32_t width = align32 ? 64 : 44, lines = align32 ? 32 : 30, line = width / 8 + (width % 8 ? 1 : 0);
        EXPECT_EQ(pg.info[1], 0);
        EXPECT_EQ(pg.info[2], 1);
        EXPECT_EQ(LE32(pg.info, 20), line) << align32;
        EXPECT_EQ(LE32(pg.info, 24), width) << align32;
        EXPECT_EQ(LE32(pg.info, 28), lines) << align32;
        ASSERT_EQ(pg.data.size(), size_t(line) * lines) << align32;
        // Bars of three pixels, dark then light: 000 111 000 111 ...
        std::vector<uint8_t> row(line, 0);
        for (uint32_t x = 0; x < line * 8; ++x)
            if (x >= 44 || (x / 3) % 2)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        if (!align32)
            row.back() &= 0xF0; // the last byte's unused low bits stay 0
        const std::vector<uint8_t> white(line, 0xFF);
        for (uint32_t y = 0; y < lines; ++y) {
            const std::vector<uint8_t> &want = y < 30 ? row : white;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), pg.data.begin() + y * line)) << "row " << y;
        }
    }
}

// A device that pads its rows sends them longer than the page: the padding
// is not part of the page.
TEST_P(A3PageFormat, PaddedDeviceRows) {
    JobResult r = Job({{"lines", 30}, {"pixels", 30}, {"padded", 32}, {"datatype", 0}, {"pattern", "xy"},
                       {"block_lines", 7}},
                      Small(0, 4, 30, 30));
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 1u);
    std::vector<uint8_t> expect;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            for (int c = 0; c < 3; ++c)
                expect.push_back(Xy(x, y, c));
    EXPECT_TRUE(r.pages[0].data == expect);
}

// The turn of a page by document orientation, the side it is and the
// flip mode of back sides, and the extra rotation; then the fit of the
// turned page to the window (a feeder page wider than the window gives its
// middle, missing rows and columns are white); compared pixel by pixel.
TEST_P(A3PageFormat, TurnsOfThePage) {
    struct Row {
        const char *what;
        uint8_t src;
        int side; // the device's DuplexSide: 2 back side
        uint8_t orientation, flip, rotate;
        int turn;          // degrees, counter-clockwise
        int ww = 0, wh = 0; // the window asked, when it is not the page the device sends
    } rows[] = {
        {"flatbed, orientation 1", 0, 0, 1, 0, 0, 270},
        {"flatbed, orientation 2", 0, 0, 2, 0, 0, 90},
        {"flatbed, orientation 3", 0, 0, 3, 0, 0, 0},
        {"flatbed, orientation 4", 0, 0, 4, 0, 0, 180},
        {"flatbed, orientation 1 turned by 2", 0, 0, 1, 0, 2, 90},
        {"feeder front, orientation 1", 1, 0, 1, 0, 0, 90},
        {"feeder back, orientation 1, flip 1", 2, 2, 1, 1, 0, 90},
        {"feeder back, orientation 1, flip 3", 2, 2, 1, 3, 0, 270},
        {"flatbed turned into a window with longer rows, fewer of them", 0, 0, 2, 0, 0, 90, 36, 34},
        {"flatbed turned half into a smaller window", 0, 0, 4, 0, 0, 180, 36, 26},
        {"feeder turned into a window with shorter rows, more of them", 1, 0, 1, 0, 0, 90, 284, 296},
    };
    for (const Row &row : rows) {
        // The feeder's shortest page at 75 dpi is 280 lines.
        const int w = row.src ? 280 : 40, h = row.src ? 300 : 30;
        const int ww = row.ww ? row.ww : w, wh = row.wh ? row.wh : h;
        LLDScanParam p = Small(row.src, 2, ww, wh);
        p.DocumentOrientation = row.orientation;
        p.PageFlipMode = row.flip;
        p.ImageRotateVal = row.rotate;
        JobResult r = Job({{"lines", h}, {"pixels", w}, {"datatype", 2}, {"pattern", "xy"}, {"side", row.side}}, p);
        ASSERT_EQ(r.ret, 0) << row.what;
        ASSERT_EQ(r.pages.size(), 1u) << row.what;
        const bool quarter = row.turn == 90 || row.turn == 270;
        const int tw = quarter ? h : w, th = quarter ? w : h;     // the turned page
        const int ow = quarter ? wh : ww, oh = quarter ? ww : wh; // the turned window
        EXPECT_EQ(LE32(r.pages[0].info, 24), uint32_t(ow)) << row.what;
        EXPECT_EQ(LE32(r.pages[0].info, 28), uint32_t(oh)) << row.what;
        const int xoff = row.src && tw > ow ? (tw - ow) / 2 : 0;
        std::vector<uint8_t> expect;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                if (y >= th || x + xoff >= tw) {
                    expect.push_back(0xFF);
                    continue;
                }
                int sx = x + xoff, sy = y;
                if (row.turn == 90) { sx = w - 1 - y; sy = x + xoff; }
                if (row.turn == 180) { sx = w - 1 - (x + xoff); sy = h - 1 - y; }
                if (row.turn == 270) { sx = y; sy = h - 1 - (x + xoff); }
                expect.push_back(Xy(sx, sy));
            }
        EXPECT_TRUE(r.pages[0].data == expect) << row.what;
    }
}

// Edge erase: widths in hundredths of a millimetre become white bands;
// 500 at 75 dpi is 14 pixels, 300 is 8.
TEST_P(A3PageFormat, EdgeErase) {
    LLDScanParam p = Small(0, 2, 40, 30);
    p.EdgeEraseLeft = 500;
    p.EdgeEraseTop = 300;
    JobResult r = Job({{"lines", 30}, {"pixels", 40}, {"datatype", 2}, {"pattern", "xy"}}, p);
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.pages.size(), 1u);
    std::vector<uint8_t> expect;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            expect.push_back(x < 14 || y < 8 ? 0xFF : Xy(x, y));
    EXPECT_TRUE(r.pages[0].data == expect);
}

INSTANTIATE_TEST_SUITE_P(Transports, A3PageFormat, ::testing::Values("tcp", "usb"));
