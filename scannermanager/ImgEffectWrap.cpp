#include "scannermanager/ImgEffectWrap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CImageEffect.h"
#include "ImageEffectTables.h"
#include "PageEffects.h"
#include "SrcImgInfo.h"

namespace scannermanager {

namespace {

// An image whose rows all lie inside their lines.
bool Walkable(const EffectImage &im) {
    return im.buffer != nullptr && im.rows >= 0 && im.width >= 0 && im.lineBytes >= 0 &&
           int64_t(im.width) * im.depth / 8 <= im.lineBytes;
}

} // namespace

effects::Curve composeCurves(const effects::Curve &outer, const effects::Curve &inner) {
    effects::Curve c;
    for (int i = 0; i < 256; ++i)
        c[size_t(i)] = outer[inner[size_t(i)]];
    return c;
}

bool gammaCurve(const std::array<uint8_t, 256> &tone, float gamma, effects::Curve &out) {
    if (!(gamma > 0))
        return false;
    const double e = 1.0 / double(gamma);
    const double k = std::pow(255.0, -e) * 255.0;
    for (int i = 0; i < 256; ++i)
        out[size_t(i)] = uint8_t(int(std::floor(std::min(255.0, std::pow(double(tone[size_t(i)]), e) * k) + 0.5)));
    return true;
}

ToneCurves::ToneCurves()
    : curve2(effects::identityCurve()), curve1(effects::identityCurve()), curve0(effects::identityCurve()) {}

int ToneCurves::applyCurves(int rows, int lineBytes, int width, int depth, uint8_t *buffer) const {
    if (buffer == nullptr || rows < 0 || width < 0 || int64_t(width) * depth / 8 > lineBytes)
        return 1;
    if (depth == 24) {
        for (int y = 0; y < rows; ++y) {
            uint8_t *p = buffer + int64_t(y) * lineBytes;
            for (int x = 0; x < width; ++x, p += 3) {
                p[0] = curve0[p[0]];
                p[1] = curve1[p[1]];
                p[2] = curve2[p[2]];
            }
        }
        return 0;
    }
    if (depth == 8) {
        for (int y = 0; y < rows; ++y) {
            uint8_t *p = buffer + int64_t(y) * lineBytes;
            for (int x = 0; x < width; ++x)
                p[x] = curve0[p[x]];
        }
        return 0;
    }
    return 1;
}

int ImgEffectWrap::Descreen(const EffectImage &im) {
    if (im.buffer == nullptr)
        return 1;
    if ((im.depth != 8 && im.depth != 24) || im.rows <= 0)
        return 0;
    if (!Walkable(im))
        return 1;
    SrcImgInfo info{};
    info.bitsPerPixel = uint8_t(im.depth);
    info.ImageWidth = uint32_t(im.width);
    info.ImageHeight = uint32_t(im.rows);
    info.ImageLineBytes = uint32_t(im.lineBytes);
    CImageEffect effect;
    return effect.Denoise(im.buffer, uint64_t(im.rows) * uint64_t(im.lineBytes), &info, 2) == 0 ? 0 : 1;
}

int ImgEffectWrap::CorrectFading(const EffectImage &im, int level) {
    if (im.buffer == nullptr)
        return 1;
    if (level < 1 || level > 3 || im.depth != 24 || im.rows <= 0)
        return 0;
    if (!Walkable(im))
        return 1;
    effects::PageTones tones;
    tones.buffer = im.buffer;
    tones.line = uint64_t(im.lineBytes);
    tones.width = uint32_t(im.width);
    tones.height = uint32_t(im.rows);
    tones.bytesPerPixel = 3;
    tones.fadeLevel = uint32_t(level);
    effects::runPageTones(tones);
    return 0;
}

int ImgEffectWrap::ApplyGamma(const EffectImage &im, uint8_t mode, float gamma) {
    if (im.buffer == nullptr || !(gamma > 0))
        return 1;
    const std::array<uint8_t, 256> tone =
        (im.depth == 24 && mode == 0) ? effects::buildToneTable24() : effects::buildToneTable8();
    effects::Curve table;
    gammaCurve(tone, gamma, table);
    ToneCurves curves;
    curves.curve0 = curves.curve1 = curves.curve2 = table;
    return curves.applyCurves(im.rows, im.lineBytes, im.width, im.depth, im.buffer);
}

int ImgEffectWrap::ColorCurve_Ajust(const EffectImage &im, int all, int r, int g, int b) {
    if (im.buffer == nullptr)
        return 1;
    if (all == 0 && r == 0 && g == 0 && b == 0)
        return 0;
    ToneCurves curves;
    auto select = [](effects::Curve &curve, int selector) {
        if (selector >= 1 && selector <= 4)
            curve = composeCurves(effects::fixedCurve(selector), curve);
    };
    select(curves.curve0, r);
    select(curves.curve1, g);
    select(curves.curve2, b);
    select(curves.curve0, all);
    select(curves.curve1, all);
    select(curves.curve2, all);
    return curves.applyCurves(im.rows, im.lineBytes, im.width, im.depth, im.buffer);
}

int ImgEffectWrap::Change_BrightAndConsent(const EffectImage &im, const int32_t bright[4], const int32_t contrast[4]) {
    if (im.buffer == nullptr)
        return 1;
    bool any = false;
    for (int i = 0; i < 4; ++i)
        any = any || bright[i] != 0 || contrast[i] != 0;
    if (!any)
        return 0;
    ToneCurves curves;
    effects::applyBrightContrast(curves.curve0, bright[1], contrast[1]);
    effects::applyBrightContrast(curves.curve1, bright[2], contrast[2]);
    effects::applyBrightContrast(curves.curve2, bright[3], contrast[3]);
    effects::Curve allCurve = effects::identityCurve();
    effects::applyBrightContrast(allCurve, bright[0], contrast[0]);
    curves.curve0 = composeCurves(allCurve, curves.curve0);
    curves.curve1 = composeCurves(allCurve, curves.curve1);
    curves.curve2 = composeCurves(allCurve, curves.curve2);
    return curves.applyCurves(im.rows, im.lineBytes, im.width, im.depth, im.buffer);
}

namespace {

// The black-and-white conversions share their walk; `level` gives a
// pixel's level and `cut` the value it is compared with.
template <typename Level, typename Cut>
int Binarize(const EffectImage &src, const EffectImage &dst, Level level, Cut cut) {
    if (src.buffer == nullptr || dst.buffer == nullptr)
        return 1;
    if (src.rows <= 0)
        return 0;
    const bool gray1 = src.depth == 8 && dst.depth == 1;
    const bool rgb24 = src.depth == 24 && dst.depth == 24;
    const bool gray8 = src.depth == 8 && dst.depth == 8;
    if (!gray1 && !rgb24 && !gray8)
        return 0;
    if (!Walkable(src) || dst.lineBytes < 0 || int64_t(src.width) * dst.depth / 8 > dst.lineBytes)
        return 1;
    const int bpp = src.depth / 8;
    for (int y = 0; y < src.rows; ++y) {
        const uint8_t *s = src.buffer + int64_t(y) * src.lineBytes;
        uint8_t *d = dst.buffer + int64_t(y) * dst.lineBytes;
        if (gray1) {
            // Eight pixels make one byte. Byte k is written after pixels
            // 8k..8k+7 were read, so the conversion may run in place; bits
            // past the last pixel keep what the byte held.
            for (int x0 = 0; x0 < src.width; x0 += 8) {
                uint8_t byte = d[x0 / 8];
                const int n = std::min(8, src.width - x0);
                for (int i = 0; i < n; ++i) {
                    const uint8_t bit = uint8_t(0x80 >> i);
                    byte = level(s + x0 + i) >= cut(y, x0 + i) ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
                }
                d[x0 / 8] = byte;
            }
            continue;
        }
        for (int x = 0; x < src.width; ++x) {
            const bool white = level(s + int64_t(x) * bpp) >= cut(y, x);
            if (rgb24) {
                std::memset(d + int64_t(x) * 3, white ? 255 : 0, 3);
            } else {
                d[x] = white ? 255 : 0;
            }
        }
    }
    return 0;
}

} // namespace

// Gray rows packed into bits in place, rows width bytes apart: the page
// effects' packing (PageEffects.h) does it.
static bool PacksInPlace(const EffectImage &src, const EffectImage &dst) {
    return src.buffer != nullptr && src.buffer == dst.buffer && src.depth == 8 && dst.depth == 1 && src.rows > 0 &&
           src.width > 0 && src.lineBytes == src.width && dst.lineBytes == src.width;
}

int ImgEffectWrap::BinarizeThreshold(const EffectImage &src, const EffectImage &dst, uint32_t threshold) {
    if (PacksInPlace(src, dst)) {
        effects::PageBits bits;
        bits.buffer = src.buffer;
        bits.width = uint32_t(src.width);
        bits.height = uint32_t(src.rows);
        bits.threshold = threshold;
        effects::packPageBits(bits);
        return 0;
    }
    const bool colour = src.depth == 24;
    return Binarize(
        src, dst, [colour](const uint8_t *p) { return uint32_t(colour ? p[1] : p[0]); },
        [threshold](int, int) { return threshold; });
}

int ImgEffectWrap::BinarizeHalftone(const EffectImage &src, const EffectImage &dst, uint32_t firstRow,
                                    int resolution) {
    const auto &matrix = effects::halftoneMatrix();
    const bool colour = src.depth == 24;
    const bool high = resolution > 299;
    if (PacksInPlace(src, dst)) {
        effects::PageBits bits;
        bits.buffer = src.buffer;
        bits.width = uint32_t(src.width);
        bits.height = uint32_t(src.rows);
        bits.screen = &matrix;
        bits.firstRow = firstRow;
        if (!high)
            bits.level = effects::halftoneLowResMap.data();
        effects::packPageBits(bits);
        return 0;
    }
    return Binarize(
        src, dst,
        [colour, high](const uint8_t *p) -> uint32_t {
            if (!colour)
                return high ? p[0] : effects::halftoneLowResMap[p[0]];
            if (high)
                return p[1];
            const int gray = int(0.114 * double(float(p[2])) + 0.587 * double(float(p[1])) + 0.299 * double(float(p[0])));
            return effects::halftoneLowResMap[size_t(std::min(255, std::max(0, gray)))];
        },
        [&matrix, firstRow](int y, int x) {
            return uint32_t(matrix[(firstRow + uint32_t(y)) % effects::kHalftoneSize][size_t(x) % effects::kHalftoneSize]);
        });
}

} // namespace scannermanager
