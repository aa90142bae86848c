// The settings of one scan, shared by the scanner manager, the push-scan
// application and the Image Capture module: 44 signed 32-bit fields and one
// pointer, in this order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scannermanager {

struct ScanSetting {
    int32_t rotation;    // 1, 2, 3: 90, 270, 180 degrees; else none
    int32_t bright[4];   // All, R, G, B
    int32_t contrast[4]; // All, R, G, B
    int32_t curver[4];   // tone-curve selectors All, R, G, B
    int32_t gamma;       // tenths (10 = 1.0)
    int32_t threshold;   // black-and-white threshold 0..255
    int32_t isHalfTone;
    int32_t descreen;
    int32_t fade;
    int32_t autoCrop;          // engine's automatic size
    int32_t autoDeskew;        // engine's deskew
    int32_t blankPage;
    int32_t fillHole;
    int32_t autoDetectADFSize; // engine's mixed size
    int32_t topPixelToFill;    // edge margins in 1/254 inch
    int32_t leftPixelToFill;
    int32_t bottomPixelToFill;
    int32_t rightPixelToFill;
    int32_t denoise;
    int32_t colorCorrection;
    int32_t paperSize;  // paper code; 26: custom size found from the window
    int32_t imageMerge;
    int32_t sideToSideScan;
    int32_t orientation;
    int32_t removeBackground;
    int32_t pageFlipMode;
    int32_t resolution; // dpi, both directions
    int32_t source;     // 0 flatbed, 1 feeder, 2 feeder two-sided, 3 manual duplex, 4 automatic
    int32_t dataType;
    int32_t colorType;  // 0 black and white, 1 gray, 2 colour
    int32_t windowTop;  // hundredths of an inch from the top-left corner
    int32_t windowLeft;
    int32_t windowBottom;
    int32_t windowRight;
    int32_t scanFlags;  // bit 0 push scan, bit 1 password PDF, bit 2 rotate push-scan pages
    void *outputBuffer;
};

static_assert(offsetof(ScanSetting, gamma) == 13 * 4);
static_assert(offsetof(ScanSetting, topPixelToFill) == 23 * 4);
static_assert(offsetof(ScanSetting, paperSize) == 29 * 4);
static_assert(offsetof(ScanSetting, resolution) == 35 * 4);
static_assert(offsetof(ScanSetting, colorType) == 38 * 4);
static_assert(offsetof(ScanSetting, windowRight) == 42 * 4);
static_assert(offsetof(ScanSetting, scanFlags) == 43 * 4);
static_assert(offsetof(ScanSetting, outputBuffer) == 44 * 4);
static_assert(sizeof(void *) != 8 || sizeof(ScanSetting) == 184);

} // namespace scannermanager
