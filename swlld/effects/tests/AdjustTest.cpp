// The whole effect chain on known inputs.
#include <gtest/gtest.h>

#include "CImageEffect.h"
#include "Fixtures.h"

namespace {
ColorAdjust Neutral()
{
    ColorAdjust a {};
    a.Gamma = 10;
    return a;
}
} // namespace

TEST(EffectsColorAdjustAll, ColourChainInOrder)
{
    struct Case
    {
        const char *what;
        uint32_t mode;
        ColorAdjust adjust;
        Bytes in, out;
    };
    ColorAdjust curveSatInvert = Neutral();
    curveSatInvert.ColorCurse[1] = 4; // R negative, then gray, then inverted
    curveSatInvert.Saturation = -100;
    curveSatInvert.iImgOpposite = 1;
    ColorAdjust gammaInvert = Neutral();
    gammaInvert.Gamma = 22;
    gammaInvert.iImgOpposite = 1;
    ColorAdjust nothing = Neutral();
    ColorAdjust brightAll = Neutral();
    brightAll.Brightness[0] = 50;
    brightAll.iDescreen = 1; // a row of three pixels is narrower than the kernel
    const Case cases[] = {
        {"curve, saturation, opposite", 4, curveSatInvert, {255, 0, 0, 0, 255, 0, 10, 20, 30},
            {255, 255, 255, 28, 28, 28, 166, 166, 166}},
        {"gamma 2.2 then opposite", 8, gammaInvert, {10, 64, 128, 10, 64, 128, 0, 0, 0},
            {187, 105, 55, 187, 105, 55, 255, 255, 255}},
        {"nothing asked", 4, nothing, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"brightness", 4, brightAll, {10, 10, 10, 0, 0, 0, 255, 255, 255}, {73, 73, 73, 63, 63, 63, 255, 255, 255}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        SrcImgInfo info = Describe(24, 3, 1, 9);
        ASSERT_EQ(fx.ColorAdjustAll(c.mode, &info, img.data(), c.adjust), 0) << c.what;
        EXPECT_EQ(img, c.out) << c.what;
        EXPECT_EQ(info.bitsPerPixel, 24) << c.what;
    }
}

TEST(EffectsColorAdjustAll, GrayModeConvertsFirst)
{
    CImageEffect fx;
    ColorAdjust a = Neutral();
    a.Gamma = 22;
    a.iFade = 2; // skipped: the image is gray by then
    Bytes img {128, 128, 128, 255, 255, 255, 0, 0};
    SrcImgInfo info = Describe(24, 2, 1, 8);
    ASSERT_EQ(fx.ColorAdjustAll(2, &info, img.data(), a), 0);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.ImageLineBytes, 3u);
    // The gamma of gray made from colour uses the 24-bit tone table: 128 -> 200 (not 207).
    EXPECT_EQ(img[0], 200);
    EXPECT_EQ(img[1], 255);
}

TEST(EffectsColorAdjustAll, BlackAndWhiteByPlatform)
{
    struct Case
    {
        const char *what;
        int platform;
        int threshold;
        uint8_t bits;
        int opposite;
        uint8_t expected; // packed bits of the pixels 128 200 0 255
    };
    const Case cases[] = {
        {"gray, platform 11, gamma 1.0", 11, 128, 8, 0, 0b11010000},
        {"gray, platform 16 darkens first", 16, 128, 8, 0, 0b01010000},
        {"colour, platform 11", 11, 128, 24, 0, 0b11010000},
        {"inverted result", 11, 128, 8, 1, 0b00101111},
        {"threshold above a byte uses its low byte", 11, 256 + 128, 8, 0, 0b11010000},
    };
    const uint8_t levels[4] = {128, 200, 0, 255};
    for (const auto &c : cases) {
        CImageEffect fx;
        fx.SetDevicePlatform(c.platform);
        Bytes img;
        for (uint8_t v : levels)
            for (int k = 0; k < c.bits / 8; ++k)
                img.push_back(v);
        SrcImgInfo info = Describe(c.bits, 4, 1, c.bits / 2);
        ColorAdjust a = Neutral();
        a.Threshold = c.threshold;
        a.iImgOpposite = c.opposite;
        ASSERT_EQ(fx.ColorAdjustAll(0, &info, img.data(), a), 0) << c.what;
        EXPECT_EQ(info.bitsPerPixel, 1) << c.what;
        EXPECT_EQ(info.ImageLineBytes, 1u) << c.what;
        EXPECT_EQ(img[0], c.expected) << c.what;
    }
}

