// Curves, gamma, brightness and contrast, saturation and the fixed colour curves.
#include <gtest/gtest.h>

#include <algorithm>

#include "CImageEffect.h"
#include "Fixtures.h"
#include "ToneCurves.h"

using effects::Curve;

TEST(EffectsCurves, BezierPoints)
{
    EXPECT_EQ(effects::quadBezierY(0, 0, 0, 0, 255, 255, 255), 255);
    EXPECT_EQ(effects::quadBezierY(0, 0, 0, 0, 255, 255, 0), 0);
    // A straight line through its midpoint control gives y = x.
    for (int x : {0, 1, 37, 100, 199, 200})
        EXPECT_EQ(effects::quadBezierY(0, 0, 100, 100, 200, 200, x), x) << x;
    // Outside the span the radicand would be negative: a value, not a crash.
    (void)effects::quadBezierY(0, 0, 0, 0, 255, 255, -1000);
}

TEST(EffectsCurves, BrightnessAndContrastShapes)
{
    const Curve id = effects::identityCurve();
    EXPECT_EQ(effects::brightnessCurve(0), id);
    EXPECT_EQ(effects::contrastCurve(0), id);
    EXPECT_EQ(effects::brightnessCurve(100)[0], 127);
    EXPECT_EQ(effects::brightnessCurve(100)[255], 255);
    EXPECT_EQ(effects::brightnessCurve(-100)[0], 0);
    EXPECT_EQ(effects::brightnessCurve(-100)[255], 128);
    const Curve flat = effects::contrastCurve(-100);
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](uint8_t v) { return v == 127; }));
    const Curve c50 = effects::contrastCurve(50);
    EXPECT_EQ(c50[0], 0);
    EXPECT_EQ(c50[127], 127);
    EXPECT_EQ(c50[255], 255);
    EXPECT_LT(c50[64], 64); // darker below the middle
    EXPECT_GT(c50[191], 191); // lighter above
    const Curve step = effects::contrastCurve(100);
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ(step[i], 0) << i;
    for (int i = 127; i < 256; ++i)
        EXPECT_TRUE(step[i] == 254 || step[i] == 255) << i;
    // Every curve is monotone: a brighter input never comes out darker.
    for (int v = -100; v <= 100; v += 10) {
        const Curve b = effects::brightnessCurve(v), c = effects::contrastCurve(v);
        EXPECT_TRUE(std::is_sorted(b.begin(), b.end())) << "brightness " << v;
        EXPECT_TRUE(std::is_sorted(c.begin(), c.end())) << "contrast " << v;
    }
}

TEST(EffectsCurves, FixedCurveSpots)
{
    const Curve lighten = effects::fixedCurve(1), darken = effects::fixedCurve(2), s = effects::fixedCurve(3),
                neg = effects::fixedCurve(4);
    EXPECT_EQ(lighten[0], 0);
    EXPECT_EQ(lighten[255], 251);
    EXPECT_EQ(darken[0], 2);
    EXPECT_EQ(darken[255], 255);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[78], 38);
    EXPECT_EQ(s[125], 38 + 187 * 47 / 94);
    EXPECT_EQ(s[172], 225);
    EXPECT_EQ(s[255], 255);
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(neg[i], 255 - i);
    EXPECT_EQ(effects::fixedCurve(0), effects::identityCurve());
    EXPECT_EQ(effects::fixedCurve(9), effects::identityCurve());
}

TEST(EffectsGamma, CorrectionByTable)
{
    struct Case
    {
        uint8_t bits;
        double gamma;
        int rc;
        Bytes expected; // for the input 0 10 64 128 200 255
    };
    const Bytes input {0, 10, 64, 128, 200, 255};
    const Case cases[] = {
        {24, 2.2, 0, {0, 68, 150, 200, 244, 255}}, // toneTable24, then gamma
        {8, 2.2, 0, {0, 74, 159, 207, 249, 255}}, // toneTable8, then gamma
        {24, 1.0000001, 0, input}, // one millionth from 1: nothing
        {1, 2.2, 4, input}, {24, -1.0, 4, input}, {24, 0.0, 4, input}, // no exponent for gamma 0
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = input;
        EXPECT_EQ(fx.GammaCorretion(img.data(), img.size(), c.bits, c.gamma), c.rc) << c.gamma;
        EXPECT_EQ(img, c.expected) << int(c.bits) << " " << c.gamma;
    }
    CImageEffect fx;
    EXPECT_EQ(fx.GammaCorretion(nullptr, 1, 24, 2.2), 20);
}

