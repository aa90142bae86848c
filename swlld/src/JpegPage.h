// Decoding of one JPEG page of a scan job into a page buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PageBuffer.h"

namespace swlld {

struct JpegPageSize {
    uint32_t width = 0, height = 0, depth = 0;
    bool whole = false; // every row was decoded and the decoder finished normally
};

// Decodes data into image, rows packed, with `components` bytes a pixel
// (1 gray, 3 colour; the file's own colour space is converted to it, so a
// colour page of a gray job becomes gray; 0 keeps the file's). A page wider
// than maxWidth or taller than maxHeight is refused: its size comes from the
// device. Returns false on a decoder error, a refused size or without
// memory; a page cut short keeps the rows it has (whole is false then).
bool DecodeJpegPage(const uint8_t *data, size_t size, uint32_t components, uint32_t maxWidth, uint32_t maxHeight,
                    PageBuffer &image, JpegPageSize *out);

} // namespace swlld
