// Page images in and out of files, standing in for the system's image
// reader and image destinations: BMP and TIFF read into 8-bit gray or RGB
// pixels, drawing scaled into band buffers, and documents written as TIFF,
// PNG or JPEG row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PageFormat.h"

namespace foxglove {

struct Image {
    uint32_t width = 0, height = 0;
    uint32_t channels = 0; // 1 gray, 3 RGB
    std::vector<uint8_t> pixels;
};

// Uncompressed BMP of 1, 8 or 24 bits, top-down or bottom-up; false for
// anything else or a file shorter than its header says.
bool readBmp(const std::string &path, Image &out);
// Any TIFF libtiff reads, as RGB.
bool readTiff(const std::string &path, Image &out);

// Draws the image scaled to the layout's width x height into `buffer`,
// which receives the rows startRow .. startRow + rows - 1 in the drawing
// format (gray; RGB with alpha 255; CMYK).
void drawRows(const Image &image, const PageLayout &layout, uint32_t startRow, uint32_t rows, uint8_t *buffer);

// Writes one page of `height` rows read one at a time by nextRow (false:
// no more data) as the document type `uti` (TIFF, PNG or JPEG). False when
// the type has no writer or the file cannot be written.
struct DocumentPage {
    uint32_t width = 0, height = 0;
    uint32_t bitsPerPixel = 0; // 1, 8, 24 or 32 (CMYK)
    uint64_t bytesPerRow = 0;
    uint32_t resolution = 0;
};
bool canWriteDocument(const std::string &uti);
bool writeDocument(const std::string &path, const std::string &uti, const DocumentPage &page,
                   const std::function<bool(uint8_t *row)> &nextRow);

} // namespace foxglove
