// Output of the effects on seeded random pages, pinned by digest: any change to
// a result byte, a descriptor field or a status shows here. Every build of the
// pixel loops (portable and AVX2) and every split of the rows over threads must
// give these digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BandPool.h"
#include "CImageEffect.h"
#include "Fixtures.h"
#include "Kernels.h"

namespace {

// Runs `check` once for each build of the loops and split of the bands.
template <typename Check> void ForEachBuild(Check check)
{
    struct Build
    {
        const char *name;
        effects::detail::SimdLevel level;
        unsigned threads;
    };
    const Build builds[] = {
        {"best loops, 4 threads", effects::detail::SimdLevel::Best, 4},
        {"best loops, 1 thread", effects::detail::SimdLevel::Best, 1},
        {"portable loops, 3 threads", effects::detail::SimdLevel::Portable, 3},
    };
    const unsigned threads = effects::detail::bandThreads();
    for (const auto &b : builds) {
        SCOPED_TRACE(b.name);
        effects::detail::setSimdLevel(b.level);
        effects::detail::setBandThreads(b.threads);
        check();
    }
    effects::detail::setSimdLevel(effects::detail::SimdLevel::Best);
    effects::detail::setBandThreads(threads);
}

// FNV-1a, 64 bits: enough to tell outputs apart, not a security measure.
struct Digest
{
    uint64_t h = 1469598103934665603ull;
    void add(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    void add(uint64_t v)
    {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
        add(b, 8);
    }
    std::string hex() const
    {
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
        return s;
    }
};

struct Geometry
{
    uint32_t width, height, pad; // pad: bytes after each row
};

// Odd widths and heights, rows with and without gaps, narrower than the
// smoothing kernels, and pages of many bands of rows.
const Geometry kGeometries[] = {
    {1, 1, 0},
    {4, 3, 0},
    {5, 2, 1},
    {7, 5, 0},
    {17, 19, 3},
    {33, 16, 0},
    {64, 33, 2},
    {257, 67, 5},
    {517, 263, 0},
};

// Two kinds of page: every byte random, or a document-like mix of flat paper,
// gray and coloured areas, pure extremes and noise (where fading and saturation
// take their other branches).
Bytes MakePage(uint32_t seed, bool structured, uint32_t bytesPerPixel, const Geometry &g)
{
    std::mt19937 rng(seed);
    const uint64_t line = uint64_t {g.width} * bytesPerPixel + g.pad;
    Bytes page = RandomBytes(rng, line * g.height);
    if (!structured)
        return page;
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x) {
            uint8_t *p = &page[y * line + uint64_t {x} * bytesPerPixel];
            const uint32_t area = (x / 6 + y / 4 * 3) % 8, noise = rng() % 5;
            uint8_t c[3];
            switch (area) {
            case 0: // paper with light noise
                c[0] = c[1] = c[2] = static_cast<uint8_t>(250 - noise);
                c[1] = static_cast<uint8_t>(c[1] - (noise & 1));
                break;
            case 1: // flat gray
                c[0] = c[1] = c[2] = static_cast<uint8_t>(96 + (x / 6) % 64);
                break;
            case 2: // extremes
                c[0] = (x & 1) ? 255 : 0;
                c[1] = (y & 1) ? 255 : 0;
                c[2] = ((x + y) & 2) ? 255 : 0;
                break;
            case 3: // ink
                c[0] = static_cast<uint8_t>(20 + noise);
                c[1] = static_cast<uint8_t>(22 + noise);
                c[2] = static_cast<uint8_t>(40 + noise);
                break;
            default: // a photo: keep the random bytes
                continue;
            }
            for (uint32_t b = 0; b < bytesPerPixel; ++b)
                p[b] = c[b % 3];
        }
    return page;
}

// Adds the status, the descriptor and every byte of the buffer.
void AddResult(Digest &d, int rc, const SrcImgInfo &info, const Bytes &page)
{
    d.add(static_cast<uint64_t>(rc));
    d.add(info.bitsPerPixel);
    d.add(info.ImageWidth);
    d.add(info.ImageHeight);
    d.add(info.ImageLineBytes);
    d.add(page.data(), page.size());
}

// The digest of `run` (status of an effect on a page and its descriptor) over
// every geometry and both kinds of page; `run` gets the page's number.
template <typename Run> std::string DigestOverPages(uint8_t bits, Run run)
{
    Digest d;
    uint32_t seed = 1;
    for (const auto &g : kGeometries)
        for (bool structured : {false, true}) {
            const uint32_t bpp = bits / 8;
            Bytes page = MakePage(seed++, structured, bpp, g);
            SrcImgInfo info = Describe(bits, g.width, g.height, g.width * bpp + g.pad);
            const int rc = run(page, info, seed);
            AddResult(d, rc, info, page);
        }
    return d.hex();
}

ColorAdjust Plain()
{
    ColorAdjust a {};
    a.Gamma = 10;
    return a;
}

struct ChainCase
{
    const char *name;
    uint32_t mode;
    uint8_t bits;
    uint8_t colorOrder;
    int platform;
    ColorAdjust adjust;
    const char *digest;
};

std::vector<ChainCase> ChainCases()
{
    auto with = [](auto fn) {
        ColorAdjust a = Plain();
        fn(a);
        return a;
    };
    auto everything = [](ColorAdjust &a) {
        a.Brightness[0] = 20;
        a.Brightness[1] = -10;
        a.Brightness[3] = 35;
        a.Contrast[0] = 30;
        a.Contrast[2] = -45;
        a.ColorCurse[2] = 1;
        a.ColorCurse[3] = 3;
        a.Gamma = 18;
        a.iDescreen = 1;
        a.iFade = 1;
        a.iImgOpposite = 1;
        a.Saturation = 25;
    };
    return {
        {"colour, nothing asked", 4, 24, 0, 11, Plain(), "a6097e8315efa79f"},
        {"colour, descreen", 4, 24, 0, 11, with([](ColorAdjust &a) { a.iDescreen = 1; }), "1f90df97834bdca6"},
        {"colour, gamma 1.8", 4, 24, 0, 11, with([](ColorAdjust &a) { a.Gamma = 18; }), "efc115027c5f0ca4"},
        {"colour, gamma 0.5", 8, 24, 0, 11, with([](ColorAdjust &a) { a.Gamma = 5; }), "141ffbb59e1a12c0"},
        {"colour, fade 1", 4, 24, 0, 11, with([](ColorAdjust &a) { a.iFade = 1; }), "8b7658abb2f6f42f"},
        {"colour, fade 2", 8, 24, 0, 11, with([](ColorAdjust &a) { a.iFade = 2; }), "8748c79fc417c3b5"},
        {"colour, fade 3", 4, 24, 0, 11, with([](ColorAdjust &a) { a.iFade = 3; }), "5d84ec215e0ba4f5"},
        {"mode 3 skips fading", 3, 24, 0, 11, with([](ColorAdjust &a) { a.iFade = 2; }), "a6097e8315efa79f"},
        {"colour, curves per channel", 4, 24, 0, 11, with([](ColorAdjust &a) {
             a.ColorCurse[1] = 1;
             a.ColorCurse[2] = 2;
             a.ColorCurse[3] = 3;
         }),
            "077cb2c85b4ef3a2"},
        {"colour, curve All over R", 4, 24, 1, 11, with([](ColorAdjust &a) {
             a.ColorCurse[0] = 3;
             a.ColorCurse[1] = 4;
         }),
            "0a3f56a3658eb4b2"},
        {"colour, brightness and contrast", 4, 24, 0, 11, with([](ColorAdjust &a) {
             a.Brightness[0] = -30;
             a.Brightness[2] = 60;
             a.Contrast[0] = 70;
             a.Contrast[3] = -20;
         }),
            "88f7aa49c0019a66"},
        {"colour, curves then brightness", 4, 24, 1, 11, with([](ColorAdjust &a) {
             a.ColorCurse[0] = 2;
             a.Brightness[1] = 40;
             a.Contrast[1] = 100;
         }),
            "058a2808829e83eb"},
        {"colour, saturation -100", 4, 24, 0, 11, with([](ColorAdjust &a) { a.Saturation = -100; }),
            "82a9b30a1f8f6c6d"},
        {"colour, saturation -37", 4, 24, 0, 11, with([](ColorAdjust &a) { a.Saturation = -37; }), "7e6f4aedc521f6b2"},
        {"colour, saturation 100", 8, 24, 0, 11, with([](ColorAdjust &a) { a.Saturation = 100; }), "866cca7d95f03b3f"},
        {"colour, opposite", 4, 24, 0, 11, with([](ColorAdjust &a) { a.iImgOpposite = 1; }), "222bd8557fc337f1"},
        {"colour, everything", 4, 24, 0, 11, with(everything), "a2822caf8b97f3b0"},
        {"colour, everything, blue first", 8, 24, 1, 11, with(everything), "2980c91964be538d"},
        {"colour, everything, strong", 4, 24, 0, 11, with([&](ColorAdjust &a) {
             everything(a);
             a.iFade = 3;
             a.Saturation = -60;
             a.Gamma = 7;
         }),
            "dd187b21d9f186d8"},
        {"gray data in a colour mode", 4, 8, 0, 11, with([&](ColorAdjust &a) {
             everything(a);
             a.ColorCurse[0] = 1;
         }),
            "af8214ebb25da2b7"},
        {"gray, nothing asked", 2, 24, 0, 11, Plain(), "558a1be61d547b9a"},
        {"gray, descreen and gamma", 2, 24, 0, 11, with([](ColorAdjust &a) {
             a.iDescreen = 1;
             a.Gamma = 18;
         }),
            "74af57f13583dc80"},
        {"gray, everything", 2, 24, 0, 11, with(everything), "f6b9cac92b2c23b9"},
        {"gray from gray, everything", 2, 8, 0, 11, with(everything), "c6ff433a3f7a7099"},
        {"black and white, threshold", 0, 24, 0, 11, with([](ColorAdjust &a) { a.Threshold = 128; }),
            "7f19292a9809e963"},
        {"black and white, halftone", 0, 24, 0, 11, with([](ColorAdjust &a) { a.Threshold = -1; }), "83f9e660553bb773"},
        {"black and white, gamma of platform 10", 0, 24, 0, 10, with([](ColorAdjust &a) {
             a.Threshold = 100;
             a.Gamma = 22;
             a.iImgOpposite = 1;
         }),
            "62a80b2104563019"},
        {"black and white, gamma of platform 16", 0, 8, 0, 16, with([](ColorAdjust &a) { a.Threshold = 90; }),
            "a44c2120d0b116a4"},
        {"black and white, gray halftone on platform 12", 0, 8, 0, 12, with([](ColorAdjust &a) { a.Threshold = -1; }),
            "ea4333a2c6690c2c"},
        {"refused saturation keeps earlier steps", 4, 24, 0, 11, with([](ColorAdjust &a) {
             a.iDescreen = 1;
             a.Gamma = 15;
             a.Saturation = 101;
         }),
            "93c806df12a2c77f"},
        {"refused brightness keeps the curves", 4, 24, 0, 11, with([](ColorAdjust &a) {
             a.iFade = 1;
             a.ColorCurse[1] = 2;
             a.Brightness[2] = -101;
         }),
            "3f8e4b217d0b90f8"},
        {"refused fading level", 8, 24, 0, 11, with([](ColorAdjust &a) {
             a.iDescreen = 1;
             a.iFade = 4;
         }),
            "10789e12db5337f6"},
        {"refused gamma", 4, 24, 0, 11, with([](ColorAdjust &a) {
             a.iDescreen = 1;
             a.Gamma = -3;
         }),
            "10789e12db5337f6"},
    };
}

} // namespace

