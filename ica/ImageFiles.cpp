#include "ImageFiles.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/imagecapture/UTTypes.h"

namespace foxglove {

namespace {

constexpr uint32_t kMaxSide = 1u << 17;
constexpr uint64_t kMaxPixels = 400ull << 20;

uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

struct FileCloser {
    void operator()(FILE *f) const {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Closes the file and says whether everything written reached it.
bool Close(File &f) { return std::fclose(f.release()) == 0; }

} // namespace

bool readBmp(const std::string &path, Image &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint32_t offset = Le32(&data[10]);
    const uint32_t headerSize = Le32(&data[14]);
    const int32_t w = int32_t(Le32(&data[18]));
    const int32_t h = int32_t(Le32(&data[22]));
    const uint16_t bits = Le16(&data[28]);
    const uint32_t compression = Le32(&data[30]);
    if (headerSize < 40 || compression != 0 || w <= 0 || h == 0 || h == INT32_MIN)
        return false;
    const uint32_t width = uint32_t(w), height = uint32_t(h < 0 ? -h : h);
    if (width > kMaxSide || height > kMaxSide || uint64_t(width) * height > kMaxPixels)
        return false;
    if (bits != 1 && bits != 8 && bits != 24)
        return false;
    const uint64_t rowSize = ((uint64_t(bits) * width + 31) / 32) * 4;
    const uint32_t paletteAt = 14 + headerSize;
    const uint32_t paletteEntries = bits == 24 ? 0 : (1u << bits);
    if (uint64_t(offset) + rowSize * height > data.size() || uint64_t(paletteAt) + 4ull * paletteEntries > offset)
        return false;
    // A palette whose entries are all gray reads as gray.
    bool gray = bits != 24;
    for (uint32_t i = 0; i < paletteEntries && gray; ++i) {
        const uint8_t *e = &data[paletteAt + 4 * i];
        gray = e[0] == e[1] && e[1] == e[2];
    }
    out.width = width;
    out.height = height;
    out.channels = gray ? 1 : 3;
    out.pixels.assign(uint64_t(width) * height * out.channels, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t fileRow = h < 0 ? y : height - 1 - y;
        const uint8_t *src = &data[offset + rowSize * fileRow];
        uint8_t *dst = &out.pixels[uint64_t(y) * width * out.channels];
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t b, g, r;
            if (bits == 24) {
                b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
            } else {
                const uint32_t index = bits == 8 ? src[x] : (src[x / 8] >> (7 - x % 8)) & 1;
                const uint8_t *e = &data[paletteAt + 4 * index];
                b = e[0], g = e[1], r = e[2];
            }
            if (out.channels == 1) {
                dst[x] = r;
            } else {
                dst[3 * x] = r, dst[3 * x + 1] = g, dst[3 * x + 2] = b;
            }
        }
    }
    return true;
}

bool readTiff(const std::string &path, Image &out) {
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    bool ok = w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && uint64_t(w) * h <= kMaxPixels;
    std::vector<uint32_t> rgba;
    if (ok) {
        rgba.resize(uint64_t(w) * h);
        ok = TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) != 0;
    }
    TIFFClose(t);
    if (!ok)
        return false;
    out.width = w;
    out.height = h;
    out.channels = 3;
    out.pixels.resize(uint64_t(w) * h * 3);
    for (uint64_t i = 0; i < rgba.size(); ++i) {
        out.pixels[3 * i] = uint8_t(TIFFGetR(rgba[i]));
        out.pixels[3 * i + 1] = uint8_t(TIFFGetG(rgba[i]));
        out.pixels[3 * i + 2] = uint8_t(TIFFGetB(rgba[i]));
    }
    return true;
}

void drawRows(const Image &image, const PageLayout &l, uint32_t startRow, uint32_t rows, uint8_t *buffer) {
    std::memset(buffer, 0, size_t(l.drawBytesPerRow * rows));
    if (image.width == 0 || image.height == 0)
        return;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint64_t sy = uint64_t(startRow + y) * image.height / l.height;
        const uint8_t *src = &image.pixels[sy * image.width * image.channels];
        uint8_t *dst = buffer + uint64_t(y) * l.drawBytesPerRow;
        for (uint32_t x = 0; x < l.width; ++x) {
            const uint64_t sx = uint64_t(x) * image.width / l.width;
            const uint8_t *p = src + sx * image.channels;
            const uint8_t r = p[0], g = image.channels == 3 ? p[1] : p[0], b = image.channels == 3 ? p[2] : p[0];
            switch (l.format.model) {
            case kRGB:
                dst[4 * x] = r, dst[4 * x + 1] = g, dst[4 * x + 2] = b, dst[4 * x + 3] = 255;
                break;
            case kCMYK:
                dst[4 * x] = uint8_t(255 - r), dst[4 * x + 1] = uint8_t(255 - g), dst[4 * x + 2] = uint8_t(255 - b),
                dst[4 * x + 3] = 0;
                break;
            default:
                dst[x] = image.channels == 1 ? r : uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
                break;
            }
        }
    }
}

