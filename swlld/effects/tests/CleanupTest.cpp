// Smoothing, fading correction and background removal.
#include <gtest/gtest.h>

#include "CImageEffect.h"
#include "Fixtures.h"

TEST(EffectsDenoise, InPlaceWindowsByTable)
{
    struct Case
    {
        const char *what;
        int level;
        uint8_t bits;
        Bytes in, out;
    };
    const Case cases[] = {
        // Each window sees the values written before it.
        {"level 3 gray", 3, 8, {0, 0, 255, 0, 0}, {0, 63, 143, 35, 0}},
        {"level 1 gray", 1, 8, {0, 0, 0, 33, 0, 0, 0}, {0, 0, 0, 9, 0, 0, 0}},
        {"level 4 changes nothing", 4, 8, {0, 0, 255, 0, 0}, {0, 0, 255, 0, 0}},
        {"row narrower than the kernel", 2, 8, {0, 90, 0, 0}, {0, 90, 0, 0}},
        // Colour: the same channel of neighbouring pixels, every channel of the centre pixel.
        {"level 2 colour", 2, 24, {0, 0, 0, 0, 0, 0, 90, 90, 9, 0, 0, 0, 0, 0, 0},
            {0, 0, 0, 0, 0, 0, 30, 30, 3, 0, 0, 0, 0, 0, 0}},
        {"1-bit is left alone", 2, 1, {0x0F, 0xF0, 0x0F, 0xF0, 0x0F}, {0x0F, 0xF0, 0x0F, 0xF0, 0x0F}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        const uint32_t width = static_cast<uint32_t>(c.bits == 24 ? c.in.size() / 3
                : c.bits == 1                                     ? c.in.size() * 8
                                                                  : c.in.size());
        SrcImgInfo info = Describe(c.bits, width, 1, static_cast<uint32_t>(c.in.size()));
        ASSERT_EQ(fx.Denoise(img.data(), img.size(), &info, c.level), 0) << c.what;
        EXPECT_EQ(img, c.out) << c.what;
    }
    // Rows are filtered on their own; the byte after each row's pixels is not touched.
    CImageEffect rowsFx;
    Bytes rows {0, 0, 255, 0, 0, 77, 255, 0, 0, 0, 0, 77, 0, 0, 0, 0, 255, 77, 0, 255, 0, 0, 0, 77};
    SrcImgInfo rowsInfo = Describe(8, 5, 4, 6);
    ASSERT_EQ(rowsFx.Denoise(rows.data(), rows.size(), &rowsInfo, 3), 0);
    EXPECT_EQ(rows, (Bytes {0, 63, 143, 35, 0, 77, 255, 63, 15, 3, 0, 77, 0, 0, 0, 63, 255, 77, 0, 127, 31, 7, 0, 77}));

    CImageEffect fx;
    Bytes img {1, 2, 3};
    SrcImgInfo info = Describe(8, 3, 1, 3);
    EXPECT_EQ(fx.Denoise(img.data(), 3, &info, 0), 4);
    EXPECT_EQ(fx.Denoise(img.data(), 3, &info, 5), 4);
    EXPECT_EQ(fx.Denoise(nullptr, 3, &info, 2), 20);
}

TEST(EffectsCorrectFading, LevelsByTable)
{
    struct Case
    {
        uint32_t level;
        Bytes in, out;
    };
    const Case cases[] = {
        {1, {200, 100, 100}, {236, 67, 67}},
        {2, {200, 100, 100}, {255, 46, 46}},
        {3, {200, 100, 100}, {255, 0, 0}},
        {1, {120, 130, 200}, {95, 112, 230}}, // low saturation: the fixed factor
        {1, {10, 20, 30}, {0, 9, 26}},
        {2, {90, 90, 90}, {90, 90, 90}}, // gray pixels stay
        {0, {200, 100, 100}, {200, 100, 100}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        SrcImgInfo info = Describe(24, 1, 1, 3);
        ASSERT_EQ(fx.CorrectFading(img.data(), 3, &info, c.level), 0) << c.level;
        EXPECT_EQ(img, c.out) << c.level << ": " << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
    }
    CImageEffect fx;
    Bytes img {1, 2, 3};
    SrcImgInfo gray = Describe(8, 3, 1, 3), colour = Describe(24, 1, 1, 3);
    EXPECT_EQ(fx.CorrectFading(img.data(), 3, &gray, 2), 4);
    EXPECT_EQ(fx.CorrectFading(img.data(), 3, &colour, 4), 4);
    EXPECT_EQ(fx.CorrectFading(nullptr, 3, &colour, 1), 20);
    EXPECT_EQ(img, (Bytes {1, 2, 3}));
}

namespace {
// A gray page of `w` x `h` at `background` with the first `textRows` rows at `text`.
Bytes Page(uint32_t w, uint32_t h, uint8_t background, uint32_t textRows, uint8_t text)
{
    Bytes img(w * h, background);
    std::fill(img.begin(), img.begin() + w * textRows, text);
    return img;
}
} // namespace

TEST(EffectsRemoveBackground, AutomaticFindsThePeak)
{
    struct Case
    {
        const char *what;
        uint8_t background, text;
        uint8_t backgroundAfter, textAfter;
    };
    const Case cases[] = {
        {"light gray page: 136..255 turns white", 200, 30, 255, 30},
        {"text inside the window goes too", 200, 140, 255, 255},
        {"white page is left alone", 255, 0, 255, 0},
        {"dark page: the dark level is the background", 5, 100, 255, 100},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = Page(20, 20, c.background, 3, c.text);
        SrcImgInfo info = Describe(8, 20, 20, 20);
        ASSERT_EQ(fx.RemoveBackGround(&info, img.data(), 1, 0, 0, 0), 0) << c.what;
        EXPECT_EQ(img[0], c.textAfter) << c.what;
        EXPECT_EQ(img[20 * 20 - 1], c.backgroundAfter) << c.what;
    }
    // Colour: the luminance (11 b0 + 16 b1 + 5 b2) >> 5 decides; whitened pixels get all bytes 255.
    CImageEffect fx;
    Bytes img(3 * 100);
    for (int i = 0; i < 100; ++i) {
        const uint8_t px[3] = {static_cast<uint8_t>(i < 90 ? 190 : 20), static_cast<uint8_t>(i < 90 ? 205 : 20),
            static_cast<uint8_t>(i < 90 ? 210 : 40)};
        std::copy(px, px + 3, img.begin() + 3 * i);
    }
    SrcImgInfo info = Describe(24, 10, 10, 30);
    ASSERT_EQ(fx.RemoveBackGround(&info, img.data(), 1, 0, 0, 0), 0);
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 3), (Bytes {255, 255, 255}));
    EXPECT_EQ(Bytes(img.end() - 3, img.end()), (Bytes {20, 20, 40}));
}

