// Construction tables, halftone screens and the paper table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "CImageEffect.h"
#include "Fixtures.h"
#include "ImageEffectTables.h"

TEST(EffectsToneTables, SpotValuesOfBothPieces)
{
    CImageEffect fx;
    // The 24-bit table: 0, 1, 2, 4 ... 57, 58 | 63, 64 where the first two pieces join.
    EXPECT_EQ(fx.toneTable24[0], 0);
    EXPECT_EQ(fx.toneTable24[1], 1);
    EXPECT_EQ(fx.toneTable24[2], 2);
    EXPECT_EQ(fx.toneTable24[3], 4);
    EXPECT_EQ(fx.toneTable24[48], 57);
    EXPECT_EQ(fx.toneTable24[49], 58);
    EXPECT_EQ(fx.toneTable24[50], 63);
    EXPECT_EQ(fx.toneTable24[51], 64);
    EXPECT_LT(fx.toneTable24[248], 255);
    EXPECT_EQ(fx.toneTable24[249], 255);
    EXPECT_EQ(fx.toneTable24[255], 255);
    // The 8-bit table's pieces do not join.
    EXPECT_EQ(fx.toneTable8[79], 115);
    EXPECT_EQ(fx.toneTable8[80], 107);
    EXPECT_EQ(fx.toneTable8[255], 255);
}

TEST(EffectsToneTables, ConstructionState)
{
    CImageEffect fx;
    EXPECT_EQ(fx.m_iDevicePlatform, 11);
    EXPECT_EQ(fx.gammaBits, 24);
    EXPECT_EQ(fx.gammaValue, 1.0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(fx.gammaTable[i], fx.toneTable24[i]) << i; // gamma 1.0 keeps the tone table
        EXPECT_EQ(fx.curveR[i], i);
        EXPECT_EQ(fx.curveG[i], i);
        EXPECT_EQ(fx.curveB[i], i);
    }
}

TEST(EffectsHalftone, KnownRowPrefixes)
{
    const uint8_t row0[16] = {15, 200, 37, 128, 8, 199, 48, 112, 253, 75, 193, 13, 106, 149, 129, 203};
    const uint8_t row1[16] = {100, 255, 147, 212, 78, 129, 242, 167, 34, 174, 58, 212, 42, 231, 65, 149};
    const auto &m = effects::halftoneMatrix();
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(m[0][x], row0[x]) << x;
        EXPECT_EQ(m[1][x], row1[x]) << x;
    }
}

TEST(EffectsHalftone, EveryLevelOccurs64Or65Times)
{
    std::map<int, int> count;
    for (const auto &row : effects::halftoneMatrix())
        for (uint8_t v : row)
            ++count[v];
    EXPECT_EQ(count.count(0), 0u);
    ASSERT_EQ(count.size(), 255u);
    for (const auto &[level, n] : count)
        EXPECT_TRUE(n == 64 || n == 65) << level << ": " << n;
}

TEST(EffectsHalftone, A3VariantCapsAt253)
{
    const auto &m = effects::halftoneMatrix();
    const auto &a3 = effects::halftoneMatrixA3();
    int differ = 0;
    for (int y = 0; y < effects::kHalftoneSize; ++y)
        for (int x = 0; x < effects::kHalftoneSize; ++x) {
            if (m[y][x] != a3[y][x]) {
                ++differ;
                EXPECT_GE(m[y][x], 254);
                EXPECT_EQ(a3[y][x], 253);
            }
            EXPECT_LE(a3[y][x], 253);
        }
    EXPECT_EQ(differ, 130);
}

// A dispersed screen renders a flat mid gray as an even mix in every small block.
TEST(EffectsHalftone, FlatGrayIsEvenInEveryBlock)
{
    const auto &m = effects::halftoneMatrix();
    for (int by = 0; by < effects::kHalftoneSize; by += 8)
        for (int bx = 0; bx < effects::kHalftoneSize; bx += 8) {
            int white = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    white += (128 >= m[y][x]);
            EXPECT_GE(white, 20) << by << "," << bx;
            EXPECT_LE(white, 44) << by << "," << bx;
        }
}

TEST(EffectsHalftone, LowResolutionMapSpotValues)
{
    const auto &map = effects::halftoneLowResMap;
    const std::pair<int, int> spots[]
        = {{0, 0}, {31, 0}, {38, 0}, {39, 1}, {63, 7}, {64, 8}, {95, 29}, {96, 30}, {127, 67}, {128, 69}, {159, 118},
            {160, 120}, {191, 177}, {192, 179}, {223, 241}, {224, 243}, {229, 253}, {230, 255}, {255, 255}};
    for (auto [level, mapped] : spots)
        EXPECT_EQ(map[level], mapped) << level;
    EXPECT_TRUE(std::is_sorted(map.begin(), map.end()));
}

TEST(EffectsPaperSize, LookupBySize)
{
    CImageEffect fx;
    struct Case
    {
        uint32_t width, height, res;
        int code;
    };
    const Case cases[] = {
        {2480, 3508, 300, 18}, // A4 portrait
        {3508, 2480, 300, 25}, // A4 landscape
        {1240, 1754, 150, 18}, {2550, 3300, 300, 5}, // Letter
        {1748, 2480, 300, 1}, // A5
        {100, 100, 300, 0}, // nothing that small
        {2480, 3508, 0, 0}, // resolution 0 is refused, not divided by
        {4000000000u, 3508, 300, 0}, // no 32-bit overflow
    };
    for (const auto &c : cases)
        EXPECT_EQ(fx.GetPaperSize(c.width, c.height, c.res), c.code) << c.width << "x" << c.height << "@" << c.res;
}

TEST(EffectsPaperSize, LookupByCode)
{
    CImageEffect fx;
    struct Case
    {
        int code;
        uint32_t width, height;
    };
    const Case cases[] = {{1, 14800, 21000}, {18, 21000, 29700}, {57, 21000, 120000}, {35, 18200, 12800}};
    for (const auto &c : cases) {
        uint32_t w = 0, h = 0;
        EXPECT_EQ(fx.GetPaperSize2(c.code, &w, &h), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    uint32_t w = 7, h = 9;
    EXPECT_EQ(fx.GetPaperSize2(99, &w, &h), 1);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 9u);
    EXPECT_EQ(fx.GetPaperSize2(1, nullptr, &h), 1);
}
