// Properties over random images: rotations compose as turns do, and no effect
// reads or writes outside the buffer it is given (checked by the sanitizers:
// every buffer here is allocated at exactly the size handed to the effect).
#include <gtest/gtest.h>

#include <random>

#include "CImageEffect.h"
#include "Fixtures.h"

namespace {

struct Shape
{
    uint32_t height, width, depth;
    uint64_t bytes() const { return (uint64_t {width} * depth + 7) / 8 * height; }
};

Shape RandomShape(std::mt19937 &rng)
{
    const uint32_t depths[] = {1, 8, 24, 32};
    Shape s {};
    s.depth = depths[rng() % 4];
    if (s.depth == 1) {
        // Quarter turns of 1-bit images need whole bytes in both directions.
        s.height = 8 * (1 + rng() % 12);
        s.width = 8 * (1 + rng() % 12);
    } else {
        s.height = 1 + rng() % 150;
        s.width = 1 + rng() % 150;
    }
    return s;
}

} // namespace

TEST(EffectsRotateProperty, FourQuarterTurnsGiveTheOriginal)
{
    std::mt19937 rng(1234);
    CImageEffect fx; // one object: its scratch buffer is reused across sizes
    for (int i = 0; i < 200; ++i) {
        const Shape s = RandomShape(rng);
        const Bytes original = RandomBytes(rng, s.bytes());
        for (bool clockwise : {false, true}) {
            Bytes img = original;
            uint32_t h = s.height, w = s.width;
            for (int turn = 0; turn < 4; ++turn) {
                const int rc = clockwise ? fx.Rotate270(h, w, s.depth, img.data(), img.size())
                                         : fx.Rotate90(h, w, s.depth, img.data(), img.size());
                ASSERT_EQ(rc, 0);
                std::swap(h, w);
            }
            ASSERT_EQ(img, original) << s.height << "x" << s.width << "x" << s.depth << " cw " << clockwise;
        }
    }
}

TEST(EffectsRotateProperty, TurnsAndTheirInverses)
{
    std::mt19937 rng(99);
    CImageEffect fx;
    for (int i = 0; i < 200; ++i) {
        const Shape s = RandomShape(rng);
        const Bytes original = RandomBytes(rng, s.bytes());
        // 90 then 270 is no turn.
        Bytes img = original;
        ASSERT_EQ(fx.Rotate90(s.height, s.width, s.depth, img.data(), img.size()), 0);
        ASSERT_EQ(fx.Rotate270(s.width, s.height, s.depth, img.data(), img.size()), 0);
        ASSERT_EQ(img, original);
        // 90 twice is 180; 180 twice is no turn.
        Bytes twice = original, half = original;
        ASSERT_EQ(fx.Rotate90(s.height, s.width, s.depth, twice.data(), twice.size()), 0);
        ASSERT_EQ(fx.Rotate90(s.width, s.height, s.depth, twice.data(), twice.size()), 0);
        ASSERT_EQ(fx.Rotate_180(s.height, s.width, s.depth, half.data(), half.size()), 0);
        ASSERT_EQ(twice, half) << s.height << "x" << s.width << "x" << s.depth;
        ASSERT_EQ(fx.Rotate_180(s.height, s.width, s.depth, half.data(), half.size()), 0);
        ASSERT_EQ(half, original);
    }
}

