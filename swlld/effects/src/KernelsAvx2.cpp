// The pixel loops for processors with AVX2. Every function here carries the
// AVX2 target itself (the file is built for the baseline), so nothing compiled
// for AVX2 can be shared with code that runs on other processors.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "Kernels.h"

namespace effects::detail {
namespace {

#define EFFECTS_TARGET __attribute__((target("avx2")))
#define EFFECTS_WIDE_LANES 1
#include "DenoiseRows.inc"
#undef EFFECTS_WIDE_LANES

// A 256-entry byte table as 16 rows of 16, for pshufb, which looks up the low 4
// bits of an index and gives 0 where the index's top bit is set. Row k holds
// table row k XOR row k - 1: an index i of the lower half, lowered by 16 at each
// row, selects rows 0 .. i / 16, whose XOR is the entry; the upper half likewise
// with the top bit flipped.
struct ByteTable
{
    __m256i rows[16];
};

EFFECTS_TARGET inline void loadTable(ByteTable &t, const uint8_t *table)
{
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < 8; ++k) {
            const uint8_t *row = table + 128 * half + 16 * k;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
            if (k > 0)
                v = _mm_xor_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row - 16)));
            t.rows[8 * half + k] = _mm256_broadcastsi128_si256(v);
        }
}

EFFECTS_TARGET inline __m256i lookUp(const ByteTable &t, __m256i x)
{
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i low = x, high = _mm256_xor_si256(x, _mm256_set1_epi8(-128));
    __m256i lowOut = _mm256_setzero_si256(), highOut = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        lowOut = _mm256_xor_si256(lowOut, _mm256_shuffle_epi8(t.rows[k], low));
        highOut = _mm256_xor_si256(highOut, _mm256_shuffle_epi8(t.rows[8 + k], high));
        low = _mm256_sub_epi8(low, sixteen);
        high = _mm256_sub_epi8(high, sixteen);
    }
    return _mm256_blendv_epi8(lowOut, highOut, x);
}

EFFECTS_TARGET void lookupBytes(uint8_t *p, uint64_t n, const uint8_t *table)
{
    uint64_t i = 0;
    if (n >= 32) {
        ByteTable t;
        loadTable(t, table);
        for (; i + 32 <= n; i += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + i), lookUp(t, x));
        }
    }
    portableKernels().lookup(p + i, n - i, table);
}

// Three 16-byte blocks of 16 pixels into their 16 red, green and blue bytes, and back.
struct Planes
{
    __m256i c0, c1, c2;
};

EFFECTS_TARGET inline Planes splitPixels(__m256i a0, __m256i a1, __m256i a2)
{
    // Byte i of plane c comes from byte 3i + c of the 48: from block (3i + c) / 16.
    const __m256i c0a = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
        0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i c0b = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1, //
        -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m256i c0c = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13, //
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m256i c1a = _mm256_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
        1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i c1b = _mm256_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, //
        -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m256i c1c = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, //
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m256i c2a = _mm256_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, //
        2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i c2b = _mm256_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, //
        -1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m256i c2c = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, //
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    Planes p;
    p.c0 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a0, c0a), _mm256_shuffle_epi8(a1, c0b)), _mm256_shuffle_epi8(a2, c0c));
    p.c1 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a0, c1a), _mm256_shuffle_epi8(a1, c1b)), _mm256_shuffle_epi8(a2, c1c));
    p.c2 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a0, c2a), _mm256_shuffle_epi8(a1, c2b)), _mm256_shuffle_epi8(a2, c2c));
    return p;
}

