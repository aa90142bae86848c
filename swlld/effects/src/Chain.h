// Private: the pixel work of a run of effects on one image, done band by band
// of rows so that every step of the run finds the band still in cache.
#pragma once

#include <cstdint>

#include "Kernels.h"
#include "SrcImgInfo.h"

namespace effects::detail {

// What the effects of a run do to the pixels, in this order: smoothing, gamma,
// fading correction, channel curves, saturation, inversion. Gamma and inversion
// cover whole rows (gaps between rows included), the others the pixels only.
struct PixelPlan
{
    uint8_t *buffer = nullptr;
    uint64_t line = 0; // bytes from one row to the next, at least width * bytesPerPixel
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 1; // 1 or 3

    int denoiseLevel = 0; // 0: none
    bool gamma = false;
    uint8_t gammaTable[256];
    uint32_t fadeLevel = 0; // 0: none; 3-byte pixels only
    FadeStyle fadeStyle = FadeStyle::Engine;
    bool curves = false;
    uint8_t curve[3][256]; // by pixel byte; 1-byte pixels use the first
    bool saturation = false; // 3-byte pixels only
    int saturationK = 256;
    bool invert = false;
};

// A plan without steps over the rows the descriptor gives (8 or 24 bits per pixel).
PixelPlan planFor(uint8_t *buffer, const SrcImgInfo &info);

void runPlan(const PixelPlan &plan);

// Adds a step to `planned` (a run being planned), or runs the step alone on the
// rows the descriptor gives; `set` fills the step's part of the plan.
template <typename Set> void planOrRun(PixelPlan *planned, uint8_t *buffer, const SrcImgInfo &info, Set set)
{
    if (planned != nullptr) {
        set(*planned);
        return;
    }
    PixelPlan alone = planFor(buffer, info);
    set(alone);
    runPlan(alone);
}

// Every byte of [buffer, buffer + length) through table, split over the band threads.
void lookupAll(uint8_t *buffer, uint64_t length, const uint8_t *table);

} // namespace effects::detail
