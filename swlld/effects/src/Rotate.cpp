// Rotations by 180 and by a quarter turn. Rows are packed; 1-bit rows are
// rounded up to whole bytes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "CImageEffect.h"
#include "EffectTrace.h"
#include "Layout.h"

using effects::Trace;

namespace {

constexpr uint32_t kBandColumns = 64;
constexpr uint32_t kTileRows = 32;

bool supportedDepth(uint32_t depth) { return depth == 1 || depth == 8 || depth == 24 || depth == 32; }

// Size in bytes of the image, or 0 with `ok` false when it is refused.
uint64_t imageBytes(uint32_t height, uint32_t width, uint32_t depth, uint64_t bufferLength, bool &ok)
{
    ok = false;
    if (!supportedDepth(depth) || width > CImageEffect::kMaxDimension || height > CImageEffect::kMaxDimension)
        return 0;
    const uint64_t size = effects::detail::rowBytes(width, depth) * height;
    if (size > CImageEffect::kMaxImageBytes || size > bufferLength)
        return 0;
    ok = true;
    return size;
}

// Copies one pixel of B bytes. Pixels of 3 bytes move as 4-byte words when
// `wide` is set: the caller guarantees the extra byte is readable and that the
// extra byte written is overwritten afterwards by the next pixel.
template <uint32_t B, bool wide> inline void movePixel(uint8_t *d, const uint8_t *s)
{
    if constexpr (B == 3 && wide) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        std::memcpy(d, &v, 4);
    } else {
        std::memcpy(d, s, B);
    }
}

// Copies pixel (r, c) of src into dst for every pixel, tile by tile:
// counter-clockwise: dst(width-1-c, r); clockwise: dst(c, height-1-r).
// Within a tile the writes run along a destination row, so every write
// stream is contiguous and every read touches few cache lines.
template <uint32_t B>
void rotateTiles(bool clockwise, uint32_t height, uint32_t width, const uint8_t *src, uint8_t *dst)
{
    const uint64_t srcLine = uint64_t {width} * B, dstLine = uint64_t {height} * B;
    const int64_t step = clockwise ? -static_cast<int64_t>(srcLine) : static_cast<int64_t>(srcLine);
    // Column bands outermost: the destination rows of a band are then written
    // front to back as the row bands go down the source (up, when turning clockwise).
    const uint32_t bands = (height + kTileRows - 1) / kTileRows;
    auto bandStart = [&](uint32_t i) { return (clockwise ? bands - 1 - i : i) * kTileRows; };
    for (uint32_t c0 = 0; c0 < width; c0 += kBandColumns) {
        const uint32_t c1 = std::min(width, c0 + kBandColumns);
        for (uint32_t band = 0; band < bands; ++band) {
            const uint32_t r0 = bandStart(band), r1 = std::min(height, r0 + kTileRows), n = r1 - r0;
            // The hardware cannot guess the rows of the next tile: ask for them early.
            if (band + 1 < bands) {
                const uint32_t p0 = bandStart(band + 1), p1 = std::min(height, p0 + kTileRows);
                for (uint32_t r = p0; r < p1; ++r) {
                    const uint8_t *line = src + uint64_t {r} * srcLine + uint64_t {c0} * B;
                    for (uint64_t off = 0; off < uint64_t {c1 - c0} * B; off += 64)
                        __builtin_prefetch(line + off);
                    __builtin_prefetch(line + uint64_t {c1 - c0} * B - 1);
                }
            }
            for (uint32_t c = c0; c < c1; ++c) {
                // The destination segment and its first source pixel; clockwise reads upward.
                uint8_t *d = clockwise ? dst + uint64_t {c} * dstLine + uint64_t {height - r1} * B
                                       : dst + uint64_t {width - 1 - c} * dstLine + uint64_t {r0} * B;
                const uint8_t *s = src + uint64_t {clockwise ? r1 - 1 : r0} * srcLine + uint64_t {c} * B;
                // First and last pixel of a segment move exactly: the source's last pixel
                // may be either, and the segment's end may be the end of a row.
                movePixel<B, false>(d, s);
                uint32_t i = 1;
                for (; i + 1 < n; ++i)
                    movePixel<B, true>(d + uint64_t {i} * B, s + i * step);
                if (i < n)
                    movePixel<B, false>(d + uint64_t {i} * B, s + i * step);
            }
        }
    }
}

// Reverses the pixel order of `count` pixels of B bytes from src into dst (distinct rows).
template <uint32_t B> void reversePixels(uint8_t *dst, const uint8_t *src, uint64_t count)
{
    if (count == 0)
        return;
    // Reading backward, writing forward: a wide store's extra byte is rewritten by the
    // next pixel; the final one (and the source's last pixel) move exactly.
    movePixel<B, false>(dst, src + (count - 1) * B);
    for (uint64_t x = 1; x + 1 < count; ++x)
        movePixel<B, true>(dst + x * B, src + (count - 1 - x) * B);
    if (count > 1)
        movePixel<B, false>(dst + (count - 1) * B, src);
}

// Half turn of packed rows: row r becomes the reversed row height-1-r, through two row buffers.
template <uint32_t B> void rotateHalf(uint8_t *buffer, uint32_t height, uint32_t width, uint8_t *rowA, uint8_t *rowB)
{
    const uint64_t line = uint64_t {width} * B;
    for (uint64_t r = 0; r < height / 2; ++r) {
        uint8_t *top = buffer + r * line;
        uint8_t *bottom = buffer + (height - 1 - r) * line;
        reversePixels<B>(rowA, top, width);
        reversePixels<B>(rowB, bottom, width);
        std::memcpy(top, rowB, line);
        std::memcpy(bottom, rowA, line);
    }
    if (height % 2) {
        uint8_t *mid = buffer + uint64_t {height / 2} * line;
        reversePixels<B>(rowA, mid, width);
        std::memcpy(mid, rowA, line);
    }
}

} // namespace

