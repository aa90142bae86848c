// How a scanned page is cut into bands and laid out for the host: the pixel
// format of the selected unit's pixel type and bit depth, the band plan, the
// conversion of drawn rows into the host's rows, the raw image file header
// and the scan window. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace foxglove {

enum ColorModel : int { kMonochrome = 0, kRGB = 1, kCMYK = 2 };

struct PixelFormat {
    bool ok = false;             // false: no colour space for this pixel type
    int model = kMonochrome;
    uint32_t bitsAsked = 0;      // bits per pixel asked of the host's colour space
    uint32_t samples = 0;        // samples per pixel asked
    uint32_t bitsPerComponent = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t components() const { return bitsPerComponent ? bitsPerPixel / bitsPerComponent : 0; }
};

// The colour-space table: pixel type 0 (black and white or gray drawn at 8
// bits), 1 (gray), 2 (RGB), 5 (CMYK); other types give ok = false.
PixelFormat pixelFormatFor(uint32_t pixelType, uint32_t bitDepth);

// Page layout for one page of width W and height H.
struct PageLayout {
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint32_t bitDepth = 0;
    PixelFormat format;
    uint32_t drawComponents = 0;  // components a pixel while drawing (RGB draws with alpha)
    uint64_t drawBytesPerRow = 0; // d
    uint64_t hostBytesPerRow = 0;
    uint32_t hostBitsPerPixel = 0;
    uint32_t pixelKind = 0;       // of scan-data bands: 1 monochrome, 2 RGB, 5 CMYK
    uint32_t rowsPerBand = 0;     // r
};

// Only 8-bit components can be drawn; bit depth 1 is drawn at 8 bits and
// packed. ok = false for anything else, for a zero or oversized page, or
// when one band would not fit in memory.
PageLayout layoutPage(uint32_t pixelType, uint32_t bitDepth, uint32_t width, uint32_t height,
                      uint32_t maxProgressBandSize);

struct Band {
    uint32_t startRow;
    uint32_t rows;
};
// Bands of r rows from the top; the last holds what is left.
std::vector<Band> planBands(uint32_t height, uint32_t rowsPerBand);

// Turns `rows` drawn rows in place into the host's rows: drops the alpha of
// RGB, packs 8-bit values into bits (1 above 128, first pixel in the top
// bit, each row on a new byte, unused bits 0) for bit depth 1. The host's
// bytes of the band are the first rows * hostBytesPerRow bytes.
void convertBand(const PageLayout &layout, uint8_t *buffer, uint32_t rows);

// The 112-byte header of the host's raw image file.
struct RawHeaderFields {
    uint32_t width, height, bytesPerRow, componentsPerPixel, bitsPerComponent, bitsPerPixel;
    uint32_t colorModel;
    uint32_t orientation;
    uint32_t resolution;
    std::string colorSyncMode;
};
constexpr size_t kRawHeaderSize = 112;
std::vector<uint8_t> rawHeader(const RawHeaderFields &fields);

// The scan window in hundredths of an inch from the request's pixel values.
struct Window {
    int32_t top, left, bottom, right;
};
// false (window untouched) when a resolution is not above 0.
bool computeWindow(long offsetX, long offsetY, long width, long height, double xResolution,
                   double xNativeResolution, Window &out);

// Degrees of a page orientation (3: 180, 6: 270, 8: 90, else 0).
int rotationForOrientation(int orientation);

} // namespace foxglove