TEST(EffectsGamma, TableIsRebuiltWhenItsKeyChanges)
{
    CImageEffect fx;
    Bytes a {128}, b {128}, c {128};
    ASSERT_EQ(fx.GammaCorretion(a.data(), 1, 24, 2.2), 0);
    EXPECT_EQ(fx.gammaBits, 24);
    ASSERT_EQ(fx.GammaCorretion(b.data(), 1, 8, 2.2), 0);
    EXPECT_EQ(fx.gammaBits, 8);
    ASSERT_EQ(fx.GammaCorretion(c.data(), 1, 24, 2.2), 0);
    EXPECT_EQ(a[0], 200);
    EXPECT_EQ(b[0], 207);
    EXPECT_EQ(c[0], 200);
}

TEST(EffectsBrightContrast, ArgumentChecks)
{
    CImageEffect fx;
    Bytes img {10, 20, 30};
    SrcImgInfo info = Describe(24, 1, 1, 3);
    const int zero[4] = {0, 0, 0, 0}, tooBright[4] = {101, 0, 0, 0}, some[4] = {50, 0, 0, 0};
    EXPECT_EQ(fx.DoBrightAndContrast(img.data(), 3, &info, zero, zero), 0);
    EXPECT_EQ(img, (Bytes {10, 20, 30}));
    EXPECT_EQ(fx.DoBrightAndContrast(img.data(), 3, &info, tooBright, zero), 4);
    EXPECT_EQ(fx.DoBrightAndContrast(img.data(), 3, &info, zero, tooBright), 4);
    EXPECT_EQ(fx.DoBrightAndContrast(nullptr, 3, &info, some, zero), 20);
    SrcImgInfo mono = Describe(1, 8, 1, 1);
    EXPECT_EQ(fx.DoBrightAndContrast(img.data(), 1, &mono, some, zero), 4);
    EXPECT_EQ(fx.DoBrightAndContrast(img.data(), 2, &info, some, zero), 4); // rows longer than the buffer
    EXPECT_EQ(img, (Bytes {10, 20, 30}));
}

TEST(EffectsBrightContrast, ChannelsByColourOrder)
{
    // brightnessCurve(50): b = 63, so 10 -> 73; brightness 50 twice: 10 -> 73 -> 136.
    struct Case
    {
        const char *what;
        uint8_t bits, order;
        int bright[4];
        Bytes expected;
    };
    const Case cases[] = {
        {"R on RGB", 24, 0, {0, 50, 0, 0}, {73, 10, 10}},
        {"R on BGR brightens byte 2", 24, 1, {0, 50, 0, 0}, {10, 10, 73}},
        {"B on BGR brightens byte 0", 24, 1, {0, 0, 0, 50}, {73, 10, 10}},
        {"G", 24, 0, {0, 0, 50, 0}, {10, 73, 10}},
        {"All after R", 24, 0, {50, 50, 0, 0}, {136, 73, 73}},
        {"gray takes All only", 8, 0, {50, 0, 0, 0}, {73, 73, 73}},
        {"gray ignores R", 8, 0, {0, 50, 0, 0}, {10, 10, 10}},
    };
    const int zero[4] = {0, 0, 0, 0};
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img {10, 10, 10};
        SrcImgInfo info = c.bits == 24 ? Describe(24, 1, 1, 3) : Describe(8, 3, 1, 3);
        info.colorOrder = c.order;
        ASSERT_EQ(fx.DoBrightAndContrast(img.data(), 3, &info, c.bright, zero), 0) << c.what;
        EXPECT_EQ(img, c.expected) << c.what;
    }
}

