#include "Chain.h"

#include <algorithm>
#include <cstring>

#include "BandPool.h"
#include "Kernels.h"

namespace effects::detail {
namespace {

// Rows per band: about this many bytes, in whole groups of 16 rows (the
// smoothing runs 16 rows side by side).
constexpr uint64_t kBandBytes = 128 * 1024;
constexpr uint64_t kLookupChunk = 256 * 1024;

bool isIdentity(const uint8_t *t)
{
    for (int i = 0; i < 256; ++i)
        if (t[i] != i)
            return false;
    return true;
}

// The plan with its tables composed: gamma folds into the curves unless the
// fading correction lies between them, inversion into the saturation or the
// last table. Rows go through the steps one at a time while they are in cache.
struct Prepared
{
    const PixelPlan *plan;
    const Kernels *kernels;
    uint32_t bandRows;
    bool before; // gamma ahead of the fading correction
    uint8_t beforeTable[256];
    const FadeTable *fade = nullptr;
    bool after; // curves (with gamma and inversion folded in)
    uint8_t afterTable[3][256];
    const uint8_t *afterTables[3];
    bool saturate, invertSaturation;
    bool gaps; // bytes between rows: gamma and inversion
    uint8_t gapTable[256];

    explicit Prepared(const PixelPlan &p)
        : plan(&p)
        , kernels(&effects::detail::kernels())
    {
        uint8_t g[256], ident[256];
        for (int i = 0; i < 256; ++i)
            ident[i] = static_cast<uint8_t>(i);
        std::memcpy(g, p.gamma ? p.gammaTable : ident, 256);
        const bool colour = p.bytesPerPixel == 3;
        if (colour && p.fadeLevel != 0)
            fade = &fadeTable(p.fadeLevel, p.fadeStyle);
        saturate = colour && p.saturation;
        invertSaturation = saturate && p.invert;
        before = fade != nullptr && p.gamma;
        std::memcpy(beforeTable, g, 256);
        after = false;
        const int channels = colour ? 3 : 1;
        for (int c = 0; c < 3; ++c) {
            const uint8_t *curve = p.curves && c < channels ? p.curve[c] : ident;
            for (int i = 0; i < 256; ++i) {
                uint8_t v = fade != nullptr ? curve[i] : curve[g[i]];
                if (!saturate && p.invert)
                    v = static_cast<uint8_t>(255 - v);
                afterTable[c][i] = v;
            }
            afterTables[c] = afterTable[c];
            after = after || (c < channels && !isIdentity(afterTable[c]));
        }
        for (int i = 0; i < 256; ++i)
            gapTable[i] = static_cast<uint8_t>(p.invert ? 255 - g[i] : g[i]);
        gaps = p.line > uint64_t {p.width} * p.bytesPerPixel && !isIdentity(gapTable);
        const uint64_t rows = kBandBytes / std::max<uint64_t>(p.line, 1) / 16 * 16;
        bandRows = static_cast<uint32_t>(std::clamp<uint64_t>(rows, 16, 1u << 20));
    }

    void runBand(uint32_t y0, uint32_t y1) const
    {
        const PixelPlan &p = *plan;
        uint8_t *first = p.buffer + y0 * p.line;
        const uint64_t pixelBytes = uint64_t {p.width} * p.bytesPerPixel;
        if (p.denoiseLevel != 0)
            kernels->denoise(first, p.line, y1 - y0, p.width, p.bytesPerPixel, p.denoiseLevel);
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t *row = p.buffer + y * p.line;
            if (before)
                kernels->lookup(row, pixelBytes, beforeTable);
            if (fade != nullptr)
                kernels->fade(row, p.width, *fade);
            if (p.bytesPerPixel == 3) {
                if (after || saturate)
                    kernels->colour(
                        row, p.width, after ? afterTables : nullptr, saturate, p.saturationK, invertSaturation);
            } else if (after) {
                kernels->lookup(row, p.width, afterTable[0]);
            }
            if (gaps)
                kernels->lookup(row + pixelBytes, p.line - pixelBytes, gapTable);
        }
    }
};

void runBandAt(void *ctx, uint64_t band)
{
    const Prepared &prep = *static_cast<const Prepared *>(ctx);
    const uint64_t y0 = band * prep.bandRows;
    const uint64_t y1 = std::min<uint64_t>(y0 + prep.bandRows, prep.plan->height);
    prep.runBand(static_cast<uint32_t>(y0), static_cast<uint32_t>(y1));
}

struct LookupJob
{
    uint8_t *buffer;
    uint64_t length;
    const uint8_t *table;
};

void lookupChunk(void *ctx, uint64_t chunk)
{
    const LookupJob &job = *static_cast<const LookupJob *>(ctx);
    const uint64_t begin = chunk * kLookupChunk;
    kernels().lookup(job.buffer + begin, std::min(kLookupChunk, job.length - begin), job.table);
}

} // namespace

PixelPlan planFor(uint8_t *buffer, const SrcImgInfo &info)
{
    PixelPlan plan;
    plan.buffer = buffer;
    plan.line = info.ImageLineBytes;
    plan.width = info.ImageWidth;
    plan.height = info.ImageHeight;
    plan.bytesPerPixel = info.bitsPerPixel == 24 ? 3 : 1;
    return plan;
}

void runPlan(const PixelPlan &plan)
{
    if (plan.height == 0)
        return;
    Prepared prep(plan);
    parallelFor((plan.height + prep.bandRows - 1) / prep.bandRows, runBandAt, &prep);
}

void lookupAll(uint8_t *buffer, uint64_t length, const uint8_t *table)
{
    LookupJob job {buffer, length, table};
    parallelFor((length + kLookupChunk - 1) / kLookupChunk, lookupChunk, &job);
}

} // namespace effects::detail
