#include "PageEffects.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BandPool.h"
#include "Chain.h"
#include "Kernels.h"

namespace effects {

void runPageTones(const PageTones &t)
{
    if (t.buffer == nullptr || t.height == 0 || t.width == 0)
        return;
    detail::PixelPlan plan;
    plan.buffer = t.buffer;
    plan.bytesPerPixel = t.bytesPerPixel == 3 ? 3 : 1;
    plan.line = std::max(t.line, uint64_t {t.width} * plan.bytesPerPixel);
    plan.width = t.width;
    plan.height = t.height;
    plan.denoiseLevel = t.denoiseLevel;
    if (t.gamma != nullptr) {
        plan.gamma = true;
        std::memcpy(plan.gammaTable, t.gamma, 256);
    }
    if (plan.bytesPerPixel == 3 && t.fadeLevel >= 1 && t.fadeLevel <= 3) {
        plan.fadeLevel = t.fadeLevel;
        plan.fadeStyle = detail::FadeStyle::Page;
    }
    for (int c = 0; c < 3; ++c) {
        if (t.curves[c] != nullptr) {
            plan.curves = true;
            std::memcpy(plan.curve[c], t.curves[c], 256);
        } else {
            for (int i = 0; i < 256; ++i)
                plan.curve[c][i] = static_cast<uint8_t>(i);
        }
    }
    detail::runPlan(plan);
}

namespace {

// Each byte with its bits in the opposite order: a compare mask has pixel 0 in
// bit 0, a packed byte in bit 7.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> r {};
    for (int v = 0; v < 256; ++v) {
        int x = 0;
        for (int i = 0; i < 8; ++i)
            x |= ((v >> i) & 1) << (7 - i);
        r[static_cast<size_t>(v)] = static_cast<uint8_t>(x);
    }
    return r;
}();

struct BitsJob
{
    const PageBits *bits;
    uint8_t white[256]; // threshold: 1 when the byte's level is white
    uint8_t level[256];
    uint32_t rowsPerBand;
};

void packRow(const BitsJob &job, uint8_t *row, uint32_t y)
{
    const PageBits &b = *job.bits;
    if (b.before != nullptr)
        detail::kernels().lookup(row, b.width, b.before);
    const uint32_t width = b.width;
    uint32_t x0 = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time where a byte compare decides: against the
    // threshold, or against the screen row when the levels are the bytes.
    // Both packed bytes are written after all sixteen pixels were read.
    if (b.level == nullptr && (b.screen != nullptr || (b.threshold >= 1 && b.threshold <= 255))) {
        const uint8_t *screen = b.screen != nullptr ? (*b.screen)[(b.firstRow + y) % kHalftoneSize].data() : nullptr;
        const __m128i cut = _mm_set1_epi8(static_cast<char>(b.threshold));
        for (; x0 + 16 <= width; x0 += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x0));
            const __m128i c = screen != nullptr
                ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(screen + x0 % kHalftoneSize))
                : cut;
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, c), v)));
            row[x0 / 8] = kReversed[mask & 0xFF];
            row[x0 / 8 + 1] = kReversed[mask >> 8];
        }
    }
#endif
    if (b.screen == nullptr) {
        const uint8_t *white = job.white;
        // Whole bytes: eight pixels read before their byte is written.
        for (; x0 + 8 <= width; x0 += 8) {
            const uint8_t *p = row + x0;
            row[x0 / 8] = static_cast<uint8_t>(white[p[0]] << 7 | white[p[1]] << 6 | white[p[2]] << 5 | white[p[3]] << 4
                | white[p[4]] << 3 | white[p[5]] << 2 | white[p[6]] << 1 | white[p[7]]);
        }
    } else {
        const uint8_t *screen = (*b.screen)[(b.firstRow + y) % kHalftoneSize].data();
        const uint8_t *level = job.level;
        for (; x0 + 8 <= width; x0 += 8) {
            const uint8_t *p = row + x0;
            const uint8_t *cut = screen + x0 % kHalftoneSize; // 8 divides the screen's size
            uint8_t byte = 0;
            for (int i = 0; i < 8; ++i)
                byte = static_cast<uint8_t>(byte << 1 | (level[p[i]] >= cut[i] ? 1 : 0));
            row[x0 / 8] = byte;
        }
    }
    if (x0 < width) {
        // The last, partial byte: bits past the last pixel keep their value.
        uint8_t byte = row[x0 / 8];
        for (uint32_t i = 0; x0 + i < width; ++i) {
            const uint8_t v = row[x0 + i];
            const uint32_t x = x0 + i;
            const bool white = b.screen == nullptr
                ? job.white[v] != 0
                : job.level[v] >= (*b.screen)[(b.firstRow + y) % kHalftoneSize][x % kHalftoneSize];
            const uint8_t bit = static_cast<uint8_t>(0x80 >> i);
            byte = white ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
        }
        row[x0 / 8] = byte;
    }
}

void packBand(void *ctx, uint64_t band)
{
    const BitsJob &job = *static_cast<const BitsJob *>(ctx);
    const PageBits &b = *job.bits;
    const uint64_t y0 = band * job.rowsPerBand;
    const uint64_t y1 = std::min<uint64_t>(y0 + job.rowsPerBand, b.height);
    for (uint64_t y = y0; y < y1; ++y)
        packRow(job, b.buffer + y * b.width, static_cast<uint32_t>(y));
}

} // namespace

void packPageBits(const PageBits &b)
{
    if (b.buffer == nullptr || b.height == 0 || b.width == 0)
        return;
    BitsJob job;
    job.bits = &b;
    for (int v = 0; v < 256; ++v) {
        job.level[v] = b.level != nullptr ? b.level[v] : static_cast<uint8_t>(v);
        job.white[v] = job.level[v] >= b.threshold ? 1 : 0;
    }
    job.rowsPerBand = static_cast<uint32_t>(std::max<uint64_t>(1, (128 * 1024) / b.width));
    detail::parallelFor((b.height + job.rowsPerBand - 1) / job.rowsPerBand, packBand, &job);
}

} // namespace effects