TEST(EffectsReference, ColorAdjustAllOnPages)
{
    ForEachBuild([] {
        for (const auto &c : ChainCases()) {
            const std::string digest = DigestOverPages(c.bits, [&](Bytes &page, SrcImgInfo &info, uint32_t seed) {
                info.colorOrder = c.colorOrder;
                info.startLine = seed % 128;
                info.iResolution = (seed % 3 == 0) ? 200 : 300;
                CImageEffect fx;
                fx.SetDevicePlatform(c.platform);
                return fx.ColorAdjustAll(c.mode, &info, page.data(), c.adjust);
            });
            EXPECT_EQ(digest, c.digest) << c.name;
        }
    });
}

TEST(EffectsReference, StepsOnPages)
{
    struct Case
    {
        const char *name;
        uint8_t bits;
        int (*run)(CImageEffect &, Bytes &, SrcImgInfo &);
        const char *digest;
    };
    const Case cases[] = {
        {"denoise 1, colour", 24,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.Denoise(p.data(), p.size(), &i, 1); },
            "2706b7cd50202011"},
        {"denoise 2, colour", 24,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.Denoise(p.data(), p.size(), &i, 2); },
            "1f90df97834bdca6"},
        {"denoise 3, colour", 24,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.Denoise(p.data(), p.size(), &i, 3); },
            "82b37b514daab133"},
        {"denoise 1, gray", 8,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.Denoise(p.data(), p.size(), &i, 1); },
            "a17371d107841ca9"},
        {"denoise 2, gray", 8,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.Denoise(p.data(), p.size(), &i, 2); },
            "d376780a39b563c8"},
        {"denoise 3, gray", 8,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.Denoise(p.data(), p.size(), &i, 3); },
            "73543132b13202e6"},
        {"fading 2", 24,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.CorrectFading(p.data(), p.size(), &i, 2); },
            "8748c79fc417c3b5"},
        {"saturation 60", 24,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &i) { return fx.DoSaturation(p.data(), p.size(), &i, 60); },
            "86979bfc5a30d3ae"},
        {"gamma 2.2 on gray", 8,
            [](CImageEffect &fx, Bytes &p, SrcImgInfo &) { return fx.GammaCorretion(p.data(), p.size(), 8, 2.2); },
            "148b2efd938e54a7"},
    };
    ForEachBuild([&] {
        for (const auto &c : cases) {
            const std::string digest = DigestOverPages(c.bits, [&](Bytes &page, SrcImgInfo &info, uint32_t) {
                CImageEffect fx;
                return c.run(fx, page, info);
            });
            EXPECT_EQ(digest, c.digest) << c.name;
        }
    });
}