EFFECTS_TARGET inline void joinPixels(const Planes &p, __m256i &a0, __m256i &a1, __m256i &a2)
{
    // Byte j of block b is byte (16b + j) / 3 of plane (16b + j) % 3.
    const __m256i a0c0 = _mm256_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5, //
        0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m256i a0c1 = _mm256_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, //
        -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m256i a0c2 = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, //
        -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i a1c0 = _mm256_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1, //
        -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m256i a1c1 = _mm256_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, //
        5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m256i a1c2 = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, //
        -1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m256i a2c0 = _mm256_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1, //
        -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m256i a2c1 = _mm256_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, //
        -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m256i a2c2 = _mm256_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, //
        10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    a0 = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p.c0, a0c0), _mm256_shuffle_epi8(p.c1, a0c1)),
        _mm256_shuffle_epi8(p.c2, a0c2));
    a1 = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p.c0, a1c0), _mm256_shuffle_epi8(p.c1, a1c1)),
        _mm256_shuffle_epi8(p.c2, a1c2));
    a2 = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p.c0, a2c0), _mm256_shuffle_epi8(p.c1, a2c1)),
        _mm256_shuffle_epi8(p.c2, a2c2));
}

// Loads 48 bytes at p into the low lanes and 48 bytes at q into the high lanes.
EFFECTS_TARGET inline __m256i loadTwo(const uint8_t *p, const uint8_t *q)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(q), reinterpret_cast<const __m128i *>(p));
}

EFFECTS_TARGET inline void storeTwo(uint8_t *p, uint8_t *q, __m256i v)
{
    _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(q), reinterpret_cast<__m128i *>(p), v);
}

// gray + floor((c - gray) * k / 256) in 16-bit lanes: the 32-bit product's bits 8..23.
EFFECTS_TARGET inline __m256i saturateChannel(__m256i c, __m256i gray, __m256i k)
{
    const __m256i d = _mm256_sub_epi16(c, gray);
    const __m256i low = _mm256_mullo_epi16(d, k), high = _mm256_mulhi_epi16(d, k);
    return _mm256_add_epi16(gray, _mm256_or_si256(_mm256_srli_epi16(low, 8), _mm256_slli_epi16(high, 8)));
}

// (30 * c0 + 59 * c1 + 11 * c2 + 50) / 100 of 16-bit lanes; x / 100 = (x * 5243) >> 19.
EFFECTS_TARGET inline __m256i grayOf(const __m256i (&c)[3])
{
    __m256i sum = _mm256_add_epi16(
        _mm256_mullo_epi16(c[0], _mm256_set1_epi16(30)), _mm256_mullo_epi16(c[1], _mm256_set1_epi16(59)));
    sum = _mm256_add_epi16(
        _mm256_add_epi16(sum, _mm256_mullo_epi16(c[2], _mm256_set1_epi16(11))), _mm256_set1_epi16(50));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(5243)), 3);
}

// The channels of 32 pixels in planes, widened to 16 bits: half 0 holds pixels
// 0-7 and 16-23, half 1 pixels 8-15 and 24-31 (packus puts them back in order).
EFFECTS_TARGET inline void widenPlanes(const Planes &in, int half, __m256i (&c)[3])
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i planes[3] = {in.c0, in.c1, in.c2};
    for (int i = 0; i < 3; ++i)
        c[i] = half == 0 ? _mm256_unpacklo_epi8(planes[i], zero) : _mm256_unpackhi_epi8(planes[i], zero);
}

// The saturation of 32 pixels in planes, packed back with saturation to 0..255.
EFFECTS_TARGET inline void saturatePlanes(Planes &in, __m256i kv)
{
    __m256i out[2][3];
    for (int h = 0; h < 2; ++h) {
        __m256i c[3];
        widenPlanes(in, h, c);
        const __m256i gray = grayOf(c);
        for (int i = 0; i < 3; ++i)
            out[h][i] = saturateChannel(c[i], gray, kv);
    }
    in.c0 = _mm256_packus_epi16(out[0][0], out[1][0]);
    in.c1 = _mm256_packus_epi16(out[0][1], out[1][1]);
    in.c2 = _mm256_packus_epi16(out[0][2], out[1][2]);
}