namespace {

bool WriteTiff(const std::string &path, const DocumentPage &p, const std::function<bool(uint8_t *)> &nextRow) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    const uint16_t spp = p.bitsPerPixel == 24 ? 3 : p.bitsPerPixel == 32 ? 4 : 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bitsPerPixel == 1 ? 1 : 8));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 spp == 3 ? PHOTOMETRIC_RGB : spp == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.bitsPerPixel == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (p.resolution) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(p.resolution));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(p.resolution));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<uint8_t> row(p.bytesPerRow);
    bool ok = true;
    for (uint32_t y = 0; y < p.height && ok; ++y)
        ok = nextRow(row.data()) && TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    // TIFFClose says nothing of the last strips and the directory it
    // writes: a flush first tells whether the file is whole.
    ok = ok && TIFFFlush(t) == 1;
    TIFFClose(t);
    return ok;
}

bool WritePng(const std::string &path, const DocumentPage &p, const std::function<bool(uint8_t *)> &nextRow) {
    if (p.bitsPerPixel == 32)
        return false; // PNG has no CMYK
    File f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<uint8_t> row(p.bytesPerRow);
    bool ok = true;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, p.width, p.height, p.bitsPerPixel == 1 ? 1 : 8,
                 p.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p.resolution)
        png_set_pHYs(png, info, png_uint_32(p.resolution / 0.0254 + 0.5), png_uint_32(p.resolution / 0.0254 + 0.5),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (uint32_t y = 0; y < p.height && ok; ++y) {
        ok = nextRow(row.data());
        if (ok)
            png_write_row(png, row.data());
    }
    if (ok)
        png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Close(f) && ok;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

bool WriteJpeg(const std::string &path, const DocumentPage &p, const std::function<bool(uint8_t *)> &nextRow) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return false;
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); };
    std::vector<uint8_t> row(p.bytesPerRow), expanded;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f.get());
    c.image_width = p.width;
    c.image_height = p.height;
    c.input_components = p.bitsPerPixel == 24 ? 3 : p.bitsPerPixel == 32 ? 4 : 1;
    c.in_color_space = p.bitsPerPixel == 24 ? JCS_RGB : p.bitsPerPixel == 32 ? JCS_CMYK : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (p.resolution) {
        c.density_unit = 1;
        c.X_density = c.Y_density = uint16_t(std::min<uint32_t>(p.resolution, 65535));
    }
    jpeg_start_compress(&c, TRUE);
    bool ok = true;
    if (p.bitsPerPixel == 1)
        expanded.resize(p.width);
    while (ok && c.next_scanline < c.image_height) {
        ok = nextRow(row.data());
        JSAMPROW r = row.data();
        if (ok && p.bitsPerPixel == 1) {
            // JPEG has no bits: one byte a pixel, white for 1.
            for (uint32_t x = 0; x < p.width; ++x)
                expanded[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            r = expanded.data();
        }
        if (ok)
            jpeg_write_scanlines(&c, &r, 1);
    }
    if (ok)
        jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return Close(f) && ok;
}

} // namespace

bool canWriteDocument(const std::string &uti) {
    return uti == ica::kUTTypeTIFF || uti == ica::kUTTypePNG || uti == ica::kUTTypeJPEG;
}

bool writeDocument(const std::string &path, const std::string &uti, const DocumentPage &page,
                   const std::function<bool(uint8_t *)> &nextRow) {
    if (page.width == 0 || page.height == 0 || page.bytesPerRow == 0)
        return false;
    if (uti == ica::kUTTypeTIFF)
        return WriteTiff(path, page, nextRow);
    if (uti == ica::kUTTypePNG)
        return WritePng(path, page, nextRow);
    if (uti == ica::kUTTypeJPEG)
        return WriteJpeg(path, page, nextRow);
    return false;
}

} // namespace foxglove
