// Smoothing, fading correction and background removal.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CImageEffect.h"
#include "Chain.h"
#include "EffectTrace.h"
#include "Layout.h"

using effects::Trace;

namespace {

bool walkable(const SrcImgInfo &info, uint64_t length)
{
    return effects::detail::rowsFit(info.ImageWidth, info.ImageHeight, info.ImageLineBytes, info.bitsPerPixel, length);
}

} // namespace

int CImageEffect::Denoise(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, int level)
{
    Trace("into CImageEffect::Denoise(Lever=%d)\n", level);
    if (buffer == nullptr || info == nullptr) {
        Trace("<--CImageEffect::Denoise() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    if (level < 1 || level > 4) {
        Trace("<--CImageEffect::Denoise() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    if (level == 4 || (info->bitsPerPixel != 8 && info->bitsPerPixel != 24) || info->ImageHeight == 0)
        return kOK;
    if (!walkable(*info, length)) {
        Trace("<--CImageEffect::Denoise() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    // In place, left to right; every channel of the pixels centre .. width-taps+centre is written.
    effects::detail::planOrRun(m_plan, buffer, *info, [&](effects::detail::PixelPlan &p) { p.denoiseLevel = level; });
    Trace("out CImageEffect::Denoise()\n");
    return kOK;
}

int CImageEffect::CorrectFading(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, uint32_t level)
{
    Trace("into CImageEffect::CorrectFading(ProcessLever=%d)\n", static_cast<int>(level));
    if (buffer == nullptr || info == nullptr) {
        Trace("<--CImageEffect::CorrectFading() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    if (level > 3) {
        Trace("<--CImageEffect::CorrectFading() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    if (level == 0) {
        Trace("<--CImageEffect::CorrectFading() do nothing\n");
        return kOK;
    }
    if (info->bitsPerPixel != 24) {
        Trace("<--CImageEffect::CorrectFading() with not Color-24bit\n");
        return kParameterInvalid;
    }
    if (info->ImageHeight < 1) {
        Trace("out CorrectFading\n");
        return kOK;
    }
    if (!walkable(*info, length)) {
        Trace("<--CImageEffect::CorrectFading() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    effects::detail::planOrRun(m_plan, buffer, *info, [&](effects::detail::PixelPlan &p) { p.fadeLevel = level; });
    Trace("out CorrectFading\n");
    return kOK;
}

int CImageEffect::RemoveBackGround(
    const SrcImgInfo *info, uint8_t *buffer, uint8_t automatic, uint32_t colour, int range, uint8_t channelMask)
{
    Trace("into CImageEffect::RemoveBackGround(removeAuto=%d, specRGB=0x%08x, removeRange=%d)\n", automatic, colour,
        range);
    if (buffer == nullptr || info == nullptr) {
        Trace("<--CImageEffect::RemoveBackGround() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    // 24 bits and more are walked as 3-byte pixels, 8 bits byte by byte; other depths are left alone.
    const bool colourPixels = info->bitsPerPixel >= 24;
    if (!colourPixels && info->bitsPerPixel != 8)
        return kOK;
    const uint64_t step = colourPixels ? 3 : 1;
    if (!effects::detail::rowsFit(
            info->ImageWidth, info->ImageHeight, info->ImageLineBytes, step * 8, effects::detail::kUnknownLength)) {
        Trace("<--CImageEffect::RemoveBackGround() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    const uint64_t width = info->ImageWidth, height = info->ImageHeight, line = info->ImageLineBytes;
    auto luminance = [colourPixels](const uint8_t *p) -> int {
        return colourPixels ? (11 * p[0] + 16 * p[1] + 5 * p[2]) >> 5 : p[0];
    };
    auto forEachPixel = [&](auto &&fn) {
        for (uint64_t y = 0; y < height; ++y) {
            uint8_t *p = buffer + y * line;
            for (uint64_t x = 0; x < width; ++x, p += step)
                fn(p);
        }
    };

    if (automatic == 0) {
        const int c0 = colour & 0xFF, c1 = (colour >> 8) & 0xFF, c2 = (colour >> 16) & 0xFF;
        if (colourPixels && channelMask != 0) {
            forEachPixel([&](uint8_t *p) {
                for (int c = 0; c < 3; ++c)
                    if (channelMask & (1 << c))
                        p[c] = 0;
            });
        } else if (colourPixels) {
            forEachPixel([&](uint8_t *p) {
                if (std::abs(p[0] - c0) <= range && std::abs(p[1] - c1) <= range && std::abs(p[2] - c2) <= range)
                    p[0] = p[1] = p[2] = 255;
            });
        } else {
            forEachPixel([&](uint8_t *p) {
                if (std::abs(p[0] - c0) <= range)
                    p[0] = 255;
            });
        }
        Trace("out RemoveBackGround\n");
        return kOK;
    }

    // Automatic: find the background level from the luminance histogram.
    std::array<uint64_t, 256> hist {};
    forEachPixel([&](uint8_t *p) { ++hist[luminance(p)]; });
    // The lowest level with the largest count among levels of more than 10 pixels, within lo..hi.
    auto peakIn = [&](int lo, int hi, uint64_t &count) -> int {
        int peak = -1;
        count = 0;
        for (int i = lo; i <= hi; ++i)
            if (hist[i] > 10 && hist[i] > count) {
                count = hist[i];
                peak = i;
            }
        return peak;
    };
    auto around = [&](int centre) {
        uint64_t s = 0;
        for (int i = std::max(0, centre - 64); i <= std::min(255, centre + 64); ++i)
            s += hist[i];
        return s;
    };
    uint64_t best = 0;
    int peak = peakIn(0, 255, best);
    if (peak < 0)
        peak = 255;
    const int bg = (255 - peak < 11) ? 255 : peak;
    const int t = bg < 11 ? 0 : bg;
    int chosen = t;
    uint64_t support = 0;
    if (best != 0) {
        support = around(t);
        if (t == 255 || t == 0) {
            uint64_t qCount = 0;
            const int q = (t == 255) ? peakIn(0, 244, qCount) : peakIn(11, 255, qCount);
            if (q >= 0) {
                const uint64_t s2 = around(q);
                if (s2 > support) {
                    chosen = q;
                    support = s2;
                }
            }
        }
    }
    int level = chosen;
    if (hist[255] > 0 && chosen != 255 && support < hist[255])
        level = 255;
    if (hist[0] > 0 && support < hist[0])
        level = (level == 0) ? 0 : 255;
    if (level != 255 && height >= 1) {
        forEachPixel([&](uint8_t *p) {
            if (std::abs(luminance(p) - level) <= 64)
                std::memset(p, 255, step);
        });
    }
    Trace("out RemoveBackGround\n");
    return kOK;
}
