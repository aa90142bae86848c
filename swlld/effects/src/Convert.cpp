// Colour to gray and gray or colour to black and white, in place.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "CImageEffect.h"
#include "EffectTrace.h"
#include "ImageEffectTables.h"
#include "Kernels.h"
#include "Layout.h"

using effects::Trace;

namespace {

// Output geometry of the black-and-white conversions.
struct BwGeometry
{
    uint64_t outWidth, outHeight, outRowBytes;
    uint64_t convWidth, convRows; // pixels per row and rows actually converted
};

uint64_t roundUp32(uint64_t v) { return (v + 31) / 32 * 32; }

BwGeometry bwGeometry(const SrcImgInfo &info, uint64_t bufferLength)
{
    BwGeometry g {};
    const uint64_t width = info.ImageWidth, height = info.ImageHeight, line = info.ImageLineBytes;
    if (info.alignTo32 == 0) {
        g.outRowBytes = (line + 7) / 8;
        g.outWidth = width;
        g.outHeight = height;
    } else {
        const uint64_t w32 = roundUp32(width);
        g.outWidth = (w32 / 8 > line) ? w32 - 32 : w32;
        g.outRowBytes = g.outWidth / 8;
        const uint64_t h32 = roundUp32(height);
        g.outHeight = (g.outRowBytes * h32 > bufferLength) ? h32 - 32 : h32;
    }
    g.convWidth = std::min(g.outWidth, width);
    g.convRows = std::min(g.outHeight, height);
    return g;
}

// The rows read and the rows written must lie inside the buffer, a packed row
// must fit the row buffer, and output rows must not outrun the input rows.
// Input rows may overlap (a line length shorter than the width is read as it stands).
bool bwFits(const SrcImgInfo &info, const BwGeometry &g, uint64_t bufferLength)
{
    if (info.ImageWidth > CImageEffect::kMaxDimension || info.ImageHeight > CImageEffect::kMaxDimension)
        return false;
    const uint64_t line = info.ImageLineBytes;
    if (g.convRows > 0 && (g.convRows - 1) * line + g.convWidth > bufferLength)
        return false;
    if (g.outRowBytes * g.outHeight > bufferLength)
        return false;
    if ((g.convWidth + 7) / 8 > g.outRowBytes)
        return false;
    return g.outRowBytes <= line || g.convRows <= 1;
}

} // namespace

