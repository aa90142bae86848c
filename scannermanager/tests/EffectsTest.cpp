// Page effects on small blocks: black and white by threshold and halftone,
// descreen, fading, tone curves, brightness, and the rules that skip steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ImageEffectTables.h"
#include "ToneCurves.h"
#include "scannermanager/ImgEffectWrap.h"
#include "scannermanager/ScanedImgEffectManager.h"

using namespace scannermanager;

namespace {

struct Block {
    Block(int width, int lines, int bpp, std::vector<uint8_t> pixels) : data(std::move(pixels)) {
        job.bytesPerPixel = bpp;
        job.setting.gamma = 10;
        job.setting.threshold = 127;
        job.setting.resolution = 300;
        job.setting.colorType = bpp == 3 ? 2 : 1;
        block.job = &job;
        block.width = width;
        block.lines = lines;
        block.bytesPerPixel = bpp;
        block.length = int64_t(data.size());
        block.data = data.data();
    }
    ScanJob job{};
    ScanDataBlock block{};
    std::vector<uint8_t> data;
};

// Packed bits (MSB first, 1 = white) of a row of levels against cut values.
std::vector<uint8_t> Bits(const std::vector<int> &white) {
    std::vector<uint8_t> out((white.size() + 7) / 8, 0);
    for (size_t x = 0; x < white.size(); ++x)
        if (white[x])
            out[x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

} // namespace

TEST(PageEffects, BlackAndWhiteByThreshold) {
    // 10 gray pixels; gamma 1.0 still passes them through the gray tone
    // table before the threshold.
    const std::vector<uint8_t> gray = {0, 50, 100, 120, 126, 127, 128, 160, 200, 255};
    const auto tone = effects::buildToneTable8();
    struct Case {
        const char *what;
        int gamma;
        bool throughTone;
    } cases[] = {{"gamma 1.0", 10, true}, {"gamma 0 fails, threshold still runs", 0, false}};
    for (const Case &c : cases) {
        Block b(10, 1, 1, gray);
        b.job.setting.colorType = 0;
        b.job.setting.gamma = c.gamma;
        ScanedImgEffectManager m;
        EXPECT_EQ(m.doImgEffectBlock(&b.block), 0) << c.what;
        std::vector<int> white;
        for (uint8_t g : gray)
            white.push_back((c.throughTone ? tone[g] : g) >= 127);
        const std::vector<uint8_t> bits = Bits(white);
        EXPECT_EQ(b.data[0], bits[0]) << c.what;
        EXPECT_EQ(b.data[1] & 0xC0, bits[1]) << c.what;
        // The low bits of the partial byte and the rest of the row keep
        // what the gamma step left there.
        std::vector<uint8_t> old;
        for (uint8_t g : gray)
            old.push_back(c.throughTone ? tone[g] : g);
        EXPECT_EQ(b.data[1] & 0x3F, old[1] & 0x3F) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(b.data.begin() + 2, b.data.end()),
                  std::vector<uint8_t>(old.begin() + 2, old.end()))
            << c.what;
        EXPECT_EQ(b.block.length, 10);
    }
}

TEST(PageEffects, HalftoneContinuesAcrossBlocks) {
    const auto &matrix = effects::halftoneMatrix();
    struct Case {
        int resolution;
        int linesDone;
    } cases[] = {{600, 0}, {600, 130}, {300, 5}, {200, 7}};
    for (const Case &c : cases) {
        // 16 x 2 gray block of a gradient.
        std::vector<uint8_t> gray(32);
        for (size_t i = 0; i < gray.size(); ++i)
            gray[i] = uint8_t(i * 8);
        Block b(16, 2, 1, gray);
        b.job.setting.colorType = 0;
        b.job.setting.isHalfTone = 1;
        b.job.setting.resolution = c.resolution;
        b.block.linesDone = c.linesDone;
        ScanedImgEffectManager m;
        ASSERT_EQ(m.doImgEffectBlock(&b.block), 0);
        for (int y = 0; y < 2; ++y) {
            std::vector<int> white;
            for (int x = 0; x < 16; ++x) {
                const uint8_t g = gray[size_t(y * 16 + x)];
                const int level = c.resolution > 299 ? g : effects::halftoneLowResMap[g];
                white.push_back(level >= matrix[size_t(c.linesDone + y) % 128][size_t(x)]);
            }
            const std::vector<uint8_t> bits = Bits(white);
            EXPECT_EQ(b.data[size_t(y * 16)], bits[0]) << c.resolution << " row " << y;
            EXPECT_EQ(b.data[size_t(y * 16 + 1)], bits[1]) << c.resolution << " row " << y;
        }
    }
}

TEST(PageEffects, StepsThatLeaveThePageAlone) {
    const std::vector<uint8_t> rgb = {10, 200, 30, 90, 90, 90, 255, 0, 128};
    struct Case {
        const char *what;
        int fade, gamma;
        bool cancelled;
    } cases[] = {
        {"nothing set", 0, 10, false},
        {"gamma 0 skipped", 0, 0, false},
        {"fade 4 out of range", 4, 10, false},
        {"cancelled before", 2, 15, true},
    };
    for (const Case &c : cases) {
        Block b(3, 1, 3, rgb);
        b.job.setting.fade = c.fade;
        b.job.setting.gamma = c.gamma;
        ScanedImgEffectManager m;
        m.setCancel(c.cancelled ? 1 : 0);
        EXPECT_EQ(m.doImgEffectBlock(&b.block), 0) << c.what;
        EXPECT_EQ(b.data, rgb) << c.what;
    }
}

TEST(PageEffects, ToneSteps) {
    struct Case {
        const char *what;
        int bpp;
        std::vector<uint8_t> in, out;
        void (*set)(ScanSetting &);
    } cases[] = {
        {"descreen smooths each channel", 1, {0, 0, 255, 0, 0}, {0, 0, 85, 0, 0},
         [](ScanSetting &s) { s.descreen = 1; }},
        {"negative curve inverts gray", 1, {0, 1, 128, 255}, {255, 254, 127, 0},
         [](ScanSetting &s) { s.curver[1] = 4; }},
        {"negative All curve inverts colour", 3, {0, 100, 255}, {255, 155, 0},
         [](ScanSetting &s) { s.curver[0] = 4; }},
        {"negative B curve only byte 2", 3, {0, 100, 255}, {0, 100, 0},
         [](ScanSetting &s) { s.curver[3] = 4; }},
        {"fading restores colour", 3, {200, 100, 100, 255, 0, 0, 80, 80, 80},
         {255, 34, 34, 255, 0, 0, 80, 80, 80}, [](ScanSetting &s) { s.fade = 2; }},
        {"fading leaves gray pages", 1, {10, 200}, {10, 200}, [](ScanSetting &s) { s.fade = 2; }},
    };
    for (const Case &c : cases) {
        const int width = int(c.in.size()) / c.bpp;
        Block b(width, 1, c.bpp, c.in);
        if (c.bpp == 1)
            b.job.setting.colorType = 1;
        c.set(b.job.setting);
        ScanedImgEffectManager m;
        EXPECT_EQ(m.doImgEffectBlock(&b.block), 0) << c.what;
        EXPECT_EQ(b.data, c.out) << c.what;
    }
}

TEST(PageEffects, BrightnessAndContrastCurves) {
    std::vector<uint8_t> gray(256);
    for (int i = 0; i < 256; ++i)
        gray[size_t(i)] = uint8_t(i);
    struct Case {
        int allBright, allContrast, rBright;
    } cases[] = {{40, 0, 0}, {0, -30, 0}, {0, 0, 25}, {20, 20, -10}};
    for (const Case &c : cases) {
        Block b(256, 1, 1, gray);
        b.job.setting.bright[0] = c.allBright;
        b.job.setting.contrast[0] = c.allContrast;
        b.job.setting.bright[1] = c.rBright;
        ScanedImgEffectManager m;
        ASSERT_EQ(m.doImgEffectBlock(&b.block), 0);
        // Gray goes through the R curve, then the All curve.
        effects::Curve r = effects::identityCurve(), all = effects::identityCurve();
        effects::applyBrightContrast(r, c.rBright, 0);
        effects::applyBrightContrast(all, c.allBright, c.allContrast);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(b.data[size_t(i)], all[r[size_t(i)]]) << c.allBright << "/" << c.allContrast << " at " << i;
    }
}

TEST(PageEffects, WrapResults) {
    ImgEffectWrap w;
    uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    const EffectImage null{1, 6, 2, 24, nullptr};
    const EffectImage rgb{1, 6, 2, 24, px};
    const EffectImage wide{1, 3, 2, 24, px}; // rows wider than their lines
    EXPECT_EQ(w.Descreen(null), 1);
    EXPECT_EQ(w.CorrectFading(null, 1), 1);
    EXPECT_EQ(w.ApplyGamma(null, 0, 1.0f), 1);
    EXPECT_EQ(w.ApplyGamma(rgb, 0, 0.0f), 1);
    EXPECT_EQ(w.ApplyGamma(rgb, 0, -1.0f), 1);
    EXPECT_EQ(w.ApplyGamma(wide, 0, 1.5f), 1);
    EXPECT_EQ(w.ApplyGamma(EffectImage{1, 6, 2, 16, px}, 0, 1.5f), 1);
    EXPECT_EQ(w.ColorCurve_Ajust(null, 1, 0, 0, 0), 1);
    EXPECT_EQ(w.ColorCurve_Ajust(rgb, 0, 0, 0, 0), 0);
    const int32_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(w.Change_BrightAndConsent(null, zero, zero), 1);
    EXPECT_EQ(w.Change_BrightAndConsent(rgb, zero, zero), 0);
    // Threshold into 24 and 8 bits, and a combination it does not do.
    uint8_t colour[6] = {0, 126, 0, 0, 127, 0};
    EXPECT_EQ(w.BinarizeThreshold(EffectImage{1, 6, 2, 24, colour}, EffectImage{1, 6, 2, 24, colour}, 127), 0);
    EXPECT_EQ(std::vector<uint8_t>(colour, colour + 6), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    uint8_t g8[3] = {10, 200, 127};
    EXPECT_EQ(w.BinarizeThreshold(EffectImage{1, 3, 3, 8, g8}, EffectImage{1, 3, 3, 8, g8}, 127), 0);
    EXPECT_EQ(std::vector<uint8_t>(g8, g8 + 3), (std::vector<uint8_t>{0, 255, 255}));
    uint8_t keep[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(w.BinarizeThreshold(EffectImage{1, 6, 2, 24, keep}, EffectImage{1, 1, 2, 1, keep}, 127), 0);
    EXPECT_EQ(keep[0], 1);
    EXPECT_EQ(w.BinarizeThreshold(null, rgb, 127), 1);
}

// Today's output of whole blocks for each combination of settings, pinned
// as digests: the effects may get faster, never different. Each block is
// a page's worth of varied pixels (every byte value, in every position).
namespace {

uint64_t Fnv1a(const uint8_t *p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::vector<uint8_t> Varied(int width, int lines, int bpp) {
    std::vector<uint8_t> p(size_t(width) * lines * bpp);
    uint32_t x = 12345;
    for (size_t i = 0; i < p.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Smooth gradients with noise, so that gray pixels, saturated
        // pixels and everything between occur.
        const int base = int((i / size_t(bpp)) % size_t(width)) * 255 / width;
        p[i] = uint8_t(std::clamp(base + int((x >> 16) % 97) - 48 + int(i % size_t(bpp)) * 40 - 40, 0, 255));
    }
    return p;
}

struct DigestCase {
    const char *what;
    int bpp;
    void (*set)(ScanSetting &);
    uint64_t digest;
};

} // namespace

TEST(PageEffects, OutputPinnedByDigests) {
    const DigestCase cases[] = {
        {"colour, nothing", 3, [](ScanSetting &) {}, 0xedef5f1cf5deaf20ull},
        {"colour, gamma", 3, [](ScanSetting &s) { s.gamma = 18; }, 0x65b4cffddd732280ull},
        {"colour, descreen", 3, [](ScanSetting &s) { s.descreen = 1; }, 0xf4b668569c9221e0ull},
        {"colour, fade 1", 3, [](ScanSetting &s) { s.fade = 1; }, 0xc3796aa1dbef840ull},
        {"colour, fade 2", 3, [](ScanSetting &s) { s.fade = 2; }, 0x6a8f1a9bcc5f220ull},
        {"colour, fade 3 after gamma", 3, [](ScanSetting &s) { s.fade = 3; s.gamma = 14; }, 0x2940a2e149bb6420ull},
        {"colour, curves per channel", 3, [](ScanSetting &s) { s.curver[1] = 1; s.curver[2] = 2; s.curver[3] = 4; }, 0x1807063fb4ff3000ull},
        {"colour, curve for all", 3, [](ScanSetting &s) { s.curver[0] = 3; }, 0xd32b8759b6d20da0ull},
        {"colour, brightness and contrast", 3,
         [](ScanSetting &s) { s.bright[0] = 20; s.contrast[0] = 15; s.bright[2] = -30; s.contrast[3] = 40; }, 0x7a0974870e175160ull},
        {"colour, curves, brightness, fading", 3,
         [](ScanSetting &s) { s.curver[2] = 3; s.bright[0] = 20; s.contrast[0] = 15; s.gamma = 18; s.fade = 1; }, 0xf2cc748a48162940ull},
        {"colour, everything", 3,
         [](ScanSetting &s) {
             s.descreen = 1; s.gamma = 7; s.fade = 2; s.curver[0] = 4; s.curver[1] = 1; s.bright[1] = 10;
             s.contrast[0] = -20;
         },
         0xf998aab091c31ec0ull},
        {"gray, nothing", 1, [](ScanSetting &) {}, 0x2b8bea1417f1b6c0ull},
        {"gray, gamma and curves", 1, [](ScanSetting &s) { s.gamma = 22; s.curver[0] = 2; s.curver[1] = 3; }, 0xf47753169c5bb060ull},
        {"gray, descreen and brightness", 1, [](ScanSetting &s) { s.descreen = 1; s.bright[0] = -25; s.bright[1] = 5; }, 0xa1470fea2b448980ull},
        {"gray, fade (colour only)", 1, [](ScanSetting &s) { s.fade = 2; }, 0x2b8bea1417f1b6c0ull},
        {"black and white, threshold", 1, [](ScanSetting &s) { s.colorType = 0; }, 0xd0f1cbb7b37b1160ull},
        {"black and white, threshold and gamma", 1, [](ScanSetting &s) { s.colorType = 0; s.gamma = 16; s.threshold = 90; }, 0x9e03c4feddab1780ull},
        {"black and white, halftone 300 dpi", 1, [](ScanSetting &s) { s.colorType = 0; s.isHalfTone = 1; }, 0x839e244aee788e34ull},
        {"black and white, halftone 150 dpi", 1,
         [](ScanSetting &s) { s.colorType = 0; s.isHalfTone = 1; s.resolution = 150; }, 0x2275ff88bc0c5b1full},
    };
    constexpr int kWidth = 203, kLines = 37; // odd sizes: no step may assume round ones
    for (const DigestCase &c : cases) {
        // Two blocks of one page: the second continues the first.
        uint64_t digest = 0;
        int linesDone = 0;
        for (int part = 0; part < 2; ++part) {
            Block b(kWidth, kLines, c.bpp, Varied(kWidth, kLines + part, c.bpp));
            b.data.resize(size_t(kWidth) * kLines * c.bpp);
            b.block.length = int64_t(b.data.size());
            c.set(b.job.setting);
            b.block.linesDone = linesDone;
            ScanedImgEffectManager m;
            ASSERT_EQ(m.doImgEffectBlock(&b.block), 0) << c.what;
            digest = digest * 31 + Fnv1a(b.data.data(), size_t(b.block.length));
            linesDone += kLines;
        }
        EXPECT_EQ(digest, c.digest) << c.what << ": 0x" << std::hex << digest;
    }
}

// The wrap's black and white in place (the page effects' packing) gives the
// bits its conversion into another buffer gives.
TEST(PageEffects, WrapPacksInPlaceAsIntoAnotherBuffer) {
    constexpr int kWidth = 203, kLines = 9;
    const std::vector<uint8_t> gray = Varied(kWidth, kLines, 1);
    ImgEffectWrap w;
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<uint8_t> inPlace = gray, other(gray.size(), 0x5a);
        std::vector<uint8_t> source = gray;
        const EffectImage src{kLines, kWidth, kWidth, 8, source.data()};
        const EffectImage self{kLines, kWidth, kWidth, 8, inPlace.data()};
        const EffectImage selfBits{kLines, kWidth, kWidth, 1, inPlace.data()};
        const EffectImage otherBits{kLines, kWidth, kWidth, 1, other.data()};
        if (mode == 0) {
            ASSERT_EQ(w.BinarizeThreshold(self, selfBits, 100), 0);
            ASSERT_EQ(w.BinarizeThreshold(src, otherBits, 100), 0);
        } else {
            const int dpi = mode == 1 ? 300 : 150;
            ASSERT_EQ(w.BinarizeHalftone(self, selfBits, 5, dpi), 0);
            ASSERT_EQ(w.BinarizeHalftone(src, otherBits, 5, dpi), 0);
        }
        for (int y = 0; y < kLines; ++y) {
            const size_t row = size_t(y) * kWidth, bytes = (kWidth + 7) / 8;
            // Whole bytes; the last byte's pixel bits (its other bits keep what each buffer held).
            EXPECT_TRUE(std::equal(inPlace.begin() + long(row), inPlace.begin() + long(row + bytes - 1),
                                   other.begin() + long(row)))
                << mode << " row " << y;
            EXPECT_EQ(inPlace[row + bytes - 1] & 0xE0, other[row + bytes - 1] & 0xE0) << mode << " row " << y;
        }
    }
}
