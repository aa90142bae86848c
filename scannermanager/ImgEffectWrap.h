// The page effects of the scanner manager: tone curves and black-and-white
// conversions on blocks of rows. Results: 0 success (also when there is
// nothing to do), 1 failure.
#pragma once

#include <array>
#include <cstdint>

#include "ToneCurves.h"

namespace scannermanager {

// Three 256-entry curves: for pixel byte 2, byte 1 and byte 0 (byte 0's
// also serves 8-bit data). They start as the identity.
class ToneCurves {
public:
    ToneCurves();
    // 1 for a null buffer, rows wider than their line or a depth other
    // than 8 and 24.
    int applyCurves(int rows, int lineBytes, int width, int depth, uint8_t *buffer) const;

    effects::Curve curve2, curve1, curve0;
};

// outer after inner.
effects::Curve composeCurves(const effects::Curve &outer, const effects::Curve &inner);
// The gamma curve of a tone table: false (out untouched) unless gamma > 0.
bool gammaCurve(const std::array<uint8_t, 256> &tone, float gamma, effects::Curve &out);

// Rows, line bytes, width in pixels, depth in bits, and the pixels.
struct EffectImage {
    int rows;
    int lineBytes;
    int width;
    int depth;
    uint8_t *buffer;
};

class ImgEffectWrap {
public:
    virtual ~ImgEffectWrap() = default;

    int Descreen(const EffectImage &image);
    int CorrectFading(const EffectImage &image, int level);
    // mode 0 colour path, 1 black-and-white path.
    int ApplyGamma(const EffectImage &image, uint8_t mode, float gamma);
    int ColorCurve_Ajust(const EffectImage &image, int all, int r, int g, int b);
    int Change_BrightAndConsent(const EffectImage &image, const int32_t bright[4], const int32_t contrast[4]);
    int BinarizeThreshold(const EffectImage &source, const EffectImage &destination, uint32_t threshold);
    int BinarizeHalftone(const EffectImage &source, const EffectImage &destination, uint32_t firstRow,
                         int resolution);
};

} // namespace scannermanager