TEST(EffectsColorAdjustAll, HalftoneSkipsGamma)
{
    // Platform 16 would darken with gamma 0.3 before a threshold; halftone takes the gray as it is.
    CImageEffect fx;
    fx.SetDevicePlatform(16);
    Bytes img(32 * 2 * 3, 255);
    std::fill(img.begin(), img.begin() + 32 * 3, 0);
    SrcImgInfo info = Describe(24, 32, 2, 96);
    ColorAdjust a = Neutral();
    a.Threshold = -1;
    ASSERT_EQ(fx.ColorAdjustAll(0, &info, img.data(), a), 0);
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.ImageLineBytes, 4u);
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 8), (Bytes {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(EffectsColorAdjustAll, FailuresStopTheChain)
{
    {
        // Fading level 5 fails after the gamma step ran; the inversion after it does not run.
        CImageEffect fx;
        ColorAdjust a = Neutral();
        a.Gamma = 22;
        a.iFade = 5;
        a.iImgOpposite = 1;
        Bytes img {128, 128, 128};
        SrcImgInfo info = Describe(24, 1, 1, 3);
        EXPECT_EQ(fx.ColorAdjustAll(4, &info, img.data(), a), 4);
        EXPECT_EQ(img, (Bytes {200, 200, 200}));
    }
    {
        // 1-bit data has no black-and-white gamma: refused, descriptor kept.
        CImageEffect fx;
        ColorAdjust a = Neutral();
        a.Threshold = 128;
        Bytes img {0xAA};
        SrcImgInfo info = Describe(1, 8, 1, 1);
        EXPECT_EQ(fx.ColorAdjustAll(0, &info, img.data(), a), 4);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(img[0], 0xAA);
    }
    {
        // A descriptor of more than 4 GiB is refused before anything is touched.
        CImageEffect fx;
        Bytes img(16, 7);
        SrcImgInfo info = Describe(8, 0x10000, 0x10001, 0x10000);
        ColorAdjust a = Neutral();
        a.iImgOpposite = 1;
        EXPECT_EQ(fx.ColorAdjustAll(4, &info, img.data(), a), 4);
        EXPECT_EQ(img, Bytes(16, 7));
    }
    CImageEffect fx;
    SrcImgInfo info = Describe(24, 1, 1, 3);
    EXPECT_EQ(fx.ColorAdjustAll(4, &info, nullptr, Neutral()), 20);
    Bytes img {1, 2, 3};
    EXPECT_EQ(fx.ColorAdjustAll(4, nullptr, img.data(), Neutral()), 20);
}

// Curves and brightness/contrast run as one pass; the result must be the two steps in order.
TEST(EffectsColorAdjustAll, CurvesThenBrightness)
{
    struct Case
    {
        const char *what;
        uint8_t bits;
        int curves[4];
        int bright[4];
        int rc;
        Bytes in, out;
    };
    const Case cases[] = {
        // R: negative 245 -> 10, then brightness 50: 10 -> 73. G: negative only. B: untouched.
        {"colour", 24, {0, 4, 4, 0}, {0, 50, 0, 0}, 0, {245, 245, 10}, {73, 10, 10}},
        // Gray: the R curve, then the All brightness.
        {"gray", 8, {0, 4, 0, 0}, {50, 0, 0, 0}, 0, {245, 10, 255}, {73, 255, 63}},
        // Brightness out of range: refused after the curves were applied.
        {"refused", 24, {0, 4, 0, 0}, {101, 0, 0, 0}, 4, {245, 245, 10}, {10, 245, 10}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        SrcImgInfo info = c.bits == 24 ? Describe(24, 1, 1, 3) : Describe(8, 3, 1, 3);
        ColorAdjust a = Neutral();
        for (int i = 0; i < 4; ++i) {
            a.ColorCurse[i] = c.curves[i];
            a.Brightness[i] = c.bright[i];
        }
        EXPECT_EQ(fx.ColorAdjustAll(4, &info, img.data(), a), c.rc) << c.what;
        EXPECT_EQ(img, c.out) << c.what;
    }
}
