// Band plans, pixel formats, row conversion, the raw file header and the
// scan window, as tables.
#include <gtest/gtest.h>

#include "PageFormat.h"

using namespace foxglove;

namespace {

std::string Hex(const std::vector<uint8_t> &b, size_t from, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = from; i < from + n && i < b.size(); ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

TEST(PageFormat, BandsFromTheTop) {
    struct Case {
        uint32_t height, rows;
        std::vector<std::pair<uint32_t, uint32_t>> bands;
    } cases[] = {
        {10, 4, {{0, 4}, {4, 4}, {8, 2}}},
        {8, 4, {{0, 4}, {4, 4}}},
        {3, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {5, 9, {{0, 5}}},
        {0, 4, {}},
        {4, 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const Band &b : planBands(c.height, c.rows))
            got.push_back({b.startRow, b.rows});
        EXPECT_EQ(got, c.bands) << c.height << " rows by " << c.rows;
    }
}

TEST(PageFormat, LayoutOfEachPixelKind) {
    struct Case {
        const char *what;
        uint32_t pixelType, bitDepth, width, height, maxBand;
        bool ok;
        uint64_t drawBytesPerRow, hostBytesPerRow;
        uint32_t hostBits, kind, rowsPerBand;
    } cases[] = {
        {"RGB 8 bits: drawn with alpha", 2, 8, 100, 50, 0x80000, true, 400, 300, 24, 2, 50},
        {"RGB bands of whole rows", 2, 8, 100, 50, 1000, true, 400, 300, 24, 2, 2},
        {"band smaller than a row", 2, 8, 100, 50, 399, true, 400, 300, 24, 2, 1},
        {"band of exactly one row", 2, 8, 100, 50, 400, true, 400, 300, 24, 2, 1},
        {"gray", 1, 8, 10, 10, 25, true, 10, 10, 8, 1, 2},
        {"black and white: 9 pixels in 2 bytes", 0, 1, 9, 4, 0x80000, true, 9, 2, 1, 1, 4},
        {"pixel type 0 at 8 bits is gray", 0, 8, 9, 4, 0x80000, true, 9, 9, 8, 1, 4},
        {"CMYK", 5, 8, 10, 2, 0x80000, true, 40, 40, 32, 5, 2},
        {"gray below 8 bits has no format", 1, 4, 10, 10, 0x80000, false, 0, 0, 0, 0, 0},
        {"16-bit components are not drawn", 2, 16, 10, 10, 0x80000, false, 0, 0, 0, 0, 0},
        {"unknown pixel type", 3, 8, 10, 10, 0x80000, false, 0, 0, 0, 0, 0},
        {"no width", 2, 8, 0, 10, 0x80000, false, 0, 0, 0, 0, 0},
        {"absurd height", 2, 8, 10, 1u << 30, 0x80000, false, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const PageLayout l = layoutPage(c.pixelType, c.bitDepth, c.width, c.height, c.maxBand);
        EXPECT_EQ(l.ok, c.ok) << c.what;
        if (!c.ok || !l.ok)
            continue;
        EXPECT_EQ(l.drawBytesPerRow, c.drawBytesPerRow) << c.what;
        EXPECT_EQ(l.hostBytesPerRow, c.hostBytesPerRow) << c.what;
        EXPECT_EQ(l.hostBitsPerPixel, c.hostBits) << c.what;
        EXPECT_EQ(l.pixelKind, c.kind) << c.what;
        EXPECT_EQ(l.rowsPerBand, c.rowsPerBand) << c.what;
    }
}

TEST(PageFormat, ColourSpaceRequests) {
    struct Case {
        uint32_t pixelType, bitDepth;
        bool ok;
        uint32_t asked, samples, bpc, bpp;
    } cases[] = {
        {0, 1, true, 8, 1, 8, 8},   {1, 8, true, 8, 1, 8, 8},      {2, 8, true, 24, 3, 8, 24},
        {2, 12, true, 36, 3, 12, 24}, {5, 8, true, 32, 4, 8, 32},  {5, 12, true, 48, 4, 12, 32},
        {4, 8, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const PixelFormat f = pixelFormatFor(c.pixelType, c.bitDepth);
        EXPECT_EQ(f.ok, c.ok) << c.pixelType << "/" << c.bitDepth;
        if (c.ok) {
            EXPECT_EQ((std::vector<uint32_t>{f.bitsAsked, f.samples, f.bitsPerComponent, f.bitsPerPixel}),
                      (std::vector<uint32_t>{c.asked, c.samples, c.bpc, c.bpp}))
                << c.pixelType << "/" << c.bitDepth;
        }
    }
}

TEST(PageFormat, RowsTurnIntoTheHostsRows) {
    // Bits: 1 above 128, first pixel in the top bit, the ninth pixel in the
    // second byte's top bit, unused bits 0, each row on its own bytes.
    PageLayout bw = layoutPage(0, 1, 9, 2, 0x80000);
    std::vector<uint8_t> rows = {255, 0, 129, 128, 0, 0, 0, 200, 255, //
                                 0, 0, 0, 0, 0, 0, 0, 0, 0};
    convertBand(bw, rows.data(), 2);
    EXPECT_EQ(Hex(rows, 0, 4), "a180" "0000");

    // RGB: the alpha of each drawn pixel goes.
    PageLayout rgb = layoutPage(2, 8, 2, 2, 0x80000);
    std::vector<uint8_t> px = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    convertBand(rgb, px.data(), 2);
    EXPECT_EQ(Hex(px, 0, 12), "0102030405060708090a0b0c");
}

TEST(PageFormat, RawHeaderBytes) {
    RawHeaderFields f{0x102, 0x203, 0x306, 3, 8, 24, 1, 6, 300, "Profile"};
    const auto h = rawHeader(f);
    ASSERT_EQ(h.size(), 112u);
    EXPECT_EQ(Hex(h, 0, 48), "70000000" "01000000" "02010000" "03020000" "06030000" "03000000"
                             "08000000" "18000000" "01000000" "00000000" "06000000" "2c010000");
    EXPECT_EQ(Hex(h, 48, 8), "50726f66696c6500");
    // A long mode text keeps 63 characters and its terminating zero.
    f.colorSyncMode = std::string(100, 'x');
    const auto g = rawHeader(f);
    EXPECT_EQ(g[48 + 62], 'x');
    EXPECT_EQ(g[48 + 63], 0);
}

TEST(PageFormat, WindowInHundredthsOfAnInch) {
    struct Case {
        long offsetX, offsetY, width, height;
        double xRes, xNative;
        bool ok;
        Window w;
    } cases[] = {
        {150, 0, 2550, 0, 300, 300, true, {0, 50, 0, 900}},
        {75, 150, 1275, 1650, 150, 150, true, {100, 50, 1200, 900}},
        // The vertical values use the horizontal resolutions too.
        {0, 30, 0, 600, 600, 300, true, {10, 0, 110, 0}},
        {10, 10, 10, 10, 0, 300, false, {}},
        {10, 10, 10, 10, 300, 0, false, {}},
        {10, 10, 10, 10, -300, 300, false, {}},
    };
    for (const Case &c : cases) {
        Window w{-1, -1, -1, -1};
        EXPECT_EQ(computeWindow(c.offsetX, c.offsetY, c.width, c.height, c.xRes, c.xNative, w), c.ok);
        if (c.ok) {
            EXPECT_EQ((std::vector<int>{w.top, w.left, w.bottom, w.right}),
                      (std::vector<int>{c.w.top, c.w.left, c.w.bottom, c.w.right}));
        } else {
            EXPECT_EQ(w.top, -1);
        }
    }
}

TEST(PageFormat, OrientationToDegrees) {
    const std::pair<int, int> cases[] = {{1, 0}, {3, 180}, {6, 270}, {8, 90}, {2, 0}, {0, 0}};
    for (auto [orientation, degrees] : cases)
        EXPECT_EQ(rotationForOrientation(orientation), degrees) << orientation;
}

} // namespace