int CImageEffect::ConvertRGBtoGray(uint8_t *buffer, SrcImgInfo *info, uint32_t /*unused*/, uint64_t *outLength)
{
    Trace("-->CImageEffect::ConvertRGBtoGray()\n");
    if (buffer == nullptr || info == nullptr || outLength == nullptr) {
        Trace("<--CImageEffect::ConvertRGBtoGray() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    *outLength = 0;
    const uint64_t width = info->ImageWidth, height = info->ImageHeight, line = info->ImageLineBytes;
    if (!effects::detail::rowsFit(width, height, line, 24, effects::detail::kUnknownLength)) {
        Trace("<--CImageEffect::ConvertRGBtoGray() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    const uint64_t outRow = (line + 2) / 3;
    std::vector<uint8_t> row;
    try {
        row.resize(outRow);
    } catch (const std::bad_alloc &) {
        Trace("<--CImageEffect::ConvertRGBtoGray(convertBuff) with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    // Output rows are shorter than input rows, so writing never overtakes reading.
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t *s = buffer + y * line;
        std::fill(row.begin(), row.end(), 0xFF);
        effects::detail::kernels().gray(s, row.data(), width);
        if (outRow)
            std::memcpy(buffer + y * outRow, row.data(), outRow);
    }
    *outLength = height * outRow;
    info->ImageLineBytes = static_cast<uint32_t>(outRow);
    info->bitsPerPixel = 8;
    return kOK;
}

int CImageEffect::convertToBW(const char *name, bool halftone, uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength,
    uint8_t threshold, uint64_t *outLength)
{
    if (buffer == nullptr || info == nullptr || outLength == nullptr) {
        Trace("<--CImageEffect::%s() with ERROR_NULL_Point\n", name);
        return kNullPoint;
    }
    *outLength = 0;
    if (halftone && info->bitsPerPixel != 8) {
        Trace("<--CImageEffect::%s() with ERROR_ParameterInvalid\n", name);
        return kParameterInvalid;
    }
    const BwGeometry g = bwGeometry(*info, bufferLength);
    if (!bwFits(*info, g, bufferLength)) {
        Trace("<--CImageEffect::%s() with ERROR_ParameterInvalid\n", name);
        return kParameterInvalid;
    }
    std::vector<uint8_t> row;
    try {
        row.assign(g.outRowBytes, 0xFF);
    } catch (const std::bad_alloc &) {
        Trace("<--CImageEffect::%s(convertBuff) with ERROR_NULL_Point\n", name);
        return kNullPoint;
    }

    const effects::HalftoneMatrix *matrix = nullptr;
    const uint8_t *levelMap = nullptr;
    if (halftone) {
        Trace("ConvertGraytoBWwithHalftone(): st_SrcImg.iResolution = %d\n", static_cast<int>(info->iResolution));
        switch (m_iDevicePlatform) {
        case 11:
        case 13:
        case 14:
        case 15:
        case 17:
        case 20:
            matrix = &effects::halftoneMatrixA3();
            break;
        default:
            matrix = &effects::halftoneMatrix();
            break;
        }
        if (info->iResolution < 300)
            levelMap = effects::halftoneLowResMap.data();
    }

    // Each row is packed into the row buffer (set bit = white), then copied to its
    // place; output rows are never longer than input rows.
    const uint64_t line = info->ImageLineBytes;
    for (uint64_t y = 0; y < g.convRows; ++y) {
        const uint8_t *s = buffer + y * line;
        if (!halftone)
            std::fill(row.begin(), row.end(), 0xFF);
        const uint8_t *screen = halftone ? (*matrix)[(info->startLine + y) % effects::kHalftoneSize].data() : nullptr;
        uint8_t acc = 0;
        uint64_t x = 0;
        for (; x < g.convWidth; ++x) {
            uint8_t level = s[x];
            bool white;
            if (halftone) {
                if (levelMap)
                    level = levelMap[level];
                white = level >= screen[x % effects::kHalftoneSize];
            } else {
                white = level >= threshold;
            }
            acc = static_cast<uint8_t>((acc << 1) | (white ? 1 : 0));
            if ((x & 7) == 7) {
                row[x >> 3] = acc;
                acc = 0;
            }
        }
        if (x & 7) {
            // Bits past the converted pixels but inside the row's declared
            // width (a row grown to 32-bit words) are white like the rest of
            // the growth; past the width they stay 0.
            const uint8_t pad = g.outWidth > g.convWidth ? static_cast<uint8_t>(0xFF >> (x & 7)) : 0;
            row[x >> 3] = static_cast<uint8_t>((acc << (8 - (x & 7))) | pad);
        }
        if (g.outRowBytes)
            std::memcpy(buffer + y * g.outRowBytes, row.data(), g.outRowBytes);
    }
    for (uint64_t y = g.convRows; y < g.outHeight; ++y)
        std::memset(buffer + y * g.outRowBytes, 0xFF, g.outRowBytes);

    *outLength = g.outRowBytes * g.outHeight;
    info->ImageLineBytes = static_cast<uint32_t>(g.outRowBytes);
    info->bitsPerPixel = 1;
    info->ImageWidth = static_cast<uint32_t>(g.outWidth);
    info->ImageHeight = static_cast<uint32_t>(g.outHeight);
    return kOK;
}

int CImageEffect::convertGraytoBW(
    uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength, uint8_t threshold, uint64_t *outLength)
{
    Trace("-->CImageEffect::convertGraytoBW()\n");
    return convertToBW("convertGraytoBW", false, buffer, info, bufferLength, threshold, outLength);
}

int CImageEffect::ConvertGraytoBWwithHalftone(
    uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength, uint64_t *outLength)
{
    Trace("-->CImageEffect::ConvertGraytoBWwithHalftone()\n");
    return convertToBW("ConvertGraytoBWwithHalftone", true, buffer, info, bufferLength, 0, outLength);
}

int CImageEffect::ConvertRGBtoBW(
    uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength, int threshold, uint64_t *outLength)
{
    Trace("-->CImageEffect::ConvertRGBtoBW()\n");
    if (buffer == nullptr || info == nullptr || outLength == nullptr) {
        Trace("<--CImageEffect::ConvertRGBtoBW() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    *outLength = 0;
    if (!effects::detail::rowsFit(info->ImageWidth, info->ImageHeight, info->ImageLineBytes, 24, bufferLength)) {
        Trace("<--CImageEffect::ConvertRGBtoBW() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    uint64_t grayLength = 0;
    const int rc = ConvertRGBtoGray(buffer, info, static_cast<uint32_t>(bufferLength), &grayLength);
    if (rc != kOK)
        return rc;
    if (threshold == -1)
        return ConvertGraytoBWwithHalftone(buffer, info, grayLength, outLength);
    return convertGraytoBW(buffer, info, grayLength, static_cast<uint8_t>(threshold & 0xFF), outLength);
}
