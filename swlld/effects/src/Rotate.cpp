// Rotations by 180 and by a quarter turn, in place or into a second buffer.
// Rows are packed; 1-bit rows are rounded up to whole bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BandPool.h"
#include "CImageEffect.h"
#include "EffectTrace.h"
#include "Layout.h"

using effects::Trace;

namespace {

constexpr uint32_t kBandColumns = 64;
constexpr uint32_t kTileRows = 32;
constexpr uint32_t kRowsPerTask = 64;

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

// Copies pixel (r, c) of src into dst for the source columns [cBegin, cEnd),
// tile by tile: counter-clockwise: dst(width-1-c, r); clockwise: dst(c, height-1-r).
// Within a tile the writes run along a destination row, so every write stream
// is contiguous and every read touches few cache lines.
template <uint32_t B>
void rotateTiles(
    bool clockwise, uint32_t height, uint32_t width, const uint8_t *src, uint8_t *dst, uint32_t cBegin, uint32_t cEnd)
{
    const uint64_t srcLine = uint64_t {width} * B, dstLine = uint64_t {height} * B;
    const int64_t step = clockwise ? -static_cast<int64_t>(srcLine) : static_cast<int64_t>(srcLine);
    // Column bands outermost: the destination rows of a band are then written
    // front to back as the row bands go down the source (up, when turning clockwise).
    const uint32_t bands = (height + kTileRows - 1) / kTileRows;
    auto bandStart = [&](uint32_t i) { return (clockwise ? bands - 1 - i : i) * kTileRows; };
    for (uint32_t c0 = cBegin; c0 < cEnd; c0 += kBandColumns) {
        const uint32_t c1 = std::min(cEnd, c0 + kBandColumns);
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

// Reverses the pixel order of `count` pixels of B bytes from src into dst (distinct).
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

// Swaps pixel x of row a with pixel width-1-x of row b for x in [0, count), a
// chunk at a time through two small buffers (a and b may be one row when
// count covers at most its first half).
template <uint32_t B> void swapReversed(uint8_t *a, uint8_t *b, uint64_t width, uint64_t count)
{
    constexpr uint64_t kChunk = 256;
    uint8_t fromA[kChunk * B + 4], fromB[kChunk * B + 4];
    for (uint64_t x = 0; x < count; x += kChunk) {
        const uint64_t n = std::min(kChunk, count - x);
        uint8_t *pa = a + x * B, *pb = b + (width - x - n) * B;
        reversePixels<B>(fromA, pa, n);
        reversePixels<B>(fromB, pb, n);
        std::memcpy(pa, fromB, n * B);
        std::memcpy(pb, fromA, n * B);
    }
}

// A turn of one image: the geometry, the buffers and the kind.
struct Turn
{
    uint32_t degrees, height, width, depth;
    const uint8_t *src;
    uint8_t *dst; // may equal src only for an in-place half turn of whole-byte pixels

    uint64_t inLine() const { return effects::detail::rowBytes(width, depth); }
    // Bytes of the result: 1-bit quarter turns give rows of height / 8 bytes.
    uint64_t outBytes() const
    {
        if (degrees != 180 && depth == 1)
            return uint64_t {width} * (height / 8);
        return inLine() * height;
    }
    // Pieces the work splits into, each writing its own part of dst.
    uint64_t tasks() const
    {
        if (degrees == 180)
            return (uint64_t {height} + kRowsPerTask - 1) / kRowsPerTask;
        return (uint64_t {width} + kBandColumns - 1) / kBandColumns;
    }
    void run(uint64_t task) const;
};

void Turn::run(uint64_t task) const
{
    if (degrees == 180) {
        const uint64_t r0 = task * kRowsPerTask, r1 = std::min<uint64_t>(height, r0 + kRowsPerTask);
        const uint64_t line = inLine();
        if (depth == 1) {
            // Bit x of row r goes to bit width-1-x of row height-1-r.
            for (uint64_t r = r0; r < r1; ++r) {
                const uint8_t *s = src + r * line;
                uint8_t *d = dst + (height - 1 - r) * line;
                std::memset(d, 0, line);
                for (uint64_t x = 0; x < width; ++x)
                    if (s[x >> 3] & (0x80 >> (x & 7))) {
                        const uint64_t t = width - 1 - x;
                        d[t >> 3] |= static_cast<uint8_t>(0x80 >> (t & 7));
                    }
            }
            return;
        }
        const uint32_t px = depth / 8;
        for (uint64_t r = r0; r < r1; ++r) {
            const uint8_t *s = src + r * line;
            uint8_t *d = dst + (height - 1 - r) * line;
            if (src != dst) {
                if (px == 1)
                    reversePixels<1>(d, s, width);
                else if (px == 3)
                    reversePixels<3>(d, s, width);
                else
                    reversePixels<4>(d, s, width);
                continue;
            }
            // In place: the rows of the top half swap with those of the bottom half;
            // the middle row of an odd count reverses its own halves.
            if (r > height - 1 - r)
                continue;
            const uint64_t count = r == height - 1 - r ? width / 2 : width;
            uint8_t *a = dst + r * line;
            if (px == 1)
                swapReversed<1>(a, d, width, count);
            else if (px == 3)
                swapReversed<3>(a, d, width, count);
            else
                swapReversed<4>(a, d, width, count);
        }
        return;
    }

    const bool clockwise = degrees == 270;
    const uint32_t c0 = static_cast<uint32_t>(task * kBandColumns);
    const uint32_t c1 = std::min(width, c0 + kBandColumns);
    switch (depth) {
    case 1: {
        // Source row r becomes result column r (counter-clockwise) or height-1-r
        // (clockwise); source column c becomes result row width-1-c or c.
        const uint64_t line = inLine(), outLine = height / 8;
        for (uint64_t c = c0; c < c1; ++c)
            std::memset(dst + (clockwise ? c : width - 1 - c) * outLine, 0, outLine);
        for (uint64_t r = 0; r < height; ++r) {
            const uint8_t *s = src + r * line;
            const uint64_t col = clockwise ? height - 1 - r : r;
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (col & 7));
            for (uint64_t c = c0; c < c1; ++c)
                if (s[c >> 3] & (0x80 >> (c & 7)))
                    dst[(clockwise ? c : width - 1 - c) * outLine + (col >> 3)] |= bit;
        }
        break;
    }
    case 8:
        rotateTiles<1>(clockwise, height, width, src, dst, c0, c1);
        break;
    case 24:
        rotateTiles<3>(clockwise, height, width, src, dst, c0, c1);
        break;
    default:
        rotateTiles<4>(clockwise, height, width, src, dst, c0, c1);
        break;
    }
}

void runTask(void *ctx, uint64_t task) { static_cast<const Turn *>(ctx)->run(task); }

// The whole turn, its pieces split over the band threads.
void turn(const Turn &t) { effects::detail::parallelFor(t.tasks(), runTask, const_cast<Turn *>(&t)); }

bool overlap(const uint8_t *a, uint64_t aBytes, const uint8_t *b, uint64_t bBytes)
{
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

const char *turnName(uint32_t degrees)
{
    return degrees == 90 ? "Rotate90" : degrees == 180 ? "Rotate_180" : "Rotate270";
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
    return rotateInPlace(180, height, width, depth, buffer, bufferLength);
}

int CImageEffect::Rotate90(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    return rotateInPlace(90, height, width, depth, buffer, bufferLength);
}

int CImageEffect::Rotate270(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    return rotateInPlace(270, height, width, depth, buffer, bufferLength);
}

int CImageEffect::rotateInPlace(
    uint32_t degrees, uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength)
{
    const char *name = turnName(degrees);
    Trace("CImageEffect::%s(): start with height=%d, width=%d, depth=%d\n", name, static_cast<int>(height),
        static_cast<int>(width), static_cast<int>(depth));
    if (buffer == nullptr) {
        Trace("CImageEffect::%s(): buf is NULL\n", name);
        return kNullPoint;
    }
    bool ok;
    imageBytes(height, width, depth, bufferLength, ok);
    // A 1-bit result row of a quarter turn holds height / 8 bytes: the rows must fill whole bytes.
    if (!ok || (degrees != 180 && depth == 1 && height % 8 != 0)) {
        Trace("CImageEffect::%s(): ERROR_ParameterInvalid\n", name);
        return kParameterInvalid;
    }
    Turn t {degrees, height, width, depth, buffer, buffer};
    if (degrees == 180 && depth != 1) {
        // Whole-byte pixels swap across the middle row without a copy.
        turn(t);
    } else {
        uint8_t *copy = scratch(t.outBytes());
        if (copy == nullptr) {
            Trace("CImageEffect::%s(): pDstBits is NULL\n", name);
            return kNullPoint;
        }
        t.dst = copy;
        turn(t);
        std::memcpy(buffer, copy, t.outBytes());
    }
    Trace("CImageEffect::%s(): completely\n", name);
    return kOK;
}

int CImageEffect::RotateInto(uint32_t degrees, uint32_t height, uint32_t width, uint32_t depth, const uint8_t *src,
    uint64_t srcLength, uint8_t *dst, uint64_t dstLength)
{
    Trace("CImageEffect::RotateInto(): start with degrees=%d, height=%d, width=%d, depth=%d\n",
        static_cast<int>(degrees), static_cast<int>(height), static_cast<int>(width), static_cast<int>(depth));
    if (src == nullptr || dst == nullptr) {
        Trace("CImageEffect::RotateInto(): buf is NULL\n");
        return kNullPoint;
    }
    bool ok;
    const uint64_t size = imageBytes(height, width, depth, srcLength, ok);
    const Turn t {degrees, height, width, depth, src, dst};
    const bool turnable = degrees == 90 || degrees == 180 || degrees == 270;
    if (!ok || !turnable || (degrees != 180 && depth == 1 && height % 8 != 0) || t.outBytes() > dstLength
        || overlap(src, size, dst, t.outBytes())) {
        Trace("CImageEffect::RotateInto(): ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    turn(t);
    Trace("CImageEffect::RotateInto(): completely\n");
    return kOK;
}