TEST(EffectsSaturation, ByTable)
{
    struct Case
    {
        int s;
        Bytes in, out;
    };
    const Case cases[] = {
        {-100, {255, 0, 0}, {77, 77, 77}}, // k = 0: the pixel's gray
        {100, {255, 0, 0}, {255, 0, 0}}, // 77 + 356 and 77 - 154 clamp
        {50, {100, 50, 0}, {120, 45, 0}},
        {-50, {100, 49, 0}, {79, 54, 29}}, // (c - g) * k / 256 rounds down, also below 0
        {0, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        SrcImgInfo info = Describe(24, 1, 1, 3);
        ASSERT_EQ(fx.DoSaturation(img.data(), 3, &info, c.s), 0) << c.s;
        EXPECT_EQ(img, c.out) << c.s;
    }
    CImageEffect fx;
    Bytes img {1, 2, 3};
    SrcImgInfo gray = Describe(8, 3, 1, 3), colour = Describe(24, 1, 1, 3);
    EXPECT_EQ(fx.DoSaturation(img.data(), 3, &gray, 50), 0);
    EXPECT_EQ(fx.DoSaturation(img.data(), 3, &colour, 101), 4);
    EXPECT_EQ(fx.DoSaturation(nullptr, 3, &colour, 50), 20);
    EXPECT_EQ(img, (Bytes {1, 2, 3}));
}

TEST(EffectsColourCurves, SelectorsByTable)
{
    struct Case
    {
        const char *what;
        uint8_t bits, order;
        int sel[4];
        Bytes in, out;
    };
    const Case cases[] = {
        {"All negative", 24, 0, {4, 0, 0, 0}, {0, 100, 255}, {255, 155, 0}},
        {"R and All negative restore R", 24, 0, {4, 4, 0, 0}, {0, 100, 255}, {0, 155, 0}},
        {"R on BGR is byte 2", 24, 1, {0, 4, 0, 0}, {0, 100, 255}, {0, 100, 0}},
        {"lighten", 24, 0, {1, 0, 0, 0}, {0, 255, 255}, {0, 251, 251}},
        {"darken G", 24, 0, {0, 0, 2, 0}, {0, 0, 0}, {0, 2, 0}},
        {"out of range selector", 24, 0, {0, 7, 0, 0}, {1, 2, 3}, {1, 2, 3}},
        {"gray uses the R curve", 8, 0, {0, 4, 0, 0}, {0, 100, 255}, {255, 155, 0}},
        {"gray ignores G", 8, 0, {0, 0, 4, 0}, {0, 100, 255}, {0, 100, 255}},
        {"nothing selected", 24, 0, {0, 0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        SrcImgInfo info = c.bits == 24 ? Describe(24, 1, 1, 3) : Describe(8, 3, 1, 3);
        info.colorOrder = c.order;
        ASSERT_EQ(fx.ColorCurse_Ajust(img.data(), 3, &info, c.sel), 0) << c.what;
        EXPECT_EQ(img, c.out) << c.what;
    }
    CImageEffect fx;
    const int sel[4] = {4, 0, 0, 0};
    SrcImgInfo info = Describe(24, 1, 1, 3);
    EXPECT_EQ(fx.ColorCurse_Ajust(nullptr, 3, &info, sel), 20);
}

// Long rows go through the tables in blocks: each byte must still meet its own channel's table.
TEST(EffectsColourCurves, LongRowsRouteEachChannel)
{
    struct Case
    {
        const char *what;
        uint32_t line; // 33: rows without gaps; 35: two bytes after each row
        int channel; // the channel whose selector is the negative curve
    };
    const Case cases[] = {{"gaps, R", 35, 0}, {"gaps, G", 35, 1}, {"packed, B", 33, 2}, {"packed, G", 33, 1}};
    for (const auto &c : cases) {
        const uint32_t w = 11, h = 3;
        Bytes img(c.line * h, 0xEE);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    img[y * c.line + 3 * x + ch] = static_cast<uint8_t>(7 * x + ch + 40 * y);
        Bytes expected = img;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t &b = expected[y * c.line + 3 * x + c.channel];
                b = static_cast<uint8_t>(255 - b);
            }
        CImageEffect fx;
        SrcImgInfo info = Describe(24, w, h, c.line);
        int sel[4] = {0, 0, 0, 0};
        sel[1 + c.channel] = 4;
        ASSERT_EQ(fx.ColorCurse_Ajust(img.data(), img.size(), &info, sel), 0) << c.what;
        EXPECT_EQ(img, expected) << c.what;
    }
}

TEST(EffectsGamma, LongRunsUseTheSameTable)
{
    const Bytes in {0, 10, 64, 128, 200, 255}, out {0, 68, 150, 200, 244, 255};
    Bytes img, expected;
    for (int i = 0; i < 27; ++i) { // three blocks of eight and a tail
        img.push_back(in[i % 6]);
        expected.push_back(out[i % 6]);
    }
    CImageEffect fx;
    ASSERT_EQ(fx.GammaCorretion(img.data(), img.size(), 24, 2.2), 0);
    EXPECT_EQ(img, expected);
}
