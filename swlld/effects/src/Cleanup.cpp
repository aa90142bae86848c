// Smoothing, fading correction and background removal.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CImageEffect.h"
#include "EffectTrace.h"
#include "Layout.h"

using effects::Trace;

namespace {

bool walkable(const SrcImgInfo &info, uint64_t length)
{
    return effects::detail::rowsFit(info.ImageWidth, info.ImageHeight, info.ImageLineBytes, info.bitsPerPixel, length);
}

// R rows of the in-place smoothing with the kernel k (N taps, centre M, divisor
// D) on pixels of P bytes. Each window sees the values written before it: its
// first M taps are the last M results, the others the original bytes at and after
// the centre. The original part is summed for the whole row first (no chain);
// the rest is a short chain per channel, and R rows run side by side so that
// enough chains are in flight.
template <int N, int M, int D, int P, int R>
void denoiseRows(uint8_t *const (&rows)[R], uint64_t width, const int (&k)[N], int32_t *ahead)
{
    const uint64_t first = uint64_t {M} * P, end = (width - N + M + 1) * P; // bytes written: first .. end-1
    for (int r = 0; r < R; ++r) {
        const uint8_t *row = rows[r];
        int32_t *a = ahead + r * end;
        for (uint64_t i = first; i < end; ++i) {
            int32_t sum = 0;
            for (int t = M; t < N; ++t)
                sum += k[t] * row[i + (t - M) * P];
            a[i] = sum;
        }
    }
    int before[R][P][M];
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < P; ++c)
            for (int t = 0; t < M; ++t)
                before[r][c][t] = rows[r][t * P + c];
    for (uint64_t j = first; j < end; j += P)
        for (int r = 0; r < R; ++r) {
            const int32_t *a = ahead + r * end + j;
            uint8_t *centre = rows[r] + j;
            for (int c = 0; c < P; ++c) {
                int sum = a[c];
                for (int t = 0; t < M; ++t)
                    sum += k[t] * before[r][c][t];
                const int out = sum / D;
                centre[c] = static_cast<uint8_t>(out);
                for (int t = 0; t + 1 < M; ++t)
                    before[r][c][t] = before[r][c][t + 1];
                before[r][c][M - 1] = out;
            }
        }
}

template <int N, int M, int D, int P>
void denoiseImage(uint8_t *buffer, uint64_t height, uint64_t width, uint64_t line, const int (&k)[N])
{
    if (width < static_cast<uint64_t>(N))
        return;
    constexpr int R = P == 1 ? 3 : 1; // three chains in flight either way
    std::vector<int32_t> ahead(R * (width - N + M + 1) * P);
    uint64_t y = 0;
    for (; y + R <= height; y += R) {
        uint8_t *group[R];
        for (int r = 0; r < R; ++r)
            group[r] = buffer + (y + r) * line;
        denoiseRows<N, M, D, P, R>(group, width, k, ahead.data());
    }
    for (; y < height; ++y) {
        uint8_t *const one[1] = {buffer + y * line};
        denoiseRows<N, M, D, P, 1>(one, width, k, ahead.data());
    }
}

template <int P> void denoiseLevel(uint8_t *buffer, uint64_t height, uint64_t width, uint64_t line, int level)
{
    static constexpr int k1[7] = {1, 4, 7, 9, 7, 4, 1}, k2[5] = {1, 2, 3, 2, 1}, k3[3] = {1, 2, 1};
    if (level == 1)
        denoiseImage<7, 3, 33, P>(buffer, height, width, line, k1);
    if (level == 2)
        denoiseImage<5, 2, 9, P>(buffer, height, width, line, k2);
    if (level == 3)
        denoiseImage<3, 1, 4, P>(buffer, height, width, line, k3);
}

// The per-pixel factors of the fading correction depend only on the largest and
// the smallest byte of the pixel: k and m for every (max, min) pair, built once.
struct FadeFactors
{
    struct Pair
    {
        double k, m;
    };
    std::array<Pair, 256 * 256> pair {}; // k and m side by side: one cache line per pixel
    FadeFactors()
    {
        for (int hi = 0; hi < 256; ++hi)
            for (int lo = 0; lo <= hi; ++lo) {
                const double mx = hi / 255.0, mn = lo / 255.0, d = mx - mn;
                if (d == 0)
                    continue;
                const double s = mx + mn, l = s / 2;
                const double sat = (l < 0.5) ? d / s : d / (2 - s);
                pair[hi * 256 + lo] = {(sat + 0.35 >= 1) ? 1 / sat - 1 : 0.5384615384615383, l * 255};
            }
    }
};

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
    if (info->bitsPerPixel == 8)
        denoiseLevel<1>(buffer, info->ImageHeight, info->ImageWidth, info->ImageLineBytes, level);
    else
        denoiseLevel<3>(buffer, info->ImageHeight, info->ImageWidth, info->ImageLineBytes, level);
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
    const double f = level == 1 ? 1.1 : level == 2 ? 1.5 : 2.5;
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
    static const FadeFactors factors;
    // Scanned pages repeat their colours (paper, ink): recent results are kept,
    // direct-mapped by colour.
    struct Memo
    {
        uint32_t key; // colour | 1 << 24 once filled
        uint8_t out[3];
    };
    std::vector<Memo> memo(4096, Memo {0, {0, 0, 0}});
    const uint64_t width = info->ImageWidth, line = info->ImageLineBytes;
    for (uint64_t y = 0; y < info->ImageHeight; ++y) {
        uint8_t *p = buffer + y * line;
        for (uint64_t x = 0; x < width; ++x, p += 3) {
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (hi == lo)
                continue; // gray stays gray
            const uint32_t key = (uint32_t {p[0]} | uint32_t {p[1]} << 8 | uint32_t {p[2]} << 16) | 1u << 24;
            Memo &slot = memo[(key * 2654435761u) >> 20];
            if (slot.key != key) {
                const auto [k, m] = factors.pair[hi * 256 + lo];
                slot.key = key;
                for (int c = 0; c < 3; ++c) {
                    const double v = p[c];
                    const double out = ((v - m) * k + v - 127) * f + 127;
                    slot.out[c] = out > 255 ? 255 : out > 0 ? static_cast<uint8_t>(out) : 0;
                }
            }
            p[0] = slot.out[0];
            p[1] = slot.out[1];
            p[2] = slot.out[2];
        }
    }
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
