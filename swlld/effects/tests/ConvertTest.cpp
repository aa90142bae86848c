// Colour to gray and to black and white: packing, thresholds, halftone, alignment.
#include <gtest/gtest.h>

#include "CImageEffect.h"
#include "Fixtures.h"
#include "ImageEffectTables.h"

TEST(EffectsRgbToGray, WeightsAndLayout)
{
    struct Case
    {
        uint8_t r, g, b, gray;
    };
    const Case cases[] = {{255, 255, 255, 255}, {1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {100, 200, 50, 154}};
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img {c.r, c.g, c.b};
        SrcImgInfo info = Describe(24, 1, 1, 3);
        uint64_t out = 99;
        ASSERT_EQ(fx.ConvertRGBtoGray(img.data(), &info, 0, &out), 0);
        EXPECT_EQ(img[0], c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(out, 1u);
    }
    // Two rows of two pixels with two padding bytes: rows shrink to (8 + 2) / 3 = 3 bytes, the rest 0xFF.
    CImageEffect fx;
    Bytes img {0, 0, 0, 255, 255, 255, 7, 7, 10, 10, 10, 20, 20, 20, 9, 9};
    SrcImgInfo info = Describe(24, 2, 2, 8);
    uint64_t out = 0;
    ASSERT_EQ(fx.ConvertRGBtoGray(img.data(), &info, 0, &out), 0);
    EXPECT_EQ(out, 6u);
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 6), (Bytes {0, 255, 0xFF, 10, 20, 0xFF}));
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.ImageLineBytes, 3u);
    EXPECT_EQ(info.ImageWidth, 2u);
    EXPECT_EQ(info.ImageHeight, 2u);
}

TEST(EffectsRgbToGray, RefusedDescriptors)
{
    CImageEffect fx;
    Bytes img(12, 0);
    uint64_t out = 5;
    SrcImgInfo info = Describe(24, 4, 1, 12);
    EXPECT_EQ(fx.ConvertRGBtoGray(nullptr, &info, 0, &out), 20);
    EXPECT_EQ(fx.ConvertRGBtoGray(img.data(), &info, 0, nullptr), 20);
    SrcImgInfo tooWide = Describe(24, 5, 1, 12); // 15 bytes of pixels in a 12-byte row
    EXPECT_EQ(fx.ConvertRGBtoGray(img.data(), &tooWide, 0, &out), 4);
    EXPECT_EQ(tooWide.bitsPerPixel, 24); // descriptor untouched on failure
}

TEST(EffectsGrayToBW, ThresholdAndPacking)
{
    CImageEffect fx;
    // 10 pixels: 127 is black, 128 white at threshold 128; the last byte's low 6 bits are 0.
    Bytes img {127, 128, 0, 255, 200, 100, 128, 129, 255, 255};
    SrcImgInfo info = Describe(8, 10, 1, 10);
    uint64_t out = 0;
    ASSERT_EQ(fx.convertGraytoBW(img.data(), &info, img.size(), 128, &out), 0);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(img[0], 0b01011011);
    EXPECT_EQ(img[1], 0b11000000);
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.ImageLineBytes, 2u);
    EXPECT_EQ(info.ImageWidth, 10u);

    // Rows of 20 bytes holding 12 pixels: 3 bytes per output row, bytes after the pixels white.
    Bytes two(40, 0);
    for (int x = 0; x < 12; ++x)
        two[20 + x] = 255;
    SrcImgInfo padded = Describe(8, 12, 2, 20);
    ASSERT_EQ(fx.convertGraytoBW(two.data(), &padded, two.size(), 1, &out), 0);
    EXPECT_EQ(out, 6u);
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 6), (Bytes {0x00, 0x00, 0xFF, 0xFF, 0xF0, 0xFF}));
}

