// Private: the pixel loops of the effects, in one portable build and one for
// processors with AVX2, chosen once at run time. Both give the same bytes.
#pragma once

#include <cstdint>

namespace effects::detail {

struct FadeTable;

struct Kernels
{
    const char *name;
    // In-place smoothing of `rows` rows (level 1..3), see CImageEffect::Denoise.
    void (*denoise)(uint8_t *first, uint64_t line, uint32_t rows, uint32_t width, uint32_t bytesPerPixel, int level);
    // Every byte of p[0..n) through table.
    void (*lookup)(uint8_t *p, uint64_t n, const uint8_t *table);
    // 3-byte pixels: each byte through its channel's table (when `tables` is
    // given), then the saturation with factor k (0..512) when `saturate` is set,
    // then, when `invert` is set, every byte b becomes 255 - b.
    void (*colour)(uint8_t *p, uint64_t pixels, const uint8_t *const *tables, bool saturate, int k, bool invert);
    // Gray of each 3-byte pixel, (30 * b0 + 59 * b1 + 11 * b2 + 50) / 100. dst may
    // be src or lie before it: every pixel is read before its gray is written.
    void (*gray)(const uint8_t *src, uint8_t *dst, uint64_t pixels);
    // Fading correction of 3-byte pixels through the table of its level.
    void (*fade)(uint8_t *p, uint64_t pixels, const FadeTable &table);
};

const Kernels &portableKernels();
// Null when this build has no AVX2 loops.
const Kernels *avx2Kernels();

// The loops in use: AVX2 where the processor has it, else the portable ones.
const Kernels &kernels();

enum class SimdLevel { Best, Portable };
// Tests compare the builds: Portable forces the portable loops.
void setSimdLevel(SimdLevel level);

// The fading correction of a level (1..3) as a table: the result for a byte v
// of a pixel whose largest byte is hi and smallest lo is
// values[offsets[hi * 256 + lo] + v], for lo <= v <= hi. Built on first use and
// kept for the life of the process. Two forms: the engine's, and the scanner
// manager's page effect.
struct FadeTable
{
    const uint32_t *offsets;
    const uint8_t *values;
};
enum class FadeStyle { Engine, Page };
const FadeTable &fadeTable(uint32_t level, FadeStyle style = FadeStyle::Engine);
void fadePixels(uint8_t *p, uint64_t pixels, const FadeTable &table);

} // namespace effects::detail
