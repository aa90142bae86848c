// The pixel loops every x86-64 processor runs (SSE2), the fading table, and
// the choice of loops.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "BandPool.h"
#include "Kernels.h"

namespace effects::detail {
namespace {

#define EFFECTS_TARGET
#define EFFECTS_WIDE_LANES 0
#include "DenoiseRows.inc"
#undef EFFECTS_WIDE_LANES
#undef EFFECTS_TARGET

void lookupBytes(uint8_t *p, uint64_t n, const uint8_t *table)
{
#pragma GCC unroll 8
    for (uint64_t i = 0; i < n; ++i)
        p[i] = table[p[i]];
}

// Each byte moves away from (or towards) the pixel's gray by k / 256.
void colourPixels(uint8_t *p, uint64_t pixels, const uint8_t *const *tables, bool saturate, int k, bool invert)
{
    const int flip = invert ? 255 : 0;
    for (uint64_t x = 0; x < pixels; ++x, p += 3) {
        int c[3] = {p[0], p[1], p[2]};
        if (tables != nullptr)
            for (int i = 0; i < 3; ++i)
                c[i] = tables[i][c[i]];
        if (saturate) {
            const int gray = (30 * c[0] + 59 * c[1] + 11 * c[2] + 50) / 100;
            for (int i = 0; i < 3; ++i)
                c[i] = std::clamp(gray + (((c[i] - gray) * k) >> 8), 0, 255);
        }
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<uint8_t>(c[i] ^ flip);
    }
}

void grayPixels(const uint8_t *src, uint8_t *dst, uint64_t pixels)
{
    for (uint64_t x = 0; x < pixels; ++x, src += 3)
        dst[x] = static_cast<uint8_t>((30u * src[0] + 59u * src[1] + 11u * src[2] + 50u) / 100u);
}

const Kernels kPortable {"portable", denoiseRows, lookupBytes, colourPixels, grayPixels, fadePixels};

std::atomic<SimdLevel> g_level {SimdLevel::Best};

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// ((v - m) * k + v - 127) * f + 127, limited to 0..255 and truncated, with k and
// m of the pixel's largest and smallest byte; gray pixels stay as they are. k is
// 1 / sat - 1 when sat + limit >= 1, else `fallback`.
struct FadeBuild
{
    double f;
    double limit, fallback;
    const uint32_t *offsets;
    uint8_t *values;
};

// The two forms of the correction: the engine's, and the scanner manager's page
// effect (a milder factor per level, full strength below the limit).
struct FadeForm
{
    double factor[3];
    double limit, fallback;
};
constexpr FadeForm kFadeForms[2] = {
    {{1.1, 1.5, 2.5}, 0.35, 0.5384615384615383},
    {{1.05, 1.2, 1.5}, 0.5, 1.0},
};

void buildFadeRow(void *ctx, uint64_t hi)
{
    const FadeBuild &b = *static_cast<const FadeBuild *>(ctx);
    for (uint32_t lo = 0; lo <= hi; ++lo) {
        uint8_t *out = b.values + b.offsets[hi * 256 + lo];
        if (lo == hi) {
            out[lo] = static_cast<uint8_t>(lo);
            continue;
        }
        const double mx = static_cast<double>(hi) / 255.0, mn = lo / 255.0, d = mx - mn;
        const double s = mx + mn, l = s / 2;
        const double sat = (l < 0.5) ? d / s : d / (2 - s);
        const double k = (sat + b.limit >= 1) ? 1 / sat - 1 : b.fallback, m = l * 255;
        for (uint32_t v = lo; v <= hi; ++v) {
            const double x = v;
            const double r = ((x - m) * k + x - 127) * b.f + 127;
            out[v] = r > 255 ? 255 : r > 0 ? static_cast<uint8_t>(r) : 0;
        }
    }
}

} // namespace

const Kernels &portableKernels() { return kPortable; }

const Kernels &kernels()
{
    if (g_level.load(std::memory_order_relaxed) == SimdLevel::Best && hasAvx2())
        if (const Kernels *k = avx2Kernels())
            return *k;
    return kPortable;
}

void setSimdLevel(SimdLevel level) { g_level.store(level, std::memory_order_relaxed); }

const FadeTable &fadeTable(uint32_t level, FadeStyle style)
{
    // Offsets shared by the levels: pair (hi, lo) holds hi - lo + 1 values.
    static const std::unique_ptr<uint32_t[]> offsets = [] {
        auto o = std::make_unique<uint32_t[]>(256 * 256);
        uint32_t total = 0;
        for (uint32_t hi = 0; hi < 256; ++hi)
            for (uint32_t lo = 0; lo <= hi; ++lo) {
                o[hi * 256 + lo] = total - lo;
                total += hi - lo + 1;
            }
        return o;
    }();
    constexpr uint32_t kValues = 256 * 257 * 258 / 6; // sum of hi - lo + 1 over lo <= hi
    static std::once_flag once[6];
    static std::unique_ptr<uint8_t[]> values[6];
    static FadeTable tables[6];
    const uint32_t form = style == FadeStyle::Page ? 1 : 0;
    const uint32_t level0 = std::clamp(level, 1u, 3u) - 1;
    const uint32_t i = form * 3 + level0;
    std::call_once(once[i], [&] {
        values[i] = std::make_unique<uint8_t[]>(kValues);
        const FadeForm &f = kFadeForms[form];
        FadeBuild build {f.factor[level0], f.limit, f.fallback, offsets.get(), values[i].get()};
        parallelFor(256, buildFadeRow, &build);
        tables[i] = {offsets.get(), values[i].get()};
    });
    return tables[i];
}

void fadePixels(uint8_t *p, uint64_t pixels, const FadeTable &table)
{
    for (uint64_t x = 0; x < pixels; ++x, p += 3) {
        const uint32_t a = p[0], b = p[1], c = p[2];
        const uint32_t hi = std::max(a, std::max(b, c)), lo = std::min(a, std::min(b, c));
        const uint8_t *out = table.values + table.offsets[hi * 256 + lo];
        p[0] = out[a];
        p[1] = out[b];
        p[2] = out[c];
    }
}

} // namespace effects::detail