TEST(EffectsGrayToBW, AlignTo32Geometry)
{
    struct Case
    {
        uint32_t width, height, line;
        uint64_t length;
        uint32_t outWidth, outHeight, outLine;
    };
    const Case cases[] = {
        {100, 50, 100, 5000, 128, 64, 16}, // both raised to multiples of 32
        {100, 50, 12, 5000, 96, 64, 12}, // 128 / 8 > 12: one step narrower
        {96, 64, 96, 6144, 96, 64, 12}, // already aligned
        {32, 1, 32, 32, 32, 0, 4}, // 4 * 32 > 32: one step lower, here to no rows
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img(c.length, 0); // all black
        SrcImgInfo info = Describe(8, c.width, c.height, c.line);
        info.alignTo32 = 1;
        uint64_t out = 0;
        ASSERT_EQ(fx.convertGraytoBW(img.data(), &info, img.size(), 128, &out), 0) << c.width << "/" << c.line;
        EXPECT_EQ(info.ImageWidth, c.outWidth);
        EXPECT_EQ(info.ImageHeight, c.outHeight);
        EXPECT_EQ(info.ImageLineBytes, c.outLine);
        EXPECT_EQ(out, uint64_t {c.outLine} * c.outHeight);
        // Converted rows: black pixels, white beyond the image width; extra rows all white.
        const uint32_t rows = std::min(c.height, c.outHeight), pixels = std::min(c.width, c.outWidth);
        for (uint32_t y = 0; y < c.outHeight; ++y)
            for (uint32_t x = 0; x < c.outWidth; ++x) {
                const bool white = (img[y * c.outLine + x / 8] >> (7 - x % 8)) & 1;
                const bool expectWhite = y >= rows || x >= pixels;
                ASSERT_EQ(white, expectWhite) << "row " << y << " pixel " << x;
            }
    }
}

TEST(EffectsGrayToBW, RefusedWhenRowsDoNotFit)
{
    CImageEffect fx;
    Bytes img(100, 0);
    uint64_t out = 0;
    SrcImgInfo info = Describe(8, 10, 11, 10); // 110 bytes described, 100 given
    EXPECT_EQ(fx.convertGraytoBW(img.data(), &info, img.size(), 128, &out), 4);
    EXPECT_EQ(info.bitsPerPixel, 8);
    SrcImgInfo aligned = Describe(8, 100, 50, 100); // 5000 bytes described, 700 given
    aligned.alignTo32 = 1;
    Bytes small(700, 0);
    EXPECT_EQ(fx.convertGraytoBW(small.data(), &aligned, small.size(), 128, &out), 4);
    SrcImgInfo ok = Describe(8, 10, 10, 10);
    EXPECT_EQ(fx.convertGraytoBW(nullptr, &ok, 100, 128, &out), 20);
    EXPECT_EQ(fx.convertGraytoBW(img.data(), &ok, 100, 128, nullptr), 20);
    EXPECT_EQ(fx.ConvertGraytoBWwithHalftone(img.data(), &ok, 100, nullptr), 20);
    SrcImgInfo colour = Describe(24, 2, 2, 6);
    EXPECT_EQ(fx.ConvertGraytoBWwithHalftone(img.data(), &colour, 100, &out), 4);
}

namespace {
// Halftone output bit of pixel (x, y) after conversion of rows of width w.
bool BitAt(const Bytes &img, uint32_t line, uint32_t x, uint32_t y)
{
    return (img[y * line + x / 8] >> (7 - x % 8)) & 1;
}
} // namespace