// 32 pixels at a time, 16 in each 128-bit half, split into planes of one
// channel each.
EFFECTS_TARGET void colourPixels(
    uint8_t *p, uint64_t pixels, const uint8_t *const *tables, bool saturate, int k, bool invert)
{
    ByteTable t[3];
    if (tables != nullptr)
        for (int i = 0; i < 3; ++i)
            loadTable(t[i], tables[i]);
    const __m256i kv = _mm256_set1_epi16(static_cast<short>(k));
    const __m256i flip = invert ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
    uint64_t x = 0;
    for (; x + 32 <= pixels; x += 32, p += 96) {
        Planes in = splitPixels(loadTwo(p, p + 48), loadTwo(p + 16, p + 64), loadTwo(p + 32, p + 80));
        if (tables != nullptr) {
            in.c0 = lookUp(t[0], in.c0);
            in.c1 = lookUp(t[1], in.c1);
            in.c2 = lookUp(t[2], in.c2);
        }
        if (saturate)
            saturatePlanes(in, kv);
        in.c0 = _mm256_xor_si256(in.c0, flip);
        in.c1 = _mm256_xor_si256(in.c1, flip);
        in.c2 = _mm256_xor_si256(in.c2, flip);
        __m256i a0, a1, a2;
        joinPixels(in, a0, a1, a2);
        storeTwo(p, p + 48, a0);
        storeTwo(p + 16, p + 64, a1);
        storeTwo(p + 32, p + 80, a2);
    }
    portableKernels().colour(p, pixels - x, tables, saturate, k, invert);
}

EFFECTS_TARGET void grayPixels(const uint8_t *src, uint8_t *dst, uint64_t pixels)
{
    uint64_t x = 0;
    for (; x + 32 <= pixels; x += 32, src += 96) {
        const Planes in = splitPixels(loadTwo(src, src + 48), loadTwo(src + 16, src + 64), loadTwo(src + 32, src + 80));
        __m256i lo[3], hi[3];
        widenPlanes(in, 0, lo);
        widenPlanes(in, 1, hi);
        // Packed in lane order: pixels 0-15 in the low half, 16-31 in the high half.
        const __m256i gray = _mm256_packus_epi16(grayOf(lo), grayOf(hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), gray);
    }
    portableKernels().gray(src, dst + x, pixels - x);
}

// The (largest, smallest) byte pairs of 16 pixels are found in vector lanes;
// the table lookups stay scalar (gathers are slower here).
EFFECTS_TARGET void fadePixelsByPairs(uint8_t *p, uint64_t pixels, const FadeTable &table)
{
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    alignas(16) uint16_t pairs[16];
    uint64_t x = 0;
    for (; x + 16 <= pixels; x += 16, p += 48) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
        const __m128i r
            = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, r0), _mm_shuffle_epi8(a1, r1)), _mm_shuffle_epi8(a2, r2));
        const __m128i g
            = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, g0), _mm_shuffle_epi8(a1, g1)), _mm_shuffle_epi8(a2, g2));
        const __m128i b
            = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, b0), _mm_shuffle_epi8(a1, b1)), _mm_shuffle_epi8(a2, b2));
        const __m128i hi = _mm_max_epu8(_mm_max_epu8(r, g), b), lo = _mm_min_epu8(_mm_min_epu8(r, g), b);
        // hi * 256 + lo as 16-bit lanes, pixels in order.
        _mm_store_si128(reinterpret_cast<__m128i *>(pairs), _mm_unpacklo_epi8(lo, hi));
        _mm_store_si128(reinterpret_cast<__m128i *>(pairs + 8), _mm_unpackhi_epi8(lo, hi));
        for (int i = 0; i < 16; ++i) {
            uint8_t *px = p + 3 * i;
            const uint8_t *out = table.values + table.offsets[pairs[i]];
            px[0] = out[px[0]];
            px[1] = out[px[1]];
            px[2] = out[px[2]];
        }
    }
    fadePixels(p, pixels - x, table);
}

const Kernels kAvx2 {"avx2", denoiseRows, lookupBytes, colourPixels, grayPixels, fadePixelsByPairs};

#undef EFFECTS_TARGET

} // namespace

const Kernels *avx2Kernels() { return &kAvx2; }

} // namespace effects::detail
