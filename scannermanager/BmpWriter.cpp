#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "scannermanager/ImageFileHelpers.h"

namespace scannermanager {

namespace {

void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

} // namespace

int writeBmpFile(const char *path, const ImageBuffer *image, int bottomUp) {
    if (path == nullptr || image == nullptr || image->width < 0 || image->height < 0)
        return -1;
    const uint32_t bits = uint32_t(image->bitsPerPixel) & 0xFFFF;
    const uint64_t width = uint64_t(image->width), height = uint64_t(image->height);
    const uint64_t used = bits == 1 ? (width + 7) / 8 : bits == 8 ? width : width * 3;
    // Every source row must lie inside the buffer the caller described.
    if (height > 0 && (image->data == nullptr || image->bytesPerRow < 0 ||
                       uint64_t(image->bytesPerRow) * (height - 1) + used > uint64_t(image->length)))
        return -1;
    const uint32_t pixelOffset = bits == 1 ? 62 : bits == 8 ? 1078 : 54;
    const uint64_t rowSize = ((uint64_t(bits == 1 || bits == 8 ? bits : 24) * width + 31) / 32) * 4;
    const uint64_t fileSize = pixelOffset + rowSize * height;
    if (fileSize > 0xFFFFFFFFu)
        return -1;

    FILE *f = std::fopen(path, "w+");
    if (f == nullptr)
        return -1;
    std::vector<uint8_t> head(pixelOffset, 0);
    head[0] = 'B';
    head[1] = 'M';
    Put32(head, 2, uint32_t(fileSize));
    Put32(head, 10, pixelOffset);
    Put32(head, 14, 40);
    Put32(head, 18, uint32_t(width));
    Put32(head, 22, bottomUp ? uint32_t(height) : uint32_t(-int32_t(height)));
    Put16(head, 26, 1);
    Put16(head, 28, bits);
    const uint32_t ppm = uint32_t(double(image->resolution) / 0.0254);
    Put32(head, 38, ppm);
    Put32(head, 42, ppm);
    if (bits == 1) {
        for (size_t i = 58; i < 61; ++i)
            head[i] = 255; // black, then white
    } else if (bits == 8) {
        for (uint32_t i = 0; i < 256; ++i) {
            head[54 + 4 * i] = head[55 + 4 * i] = head[56 + 4 * i] = uint8_t(i);
        }
    }
    bool written = std::fwrite(head.data(), 1, head.size(), f) == head.size();

    std::vector<uint8_t> row(rowSize, 0);
    for (uint64_t y = 0; y < height && written; ++y) {
        const uint8_t *src = image->data + y * uint64_t(image->bytesPerRow);
        if (bits == 1 || bits == 8) {
            std::copy(src, src + used, row.begin());
        } else {
            for (uint64_t x = 0; x < width; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        }
        written = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // A short write or a failed close (a full or over-quota volume) fails,
    // and the cut file goes: nobody may take it for the image. Only a
    // regular file is removed (a device such as /dev/full stays).
    int error = written ? 0 : errno;
    struct stat st{};
    const bool regular = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (std::fclose(f) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (regular)
            ::unlink(path);
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace scannermanager
