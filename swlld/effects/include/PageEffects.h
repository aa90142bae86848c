// The scanner manager's page effects on blocks of rows, built on the engine's
// pixel loops and run band by band on its effect threads.
#pragma once

#include <cstdint>

#include "ImageEffectTables.h"

namespace effects {

// The tone steps of a block in one pass over its rows, in this order:
// smoothing, gamma, the page form of the fading correction, one curve per
// pixel byte. Smoothing, fading and curves change the pixels only; gamma
// whole rows, bytes between rows included.
struct PageTones
{
    uint8_t *buffer = nullptr;
    uint64_t line = 0; // bytes from one row to the next; 0: width * bytesPerPixel
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 1; // 1 or 3
    int denoiseLevel = 0; // 0 none, 1..3
    const uint8_t *gamma = nullptr; // 256 entries, or null
    uint32_t fadeLevel = 0; // 0 none, 1..3; 3-byte pixels only
    // By pixel byte (1-byte pixels use the first); null: the identity.
    const uint8_t *curves[3] = {nullptr, nullptr, nullptr};
};
void runPageTones(const PageTones &tones);

// Black and white in place: rows of 1-byte levels (width bytes apart) become
// packed bits (MSB first, set = white) at the start of each row. First every
// byte of the row goes through `before` (when given); then pixel x of row y is
// white when level[byte] >= threshold, or, with a screen, when level[byte] >=
// screen[(firstRow + y) % kHalftoneSize][x % kHalftoneSize]. Bits past the last
// pixel keep what their byte held; the bytes after the bits keep their (looked
// up) levels.
struct PageBits
{
    uint8_t *buffer = nullptr;
    uint32_t width = 0, height = 0;
    const uint8_t *before = nullptr; // 256 entries, or null
    const uint8_t *level = nullptr; // 256 entries, or null: the byte itself
    uint32_t threshold = 128;
    const HalftoneMatrix *screen = nullptr;
    uint32_t firstRow = 0;
};
void packPageBits(const PageBits &bits);

} // namespace effects
