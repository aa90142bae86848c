#include <cstring>
#include <new>
#include <vector>

#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanLog.h"

namespace scannermanager {

int rotateImage(ImageBuffer *image, int angle) {
    if (angle == 0) {
        smLog("do nothing for rotate 0!");
        return 0;
    }
    if (angle != 90 && angle != 180 && angle != 270) {
        smLog("do nothing for rotate unsupport angle!");
        return 0;
    }
    if (image == nullptr || image->data == nullptr || image->width <= 0 || image->height <= 0)
        return -1;
    const int bits = image->bitsPerPixel == 8 ? 8 : image->bitsPerPixel == 1 ? 1 : 24;
    const uint64_t W = uint64_t(image->width), H = uint64_t(image->height);
    auto tight = [bits](uint64_t w) { return bits == 1 ? (w + 7) / 8 : bits == 8 ? w : 3 * w; };
    const uint64_t srcRow = tight(W);
    const uint64_t stride = image->bytesPerRow > 0 && uint64_t(image->bytesPerRow) >= srcRow
                                ? uint64_t(image->bytesPerRow) : srcRow;
    const uint64_t RW = angle == 180 ? W : H, RH = angle == 180 ? H : W;
    const uint64_t dstRow = tight(RW);
    const uint64_t have = image->length > 0 ? uint64_t(image->length) : 0;
    // The source must lie inside the buffer, and the result goes back into it.
    if (stride * (H - 1) + srcRow > have || dstRow * RH > have)
        return -1;

    std::vector<uint8_t> out;
    try {
        out.assign(dstRow * RH, 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    const uint8_t *src = image->data;
    const uint64_t px = bits == 8 ? 1 : 3;
    for (uint64_t r = 0; r < RH; ++r) {
        for (uint64_t c = 0; c < RW; ++c) {
            uint64_t sr, sc;
            if (angle == 90) {
                sr = H - 1 - c;
                sc = r;
            } else if (angle == 270) {
                sr = c;
                sc = W - 1 - r;
            } else {
                sr = H - 1 - r;
                sc = W - 1 - c;
            }
            const uint8_t *s = src + sr * stride;
            if (bits == 1) {
                if (s[sc / 8] & (0x80 >> (sc % 8)))
                    out[r * dstRow + c / 8] |= uint8_t(0x80 >> (c % 8));
            } else {
                std::memcpy(&out[r * dstRow + c * px], s + sc * px, px);
            }
        }
    }
    image->width = int32_t(RW);
    image->height = int32_t(RH);
    image->bytesPerRow = int32_t(dstRow);
    image->length = int64_t(dstRow * RH);
    std::memcpy(image->data, out.data(), out.size());
    return 0;
}

} // namespace scannermanager