int CImageEffect::Rotate_180(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer)
{
    return Rotate_180(height, width, depth, buffer, effects::detail::kUnknownLength);
}
int CImageEffect::Rotate90(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer)
{
    return Rotate90(height, width, depth, buffer, effects::detail::kUnknownLength);
}
int CImageEffect::Rotate270(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer)
{
    return Rotate270(height, width, depth, buffer, effects::detail::kUnknownLength);
}

int CImageEffect::Rotate_180(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    Trace("CImageEffect::Rotate_180(): start with height=%d, width=%d, depth=%d\n", static_cast<int>(height),
        static_cast<int>(width), static_cast<int>(depth));
    if (buffer == nullptr) {
        Trace("CImageEffect::Rotate_180(): buf is NULL\n");
        return kNullPoint;
    }
    bool ok;
    const uint64_t size = imageBytes(height, width, depth, bufferLength, ok);
    if (!ok) {
        Trace("CImageEffect::Rotate_180(): ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }

    if (depth == 1) {
        // Bit x of row r goes to bit width-1-x of row height-1-r, through a scratch copy.
        uint8_t *dst = scratch(size);
        if (dst == nullptr) {
            Trace("CImageEffect::Rotate_180(): pDstBits is NULL\n");
            return kNullPoint;
        }
        const uint64_t line = effects::detail::rowBytes(width, 1);
        std::memset(dst, 0, size);
        for (uint64_t r = 0; r < height; ++r) {
            const uint8_t *s = buffer + r * line;
            uint8_t *d = dst + (height - 1 - r) * line;
            for (uint64_t x = 0; x < width; ++x)
                if (s[x >> 3] & (0x80 >> (x & 7))) {
                    const uint64_t t = width - 1 - x;
                    d[t >> 3] |= static_cast<uint8_t>(0x80 >> (t & 7));
                }
        }
        std::memcpy(buffer, dst, size);
    } else {
        // Whole-byte pixels: reverse the pixel order, each pixel's bytes kept in order.
        const uint64_t px = depth / 8, line = uint64_t {width} * px;
        std::vector<uint8_t> rows;
        try {
            rows.resize(2 * line + 8);
        } catch (const std::bad_alloc &) {
            Trace("CImageEffect::Rotate_180(): pDstBits is NULL\n");
            return kNullPoint;
        }
        uint8_t *rowA = rows.data(), *rowB = rows.data() + line + 4;
        if (px == 1)
            rotateHalf<1>(buffer, height, width, rowA, rowB);
        else if (px == 3)
            rotateHalf<3>(buffer, height, width, rowA, rowB);
        else
            rotateHalf<4>(buffer, height, width, rowA, rowB);
    }
    Trace("CImageEffect::Rotate_180(): completely\n");
    return kOK;
}

int CImageEffect::Rotate90(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    return rotateQuarter(false, height, width, depth, buffer, bufferLength);
}

int CImageEffect::Rotate270(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    return rotateQuarter(true, height, width, depth, buffer, bufferLength);
}

int CImageEffect::rotateQuarter(
    bool clockwise, uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    const char *name = clockwise ? "Rotate270" : "Rotate90";
    Trace("CImageEffect::%s(): start with height=%d, width=%d, depth=%d\n", name, static_cast<int>(height),
        static_cast<int>(width), static_cast<int>(depth));
    if (buffer == nullptr) {
        Trace("CImageEffect::%s(): buf is NULL\n", name);
        return kNullPoint;
    }
    bool ok;
    const uint64_t size = imageBytes(height, width, depth, bufferLength, ok);
    // A 1-bit result row holds height / 8 bytes: the rows must fill whole bytes.
    if (!ok || (depth == 1 && height % 8 != 0)) {
        Trace("CImageEffect::%s(): ERROR_ParameterInvalid\n", name);
        return kParameterInvalid;
    }
    const uint64_t outSize = depth == 1 ? uint64_t {width} * (height / 8) : size;
    uint8_t *dst = scratch(outSize);
    if (dst == nullptr) {
        Trace("CImageEffect::%s(): pDstBits is NULL\n", name);
        return kNullPoint;
    }

    switch (depth) {
    case 1: {
        const uint64_t inLine = effects::detail::rowBytes(width, 1), outLine = height / 8;
        std::memset(dst, 0, outSize);
        for (uint64_t r = 0; r < height; ++r) {
            const uint8_t *s = buffer + r * inLine;
            // Source row r becomes result column r (counter-clockwise) or height-1-r (clockwise).
            const uint64_t col = clockwise ? height - 1 - r : r;
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (col & 7));
            for (uint64_t c = 0; c < width; ++c)
                if (s[c >> 3] & (0x80 >> (c & 7))) {
                    const uint64_t outRow = clockwise ? c : width - 1 - c;
                    dst[outRow * outLine + (col >> 3)] |= bit;
                }
        }
        break;
    }
    case 8:
        rotateTiles<1>(clockwise, height, width, buffer, dst);
        break;
    case 24:
        rotateTiles<3>(clockwise, height, width, buffer, dst);
        break;
    default:
        rotateTiles<4>(clockwise, height, width, buffer, dst);
        break;
    }
    std::memcpy(buffer, dst, outSize);
    Trace("CImageEffect::%s(): completely\n", name);
    return kOK;
}
