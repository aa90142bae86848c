// PNG and TIFF files from raw page images (ImageBuffer: 1-bit packed with
// 1 = white, 8-bit gray or 24-bit RGB), with the page's resolution.
// JPEG and BMP come from the scanner manager's image helpers.
#pragma once

#include <string>

#include "scannermanager/ImageFileHelpers.h"

typedef struct tiff TIFF;

namespace summo {

using scannermanager::ImageBuffer;

// 0, or -1 when the file cannot be written or the image does not fit its
// buffer.
int writePngFile(const std::string &path, const ImageBuffer &image);

// A TIFF file written one page (one directory) at a time, uncompressed.
class TiffDocument {
public:
    ~TiffDocument();
    // 0 or -1. The file is created (truncated).
    int open(const std::string &path);
    int addPage(const ImageBuffer &image);
    // 0 when every page and the file's end were written.
    int close();

private:
    TIFF *m_tiff = nullptr;
    bool m_failed = false;
};

// Rows of the image lie inside its buffer.
bool imageFitsBuffer(const ImageBuffer &image);

} // namespace summo
