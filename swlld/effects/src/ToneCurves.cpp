#include "ToneCurves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace effects {
namespace {

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Fills entries from..to (inclusive) with one Bezier piece, clamped to a byte.
void bezierPiece(
    Curve &c, int64_t from, int64_t to, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, 255);
    for (int64_t i = from; i <= to; ++i)
        c[i] = clampByte(quadBezierY(x0, y0, x1, y1, x2, y2, i));
}

// value * 1.27 truncated toward zero, limited to -127..127.
int scaleCurveValue(int value)
{
    const double scaled = std::trunc(value * 1.27);
    return static_cast<int>(std::clamp(scaled, -127.0, 127.0));
}

} // namespace

int64_t quadBezierY(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x)
{
    const int64_t a = x0 - 2 * x1 + x2;
    double t;
    if (a != 0) {
        // A point outside the curve's span would give a negative radicand; hold it at the end.
        const int64_t radicand = std::max<int64_t>((x - x0) * a + (x1 - x0) * (x1 - x0), 0);
        const double s = std::sqrt(static_cast<double>(radicand));
        t = (s + static_cast<double>(x0 - x1)) / static_cast<double>(a);
        if (t < 0.0 || t > 1.0)
            t = (static_cast<double>(x0 - x1) - s) / static_cast<double>(a);
    } else if (x0 == x1) {
        t = 0.0;
    } else {
        t = static_cast<double>(x0 - x) / (2.0 * static_cast<double>(x0 - x1));
    }
    const double y = (1 - t) * (1 - t) * y0 + 2 * t * (1 - t) * y1 + t * t * y2 + 0.5;
    constexpr double kLimit = 9.0e18;
    if (!(y > -kLimit))
        return y != y ? 0 : static_cast<int64_t>(-kLimit);
    if (y >= kLimit)
        return static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(y);
}

Curve identityCurve()
{
    Curve c {};
    for (int i = 0; i < 256; ++i)
        c[i] = static_cast<uint8_t>(i);
    return c;
}

Curve brightnessCurve(int value)
{
    const int b = scaleCurveValue(value);
    Curve c {};
    if (b >= 0) {
        for (int i = 0; i <= 127; ++i)
            c[i] = static_cast<uint8_t>(std::min(i + b, 255));
        bezierPiece(c, 128, 255, 127, b + 127, 255 - b, 255, 255, 255);
    } else {
        bezierPiece(c, 0, 127, 0, 0, -b, 0, 127, b + 127);
        for (int i = 128; i <= 255; ++i)
            c[i] = static_cast<uint8_t>(std::min(i + b, 255));
    }
    return c;
}

Curve contrastCurve(int value)
{
    const int c = scaleCurveValue(value);
    Curve out {};
    if (c <= 0) {
        for (int i = 0; i < 256; ++i)
            out[i] = static_cast<uint8_t>(127 + std::clamp((i - 127) * (c + 127) / 127, -127, 128));
        return out;
    }
    const double h = c * 0.5;
    const int64_t x1 = static_cast<int64_t>(64 + h), y1 = static_cast<int64_t>(64 - h);
    const int64_t x3 = static_cast<int64_t>(191 - h), y3 = static_cast<int64_t>(191 + h);
    bezierPiece(out, 0, x1, 0, 0, c, 0, x1, y1);
    bezierPiece(out, x1, 127, x1, y1, 127, 127 - c, 127, 127);
    bezierPiece(out, 127, x3, 127, 127, 127, 127 + c, x3, y3);
    bezierPiece(out, x3, 255, x3, y3, 255 - c, 255, 255, 255);
    return out;
}

void applyBrightContrast(Curve &curve, int brightness, int contrast)
{
    const Curve b = brightnessCurve(brightness);
    const Curve c = contrastCurve(contrast);
    for (auto &e : curve)
        e = (contrast > 0) ? c[b[e]] : b[c[e]];
}

Curve fixedCurve(int selector)
{
    Curve c = identityCurve();
    switch (selector) {
    case 1: // lighten
        for (int i = 0; i < 256; ++i)
            c[i] = static_cast<uint8_t>(std::min(255.0, std::floor(i * 307.24079 / (i + 57.375479) + 0.5)));
        break;
    case 2: // darken
        for (int i = 0; i < 256; ++i)
            c[i] = static_cast<uint8_t>(
                std::min(255.0, std::floor(0.0015186405 * i * i + 0.60740167 * i + 1.6013889 + 0.5)));
        break;
    case 3: // S-curve: a Bezier toe, a straight middle, a Bezier shoulder
        bezierPiece(c, 0, 78, 0, 0, 58, 0, 78, 38);
        for (int i = 78; i <= 172; ++i)
            c[i] = clampByte(38 + (187 * (i - 78)) / 94);
        bezierPiece(c, 172, 255, 172, 225, 187, 255, 255, 255);
        break;
    case 4: // negative
        for (int i = 0; i < 256; ++i)
            c[i] = static_cast<uint8_t>(255 - i);
        break;
    default:
        break;
    }
    return c;
}

} // namespace effects