TEST(EffectsHalftone, ComparesAgainstTheScreen)
{
    // One 128 x 2 band starting at page row 5, gray 128 at 300 dpi, platform 12 (plain screen).
    const uint32_t w = 128, h = 2;
    struct Case
    {
        int platform;
        uint32_t dpi;
        uint8_t gray;
    };
    const Case cases[] = {{12, 300, 128}, {12, 299, 128}, {11, 300, 253}, {12, 600, 200}, {20, 150, 180}};
    for (const auto &c : cases) {
        CImageEffect fx;
        fx.SetDevicePlatform(c.platform);
        Bytes img(w * h, c.gray);
        SrcImgInfo info = Describe(8, w, h, w);
        info.iResolution = c.dpi;
        info.startLine = 5;
        uint64_t out = 0;
        ASSERT_EQ(fx.ConvertGraytoBWwithHalftone(img.data(), &info, img.size(), &out), 0);
        EXPECT_EQ(out, 32u);
        const bool a3 = c.platform == 11 || c.platform == 20;
        const auto &m = a3 ? effects::halftoneMatrixA3() : effects::halftoneMatrix();
        const uint8_t level = c.dpi < 300 ? effects::halftoneLowResMap[c.gray] : c.gray;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(BitAt(img, 16, x, y), level >= m[5 + y][x]) << "platform " << c.platform << " dpi " << c.dpi;
    }
}

TEST(EffectsHalftone, ExtremesAndA3White)
{
    struct Case
    {
        int platform;
        uint8_t gray;
        bool allWhite, allBlack;
    };
    const Case cases[] = {
        {12, 0, false, true}, {12, 255, true, false}, {11, 0, false, true}, {11, 253, true, false},
        {11, 254, true, false}, {12, 253, false, false}, // plain screen has 254/255 thresholds
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        fx.SetDevicePlatform(c.platform);
        const uint32_t w = 128, h = 128;
        Bytes img(w * h, c.gray);
        SrcImgInfo info = Describe(8, w, h, w);
        uint64_t out = 0;
        ASSERT_EQ(fx.ConvertGraytoBWwithHalftone(img.data(), &info, img.size(), &out), 0);
        int white = 0;
        for (uint64_t i = 0; i < out; ++i)
            white += __builtin_popcount(img[i]);
        if (c.allWhite) {
            EXPECT_EQ(white, int(w * h)) << int(c.gray);
        }
        if (c.allBlack) {
            EXPECT_EQ(white, 0) << int(c.gray);
        }
        if (!c.allWhite && !c.allBlack) {
            EXPECT_GT(white, 0);
            EXPECT_LT(white, int(w * h));
        }
    }
}

TEST(EffectsRgbToBW, ThresholdAndHalftonePaths)
{
    CImageEffect fx;
    // Gray of (255,255,254) is 255 (white at 255); (254,254,254) is 254 (black).
    Bytes img {255, 255, 254, 254, 254, 254, 255, 255, 255};
    SrcImgInfo info = Describe(24, 3, 1, 9);
    uint64_t out = 0;
    ASSERT_EQ(fx.ConvertRGBtoBW(img.data(), &info, img.size(), 255, &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(img[0], 0b10100000);
    EXPECT_EQ(info.bitsPerPixel, 1);

    // -1: halftone through the gray image; black stays black, white stays white.
    Bytes bw {0, 0, 0, 255, 255, 255};
    SrcImgInfo info2 = Describe(24, 2, 1, 6);
    ASSERT_EQ(fx.ConvertRGBtoBW(bw.data(), &info2, bw.size(), -1, &out), 0);
    EXPECT_EQ(bw[0], 0b01000000);
    SrcImgInfo big = Describe(24, 3, 1, 9);
    EXPECT_EQ(fx.ConvertRGBtoBW(bw.data(), &big, bw.size(), 128, &out), 4); // 9 bytes described, 6 given
}

TEST(EffectsOpposite, InvertsEveryByte)
{
    CImageEffect fx;
    Bytes img {0, 1, 128, 255, 0xA5};
    ASSERT_EQ(fx.ImgOpposite(img.data(), 4, 1), 0);
    EXPECT_EQ(img, (Bytes {255, 254, 127, 0, 0xA5}));
    EXPECT_EQ(fx.ImgOpposite(nullptr, 4, 8), 20);
}
