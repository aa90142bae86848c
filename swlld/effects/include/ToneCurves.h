// The curve arithmetic shared by the engine's effects and the scanner manager's
// page effects: Bezier pieces, brightness and contrast curves, the fixed curves.
#pragma once

#include <array>
#include <cstdint>

namespace effects {

using Curve = std::array<uint8_t, 256>;

// y of the quadratic Bezier from (x0,y0), control (x1,y1), to (x2,y2) at abscissa x,
// rounded half up and truncated toward zero. Callers clamp it to 0..255.
int64_t quadBezierY(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x);

Curve identityCurve();
Curve brightnessCurve(int value); // value -100..100 (scaled by 1.27, clamped to +-127)
Curve contrastCurve(int value); // same scale
// Chains brightness and contrast onto curve (contrast > 0: brightness first).
void applyBrightContrast(Curve &curve, int brightness, int contrast);

// Fixed curves of the curve selector: 1 lighten, 2 darken, 3 S-curve, 4 negative.
// Selector 0 and values outside 1..4 give the identity.
Curve fixedCurve(int selector);

} // namespace effects