TEST(EffectsReference, Rotations)
{
    struct Case
    {
        uint32_t depth;
        int turn; // 90, 180, 270
        const char *digest;
    };
    const Case cases[] = {
        {8, 90, "b9625aeb9599a162"},
        {8, 180, "4de70087a77e4e0c"},
        {8, 270, "e8db07f8e12d3350"},
        {24, 90, "9698b7445a33e21a"},
        {24, 180, "689df3de4c465880"},
        {24, 270, "8f784143d5eab868"},
        {32, 90, "f7fcf2c1a0375fed"},
        {32, 270, "354035db902873f9"},
        {1, 90, "d25cc94e4aa790b7"},
        {1, 180, "e18837c9403cd766"},
        {1, 270, "e8e91f134e4c6133"},
    };
    const Geometry shapes[] = {{1, 8, 0}, {5, 16, 0}, {63, 40, 0}, {64, 64, 0}, {130, 72, 0}, {517, 264, 0}};
    ForEachBuild([&] {
        for (const auto &c : cases) {
            Digest d;
            uint32_t seed = 7;
            CImageEffect fx;
            for (const auto &g : shapes) {
                std::mt19937 rng(seed++);
                Bytes img = RandomBytes(rng, (uint64_t {g.width} * c.depth + 7) / 8 * g.height);
                int rc;
                if (c.turn == 90)
                    rc = fx.Rotate90(g.height, g.width, c.depth, img.data(), img.size());
                else if (c.turn == 180)
                    rc = fx.Rotate_180(g.height, g.width, c.depth, img.data(), img.size());
                else
                    rc = fx.Rotate270(g.height, g.width, c.depth, img.data(), img.size());
                d.add(static_cast<uint64_t>(rc));
                d.add(img.data(), img.size());
            }
            EXPECT_EQ(d.hex(), c.digest) << c.depth << " bits, " << c.turn;
        }
    });
}
