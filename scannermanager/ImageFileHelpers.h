// Small file helpers shared by the page assembly, the save code and the
// document writers: BMP writer, quarter turns, JPEG files, folders, zip
// archives and text files. None keeps state between calls.
#pragma once

#include <cstdint>
#include <string>

namespace scannermanager {

// A raw image; the caller owns the pixels.
struct ImageBuffer {
    uint8_t *data;
    int32_t width;
    int32_t height;
    int32_t bytesPerRow;
    int64_t length;
    int32_t resolution;
    int32_t bitsPerPixel; // 1 (packed, MSB first, 1 = white), 8 gray, 24 RGB
};

// 0; -1 when the file cannot be created or written whole (the cut file is
// removed; errno tells why) or the image does not fit its buffer. bottomUp
// 0 writes a top-down file (negative height).
int writeBmpFile(const char *path, const ImageBuffer *image, int bottomUp);

// Turns the image clockwise by 90, 180 or 270 degrees in place; other
// angles leave it unchanged (0). Source rows are bytesPerRow apart; the
// result is tightly packed. -1 (unchanged) when the buffer is too small for
// the source or the result, or memory runs out.
int rotateImage(ImageBuffer *image, int angle);

// Decodes a JPEG file into raw rows (RGB or one byte a pixel); 0 or -1.
int imageFormat_jpeg_decode_file(const char *jpegPath, const char *rawPath);
// Encodes an image as JPEG with the given quality and dpi density; 0 or -1.
int imageFormat_jpeg_encode_file(const char *path, const ImageBuffer *image, int quality);

// Like "mkdir -p", "rm -rf" and "zip -r -q archive *" run in folder, but
// without a shell: any character may stand in a path.
int makeDirectory(const char *folder);
int removeTree(const char *path);
int zipFolder(const char *archive, const char *folder);

// Replaces every occurrence of token (never searching inserted text).
std::string &replaceAll(std::string &text, const std::string &token, const std::string &replacement);
// 0, or -1 when a file cannot be opened or a write or close fails.
int writeTextFile(const char *path, const std::string &text);
int copyFile(const char *source, const char *destination);

} // namespace scannermanager
