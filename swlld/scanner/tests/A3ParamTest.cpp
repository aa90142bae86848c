// Checks and corrections of the A3 scan parameters: geometry, window and
// job settings derived from one parameter record.
#include <gtest/gtest.h>

#include "CTScanner_A3.h"

using namespace swlld;

namespace {

struct Case {
    const char *name;
    // Record.
    uint8_t scanSrc;
    uint8_t colorMode;
    uint16_t res;
    int32_t startX, startY, width, height;
    uint16_t edgeTop;
    // Expected.
    int ret;
    int inWidth, inLength;
    int16_t window[4]; // top, left, bottom, right
    uint8_t source, resolutionCode, sideBySide, manualDuplex;
    bool badResolution;
};

const Case kCases[] = {
    // Width and height 0 become 11.7 x 17 inches; the device image is
    // rounded to a multiple of 4 while the window is held at the limit.
    {"defaults300", 0, 4, 300, 0, 0, 0, 0, 0, 0, 3512, 5100, {0, 0, 5100, 3510}, 1, 3, 1, 0, false},
    // A flatbed window below 0.4 inch is raised to 0.4 inch.
    {"tinyFlatbed", 0, 4, 300, 0, 0, 10, 10, 0, 0, 120, 120, {0, 0, 120, 120}, 1, 3, 1, 0, false},
    // A window at the width limit grows to the left.
    {"rightEdge", 0, 2, 300, 3500, 0, 8, 200, 0, 0, 120, 200, {0, 3470, 200, 3510}, 1, 3, 1, 0, false},
    // A feeder image shorter than 3.74 inch is refused.
    {"feederShort", 1, 4, 300, 0, 0, 2480, 1000, 0, 4, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, false},
    // A feeder width below the minimum is raised.
    {"feederNarrow", 1, 4, 300, 0, 0, 600, 3508, 0, 0, 1124, 3508, {0, 0, 3508, 1124}, 2, 3, 1, 0, false},
    {"duplexFeeder", 2, 4, 300, 0, 0, 2480, 3508, 0, 0, 2480, 3508, {0, 0, 3508, 2480}, 6, 3, 1, 0, false},
    {"manualDuplex", 3, 4, 300, 0, 0, 2480, 3508, 0, 0, 2480, 3508, {0, 0, 3508, 2480}, 3, 3, 1, 1, false},
    // An edge-erase width clears the side-by-side flag.
    {"edgeErase", 0, 4, 300, 0, 0, 2480, 3508, 100, 0, 2480, 3508, {0, 0, 3508, 2480}, 1, 3, 0, 0, false},
    {"dpi2400", 0, 4, 2400, 0, 0, 2400, 2400, 0, 0, 2400, 2400, {0, 0, 2400, 2400}, 1, 5, 1, 0, false},
    // An unsupported resolution is recorded, the parameters are still taken.
    {"dpi250", 0, 4, 250, 0, 0, 1000, 1000, 0, 0, 1000, 1000, {0, 0, 1000, 1000}, 1, 2, 1, 0, true},
    // Windows beyond the job settings' signed 16-bit fields are refused,
    // never wrapped into a different window.
    {"bottomBeyond16bit", 0, 4, 2400, 0, 0, 0, 0, 0, 4, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, false},
    {"startBeyond16bit", 0, 4, 600, 0, 30000, 600, 6000, 0, 4, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, false},
};

class A3Parameters : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(A3Parameters, GeometryWindowAndSettings) {
    const Case &c = GetParam();
    LLDScanParam p{};
    p.scanSrc = c.scanSrc;
    p.colorMode = c.colorMode;
    p.resX = p.resY = c.res;
    p.startX = c.startX;
    p.startY = c.startY;
    p.Width = c.width;
    p.Height = c.height;
    p.EdgeEraseTop = c.edgeTop;
    CImageEffect effect;
    a3::ScanJobSettings s;
    A3JobGeometry g;
    bool badRes = false;
    int ret = A3CheckParameters(&p, false, effect, &s, &g, &badRes);
    ASSERT_EQ(ret, c.ret);
    EXPECT_EQ(badRes, c.badResolution);
    if (ret != 0)
        return;
    EXPECT_EQ(g.inWidth, c.inWidth);
    EXPECT_EQ(g.inLength, c.inLength);
    EXPECT_EQ(s.ScanWindow[0], c.window[0]);
    EXPECT_EQ(s.ScanWindow[1], c.window[1]);
    EXPECT_EQ(s.ScanWindow[2], c.window[2]);
    EXPECT_EQ(s.ScanWindow[3], c.window[3]);
    EXPECT_EQ(s.Source, c.source);
    EXPECT_EQ(s.Resolution, c.resolutionCode);
    EXPECT_EQ(s.SideBySide, c.sideBySide);
    EXPECT_EQ(s.ManualDuplex, c.manualDuplex);
}

INSTANTIATE_TEST_SUITE_P(Records, A3Parameters, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Corrections written back into the caller's record.
TEST(A3ParameterCorrections, RecordIsCorrectedInPlace) {
    struct Row {
        const char *what;
        void (*set)(LLDScanParam &);
        bool (*check)(const LLDScanParam &, const a3::ScanJobSettings &, const A3JobGeometry &);
    } rows[] = {
        {"edge erase above 5000 is cut", [](LLDScanParam &p) { p.EdgeEraseLeft = 9000; },
         [](const LLDScanParam &p, const a3::ScanJobSettings &, const A3JobGeometry &) {
             return p.EdgeEraseLeft == 5000;
         }},
        {"denoise off in colour", [](LLDScanParam &p) { p.Denoise = 1; },
         [](const LLDScanParam &p, const a3::ScanJobSettings &, const A3JobGeometry &) { return p.Denoise == 0; }},
        {"ID scan only from the flatbed",
         [](LLDScanParam &p) {
             p.AutoSize = 2;
             p.scanSrc = 1;
         },
         [](const LLDScanParam &p, const a3::ScanJobSettings &, const A3JobGeometry &) { return p.AutoSize == 0; }},
        {"mixed size not with the flatbed", [](LLDScanParam &p) { p.MixedSize = 1; },
         [](const LLDScanParam &p, const a3::ScanJobSettings &s, const A3JobGeometry &) {
             return p.MixedSize == 0 && s.MixedSize == 0;
         }},
        {"raw data asked", [](LLDScanParam &p) { p.ScanDataType = 1; },
         [](const LLDScanParam &, const a3::ScanJobSettings &s, const A3JobGeometry &) {
             return s.DataType == 0 && s.CompressMode == 0;
         }},
        {"unknown data type reset", [](LLDScanParam &p) { p.ScanDataType = 7; },
         [](const LLDScanParam &p, const a3::ScanJobSettings &s, const A3JobGeometry &) {
             return p.ScanDataType == 0 && s.DataType == 14 && s.CompressMode == 1;
         }},
        {"gray is 8 bits in and out", [](LLDScanParam &p) { p.colorMode = 2; },
         [](const LLDScanParam &, const a3::ScanJobSettings &s, const A3JobGeometry &g) {
             return s.ScanType == 1 && s.BitsPerPixel == 8 && g.lineBytesIn == 2480 && g.outBits == 8;
         }},
        {"colour lines are 3 bytes a pixel, rounded to 4",
         [](LLDScanParam &p) { p.Width = 2481; },
         [](const LLDScanParam &, const a3::ScanJobSettings &s, const A3JobGeometry &g) {
             return s.ScanType == 2 && s.BitsPerPixel == 24 && g.inWidth == 2484 && g.lineBytesIn == 7452 &&
                    g.lineBytesOut == 7443;
         }},
    };
    for (const Row &r : rows) {
        LLDScanParam p{};
        p.colorMode = 4;
        p.resX = p.resY = 300;
        p.Width = 2480;
        p.Height = 3508;
        r.set(p);
        CImageEffect effect;
        a3::ScanJobSettings s;
        A3JobGeometry g;
        bool bad = false;
        ASSERT_EQ(A3CheckParameters(&p, false, effect, &s, &g, &bad), 0) << r.what;
        EXPECT_TRUE(r.check(p, s, g)) << r.what;
    }
}
