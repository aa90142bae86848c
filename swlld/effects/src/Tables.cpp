#include <algorithm>
#include <cstdint>

#include "ImageEffectTables.h"

namespace effects {
namespace {

constexpr uint8_t kMatrixData[kHalftoneSize * kHalftoneSize] = {
#include "HalftoneMatrix.inc"
};

HalftoneMatrix makeMatrix(bool a3)
{
    HalftoneMatrix m {};
    for (int y = 0; y < kHalftoneSize; ++y)
        for (int x = 0; x < kHalftoneSize; ++x) {
            uint8_t v = kMatrixData[y * kHalftoneSize + x];
            if (a3 && v >= 254)
                v = 253;
            m[y][x] = v;
        }
    return m;
}

// Truncates toward zero, then clamps to a byte.
uint8_t toByte(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

} // namespace

const HalftoneMatrix &halftoneMatrix()
{
    static const HalftoneMatrix m = makeMatrix(false);
    return m;
}

const HalftoneMatrix &halftoneMatrixA3()
{
    static const HalftoneMatrix m = makeMatrix(true);
    return m;
}

const std::array<uint8_t, 256> halftoneLowResMap = {
    // 0-31
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 32-63
    0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7,
    // 64-95
    8, 8, 8, 9, 9, 10, 10, 11, 12, 12, 13, 13, 14, 15, 15, 16, 17, 17, 18, 19, 20, 20, 21, 22, 23, 24, 25, 26, 26, 27,
    28, 29,
    // 96-127
    30, 31, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44, 45, 47, 48, 49, 50, 52, 53, 54, 55, 57, 58, 59, 61, 62, 63,
    65, 66, 67,
    // 128-159
    69, 70, 72, 73, 75, 76, 78, 79, 81, 82, 84, 85, 87, 88, 90, 91, 93, 95, 96, 98, 100, 101, 103, 104, 106, 108, 109,
    111, 113, 115, 116, 118,
    // 160-191
    120, 122, 123, 125, 127, 129, 130, 132, 134, 136, 138, 139, 141, 143, 145, 147, 149, 150, 152, 154, 156, 158, 160,
    162, 164, 166, 167, 169, 171, 173, 175, 177,
    // 192-223
    179, 181, 183, 185, 187, 189, 191, 193, 195, 197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 223,
    225, 227, 229, 231, 233, 235, 237, 239, 241,
    // 224-229, then 255 from 230
    243, 245, 247, 249, 251, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255};

std::array<uint8_t, 256> buildToneTable24()
{
    std::array<uint8_t, 256> t {};
    for (int i = 0; i < 256; ++i) {
        const int i2 = i * i, i3 = i * i * i;
        double v;
        if (i < 50)
            v = i * 326.56441 / (i + 223.04027);
        else if (i < 160)
            v = 9.1069919e-6 * i3 + (-0.0028273626 * i2 + (1.3679907 * i + 1.3433091));
        else
            v = -3965432.2 / i2 + (-0.2533356 * i + 382.17813);
        t[i] = toByte(v);
    }
    return t;
}

std::array<uint8_t, 256> buildToneTable8()
{
    std::array<uint8_t, 256> t {};
    for (int i = 0; i < 256; ++i) {
        const int i2 = i * i, i3 = i * i * i;
        const double v = (i < 80) ? 0.00013340606 * i3 + (-0.015226293 * i2 + (1.8279807 * i + 0.56917985))
                                  : 5.6432708e-6 * i3 + (-0.0024925889 * i2 + (1.4804465 * i + 2.4442346));
        t[i] = toByte(v);
    }
    return t;
}

const std::array<PaperEntry, kPaperCount> paperTable = {{
    {1, 14800, 21000},
    {2, 21000, 14800},
    {11, 25700, 36400},
    {3, 18200, 25700},
    {12, 25700, 18200},
    {4, 29700, 43200},
    {5, 21590, 27940},
    {19, 27940, 21590},
    {7, 21590, 35560},
    {8, 21590, 33020},
    {9, 17600, 25000},
    {13, 10500, 14800},
    {14, 14800, 10500},
    {15, 13970, 21590},
    {16, 21590, 13970},
    {17, 18420, 26670},
    {30, 26670, 18420},
    {18, 21000, 29700},
    {10, 29700, 42000},
    {20, 27940, 43200},
    {21, 27000, 39000},
    {31, 19500, 27000},
    {24, 27000, 19500},
    {22, 18500, 26000},
    {23, 26000, 18500},
    {25, 29700, 21000},
    {27, 25000, 17600},
    {28, 21600, 34300},
    {32, 12500, 17600},
    {33, 17600, 12500},
    {34, 12800, 18200},
    {35, 18200, 12800},
    {57, 21000, 120000},
}};

} // namespace effects
