#include "PageFormat.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace foxglove {

namespace {
// A band buffer never exceeds this, whatever the client asks.
constexpr uint64_t kMaxBandBytes = 64u << 20;
constexpr uint32_t kMaxSide = 1u << 17;

void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}
} // namespace

PixelFormat pixelFormatFor(uint32_t pixelType, uint32_t bitDepth) {
    PixelFormat f;
    switch (pixelType) {
    case 0:
        f = {true, kMonochrome, 8, 1, 8, 8};
        break;
    case 1:
        f = {true, kMonochrome, bitDepth, 1, bitDepth, bitDepth};
        break;
    case 2:
        f = {true, kRGB, 3 * bitDepth, 3, bitDepth, 3 * (bitDepth & ~7u)};
        break;
    case 5:
        f = {true, kCMYK, 4 * bitDepth, 4, bitDepth, (4 * bitDepth) & ~31u};
        break;
    default:
        break;
    }
    return f;
}

PageLayout layoutPage(uint32_t pixelType, uint32_t bitDepth, uint32_t width, uint32_t height,
                      uint32_t maxProgressBandSize) {
    PageLayout l;
    l.width = width;
    l.height = height;
    l.bitDepth = bitDepth;
    l.format = pixelFormatFor(pixelType, bitDepth);
    if (!l.format.ok || l.format.bitsPerComponent != 8 || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide)
        return l;
    if (bitDepth != 8 && !(bitDepth == 1 && pixelType == 0))
        return l;
    const uint32_t n = l.format.components();
    if (n == 0)
        return l;
    l.drawComponents = n + (l.format.model == kRGB ? 1 : 0);
    l.drawBytesPerRow = uint64_t(l.drawComponents) * width;
    if (bitDepth == 1) {
        l.hostBytesPerRow = (uint64_t(width) + 7) / 8;
        l.hostBitsPerPixel = 1;
    } else {
        l.hostBytesPerRow = uint64_t(n) * width;
        l.hostBitsPerPixel = l.format.bitsPerPixel;
    }
    l.pixelKind = l.format.model == kRGB ? 2 : l.format.model == kCMYK ? 5 : 1;
    l.rowsPerBand = maxProgressBandSize > l.drawBytesPerRow ? uint32_t(maxProgressBandSize / l.drawBytesPerRow) : 1;
    if (l.rowsPerBand > height)
        l.rowsPerBand = height;
    if (uint64_t(l.rowsPerBand) * l.drawBytesPerRow > kMaxBandBytes)
        l.rowsPerBand = uint32_t(std::max<uint64_t>(1, kMaxBandBytes / l.drawBytesPerRow));
    l.ok = true;
    return l;
}

std::vector<Band> planBands(uint32_t height, uint32_t rowsPerBand) {
    std::vector<Band> bands;
    if (rowsPerBand == 0)
        return bands;
    for (uint32_t s = 0; s < height; s += rowsPerBand)
        bands.push_back({s, std::min(rowsPerBand, height - s)});
    return bands;
}

void convertBand(const PageLayout &l, uint8_t *buffer, uint32_t rows) {
    if (l.format.model == kRGB) {
        // RGBA -> RGB, row after row; the host's rows are packed.
        const uint64_t pixels = uint64_t(l.width) * rows;
        for (uint64_t i = 0; i < pixels; ++i) {
            buffer[3 * i] = buffer[4 * i];
            buffer[3 * i + 1] = buffer[4 * i + 1];
            buffer[3 * i + 2] = buffer[4 * i + 2];
        }
        return;
    }
    if (l.bitDepth == 1) {
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t *src = buffer + uint64_t(y) * l.drawBytesPerRow;
            uint8_t *dst = buffer + uint64_t(y) * l.hostBytesPerRow;
            // dst never runs ahead of src: a packed row is at most an eighth as long.
            for (uint64_t b = 0; b < l.hostBytesPerRow; ++b) {
                uint8_t byte = 0;
                for (uint32_t bit = 0; bit < 8; ++bit) {
                    const uint64_t x = b * 8 + bit;
                    if (x < l.width && src[x] > 128)
                        byte |= uint8_t(0x80 >> bit);
                }
                dst[b] = byte;
            }
        }
    }
}

std::vector<uint8_t> rawHeader(const RawHeaderFields &f) {
    std::vector<uint8_t> h(kRawHeaderSize, 0);
    Put32(h, 0, uint32_t(kRawHeaderSize));
    Put32(h, 4, 1);
    Put32(h, 8, f.width);
    Put32(h, 12, f.height);
    Put32(h, 16, f.bytesPerRow);
    Put32(h, 20, f.componentsPerPixel);
    Put32(h, 24, f.bitsPerComponent);
    Put32(h, 28, f.bitsPerPixel);
    Put32(h, 32, f.colorModel);
    Put32(h, 36, 0);
    Put32(h, 40, f.orientation);
    Put32(h, 44, f.resolution);
    const size_t n = std::min<size_t>(f.colorSyncMode.size(), 63);
    std::memcpy(h.data() + 48, f.colorSyncMode.data(), n);
    return h;
}

bool computeWindow(long offsetX, long offsetY, long width, long height, double xResolution, double xNativeResolution,
                   Window &out) {
    if (!(xResolution > 0) || !(xNativeResolution > 0))
        return false;
    auto cut = [](double v) {
        v = std::trunc(v);
        if (v > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (v < std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
        return int32_t(v);
    };
    const int32_t left = cut(double(offsetX) * 100 / xNativeResolution);
    const int32_t top = cut(double(offsetY) * 100 / xNativeResolution);
    out.left = left;
    out.right = cut(double(left) + std::trunc(double(width) * 100 / xResolution));
    out.top = top;
    out.bottom = cut(double(top) + std::trunc(double(height) * 100 / xResolution));
    return true;
}

int rotationForOrientation(int orientation) {
    switch (orientation) {
    case 3:
        return 180;
    case 6:
        return 270;
    case 8:
        return 90;
    default:
        return 0;
    }
}

} // namespace foxglove