TEST(EffectsRotateProperty, HalfTurnOfOneBitRowsOfAnyWidth)
{
    std::mt19937 rng(7);
    CImageEffect fx;
    for (int i = 0; i < 100; ++i) {
        const uint32_t w = 1 + rng() % 70, h = 1 + rng() % 9, line = (w + 7) / 8;
        Bytes img = RandomBytes(rng, uint64_t {line} * h);
        // Clear the padding bits so the image has one meaning.
        for (uint32_t y = 0; y < h; ++y)
            if (w % 8)
                img[y * line + line - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        const Bytes original = img;
        ASSERT_EQ(fx.Rotate_180(h, w, 1, img.data(), img.size()), 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t sx = w - 1 - x, sy = h - 1 - y;
                const bool got = (img[y * line + x / 8] >> (7 - x % 8)) & 1;
                const bool want = (original[sy * line + sx / 8] >> (7 - sx % 8)) & 1;
                ASSERT_EQ(got, want) << w << "x" << h;
            }
    }
}

// Random descriptors, some of them inconsistent with the buffer, through every effect.
TEST(EffectsBoundsProperty, EffectsStayInsideTheBuffer)
{
    std::mt19937 rng(2026);
    const uint8_t depths[] = {1, 8, 16, 24, 32};
    int succeeded[12] = {}; // so that the property is not met by refusing everything
    for (int i = 0; i < 1500; ++i) {
        CImageEffect fx;
        fx.SetDevicePlatform(rng() % 2 ? 11 : 16);
        SrcImgInfo info {};
        info.bitsPerPixel = depths[rng() % 5];
        info.colorOrder = rng() % 2;
        info.alignTo32 = rng() % 2;
        info.ImageWidth = rng() % 70;
        info.ImageHeight = rng() % 40;
        const uint32_t natural = (info.ImageWidth * info.bitsPerPixel + 7) / 8;
        info.ImageLineBytes = rng() % 4 == 0 ? rng() % 100 : natural + rng() % 5;
        info.startLine = rng() % 1000;
        info.iResolution = rng() % 2 ? 200 : 600;
        uint64_t length = uint64_t {info.ImageLineBytes} * info.ImageHeight;
        if (rng() % 4 == 0)
            length = rng() % (length + 20); // a buffer shorter or longer than described
        Bytes img = RandomBytes(rng, std::max<uint64_t>(length, 1));
        const uint64_t described = uint64_t {info.ImageLineBytes} * info.ImageHeight;
        const bool whole = length >= described; // the effects without a length trust the descriptor
        uint64_t out = 0;
        const auto ok = [](int rc) { return rc == 0 || rc == 4; };

        SrcImgInfo copy = info;
        const int choice = rng() % 12;
        int rc = 0;
        switch (choice) {
        case 0:
            rc = fx.convertGraytoBW(img.data(), &copy, length, static_cast<uint8_t>(rng()), &out);
            break;
        case 1:
            rc = fx.ConvertGraytoBWwithHalftone(img.data(), &copy, length, &out);
            break;
        case 2:
            rc = fx.ConvertRGBtoBW(img.data(), &copy, length, rng() % 2 ? -1 : int(rng() % 256), &out);
            break;
        case 3: {
            const int b[4] = {int(rng() % 201) - 100, int(rng() % 201) - 100, 0, int(rng() % 201) - 100};
            const int c[4] = {int(rng() % 201) - 100, 0, int(rng() % 201) - 100, 0};
            rc = fx.DoBrightAndContrast(img.data(), length, &info, b, c);
            rc = ok(rc) ? fx.DoSaturation(img.data(), length, &info, int(rng() % 201) - 100) : rc;
            break;
        }
        case 4: {
            const int sel[4] = {int(rng() % 5), int(rng() % 5), int(rng() % 5), int(rng() % 5)};
            rc = fx.ColorCurse_Ajust(img.data(), length, &info, sel);
            break;
        }
        case 5:
            rc = fx.Denoise(img.data(), length, &info, 1 + rng() % 4);
            rc = ok(rc) ? fx.CorrectFading(img.data(), length, &info, rng() % 4) : rc;
            break;
        case 6:
            rc = fx.GammaCorretion(img.data(), length, info.bitsPerPixel, 0.5 + (rng() % 30) / 10.0);
            break;
        case 7:
            if (whole)
                rc = fx.RemoveBackGround(&info, img.data(), rng() % 2, rng(), rng() % 20, rng() % 8);
            break;
        case 8:
            if (whole)
                rc = fx.ImgEdgeErase(img.data(), &info, int(rng() % 100) - 10, int(rng() % 100) - 10,
                    int(rng() % 60) - 5, int(rng() % 60) - 5, int(rng() % 50), static_cast<uint32_t>(rng() % 100));
            break;
        case 9:
            if (whole) {
                ColorAdjust a {};
                for (int k = 0; k < 4; ++k) {
                    a.Brightness[k] = int(rng() % 201) - 100;
                    a.Contrast[k] = rng() % 3 ? 0 : int(rng() % 201) - 100;
                    a.ColorCurse[k] = rng() % 5;
                }
                a.Gamma = 1 + rng() % 30;
                a.Threshold = rng() % 3 ? int(rng() % 256) : -1;
                a.iDescreen = rng() % 2;
                a.iFade = rng() % 4;
                a.iImgOpposite = rng() % 2;
                a.Saturation = int(rng() % 201) - 100;
                const uint32_t modes[] = {0, 2, 4, 8};
                rc = fx.ColorAdjustAll(modes[rng() % 4], &copy, img.data(), a);
            }
            break;
        case 10: {
            const uint32_t depth = depths[rng() % 5];
            const uint32_t h = rng() % 40, w = rng() % 40;
            const int turn = rng() % 3;
            rc = turn == 0  ? fx.Rotate90(h, w, depth, img.data(), length)
                : turn == 1 ? fx.Rotate270(h, w, depth, img.data(), length)
                            : fx.Rotate_180(h, w, depth, img.data(), length);
            break;
        }
        default: {
            const uint32_t bpr = rng() % 20, len = static_cast<uint32_t>(length);
            uint32_t out32 = 0;
            rc = fx.convertBGRPackedData(bpr, len, img.data());
            rc = ok(rc) ? fx.ConvertXRGBData(bpr, len, img.data(), &out32) : rc;
            if (rc == 0) {
                ASSERT_LE(out32, len);
            }
            rc = ok(rc) ? fx.ConvertInterlaceData(bpr, len, img.data()) : rc;
            rc = ok(rc) ? fx.convertInterlaceMirroredData(bpr, len, img.data()) : rc;
            break;
        }
        }
        ASSERT_TRUE(ok(rc)) << "case " << choice << " rc " << rc;
        if (rc == 0 && choice <= 2) {
            ASSERT_LE(out, length) << "case " << choice;
        }
        if (rc == 0)
            ++succeeded[choice];
    }
    for (int c = 0; c < 12; ++c)
        EXPECT_GT(succeeded[c], 10) << "case " << c;
}