TEST(EffectsRemoveBackground, GivenColour)
{
    struct Case
    {
        const char *what;
        uint8_t bits;
        uint32_t colour;
        int range;
        uint8_t mask;
        Bytes in, out;
    };
    const Case cases[] = {
        {"exact match only", 24, 0x1E140A, 0, 0, {10, 20, 30, 10, 20, 31}, {255, 255, 255, 10, 20, 31}},
        {"within the range", 24, 0x1E140A, 1, 0, {10, 20, 30, 10, 20, 31}, {255, 255, 255, 255, 255, 255}},
        {"channel mask clears bytes", 24, 0, 0, 0b101, {10, 20, 30, 40, 50, 60}, {0, 20, 0, 0, 50, 0}},
        {"gray compares with byte 0", 8, 0x00FF0A, 0, 0, {10, 255, 9, 11, 10, 0}, {255, 255, 9, 11, 255, 0}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = c.in;
        SrcImgInfo info = c.bits == 24 ? Describe(24, 2, 1, 6) : Describe(8, 6, 1, 6);
        ASSERT_EQ(fx.RemoveBackGround(&info, img.data(), 0, c.colour, c.range, c.mask), 0) << c.what;
        EXPECT_EQ(img, c.out) << c.what;
    }
    CImageEffect fx;
    SrcImgInfo info = Describe(24, 2, 1, 6);
    EXPECT_EQ(fx.RemoveBackGround(&info, nullptr, 1, 0, 0, 0), 20);
    SrcImgInfo tooWide = Describe(24, 3, 1, 6);
    Bytes img(6, 0);
    EXPECT_EQ(fx.RemoveBackGround(&tooWide, img.data(), 1, 0, 0, 0), 4);
}
