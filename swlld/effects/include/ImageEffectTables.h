// Constant tables of the image effects: tone tables, halftone screens, the
// low-resolution gray map and the paper table.
#pragma once

#include <array>
#include <cstdint>

namespace effects {

constexpr int kHalftoneSize = 128;
using HalftoneMatrix = std::array<std::array<uint8_t, kHalftoneSize>, kHalftoneSize>;

// Dispersed 128 x 128 threshold screen (levels 1..255) and its variant for the
// A3 platforms, where 254 and 255 become 253 so that gray 253 is always white.
const HalftoneMatrix &halftoneMatrix();
const HalftoneMatrix &halftoneMatrixA3();

// Maps a gray level before the screen comparison below 300 dpi.
extern const std::array<uint8_t, 256> halftoneLowResMap;

// Tone tables the gamma table starts from: for 24-bit data and for all other depths.
std::array<uint8_t, 256> buildToneTable24();
std::array<uint8_t, 256> buildToneTable8();

struct PaperEntry
{
    int code;
    int width; // hundredths of a millimetre
    int height;
};
constexpr int kPaperCount = 33;
extern const std::array<PaperEntry, kPaperCount> paperTable; // in search order

} // namespace effects
