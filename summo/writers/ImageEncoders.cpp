#include "summo/writers/ImageEncoders.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace summo {

bool imageFitsBuffer(const ImageBuffer &im) {
    if (im.data == nullptr || im.width <= 0 || im.height <= 0 || im.bytesPerRow <= 0)
        return false;
    const int64_t rowBytes = im.bitsPerPixel == 1    ? (int64_t(im.width) + 7) / 8
                             : im.bitsPerPixel == 8 ? int64_t(im.width)
                                                    : int64_t(im.width) * 3;
    if (rowBytes > im.bytesPerRow)
        return false;
    return int64_t(im.bytesPerRow) * (im.height - 1) + rowBytes <= im.length;
}

namespace {

struct PngState {
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngState() {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file)
            std::fclose(file);
    }
};

// libpng reports errors by longjmp; nothing with a destructor may live
// between setjmp and the calls that can jump.
bool WritePng(PngState &s, const ImageBuffer &im) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, s.file);
    // Scanned pages are large: a fast zlib level keeps saving close to the
    // time the page takes to scan.
    png_set_compression_level(s.png, 3);
    const int colorType = im.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    const int depth = im.bitsPerPixel == 1 ? 1 : 8;
    png_set_IHDR(s.png, s.info, png_uint_32(im.width), png_uint_32(im.height), depth, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (im.resolution > 0) {
        const png_uint_32 ppm = png_uint_32(im.resolution / 0.0254 + 0.5);
        png_set_pHYs(s.png, s.info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(s.png, s.info);
    for (int y = 0; y < im.height; ++y)
        png_write_row(s.png, im.data + int64_t(y) * im.bytesPerRow);
    png_write_end(s.png, s.info);
    return true;
}

} // namespace

int writePngFile(const std::string &path, const ImageBuffer &im) {
    if (!imageFitsBuffer(im))
        return -1;
    PngState s;
    s.file = std::fopen(path.c_str(), "wb");
    if (s.file == nullptr)
        return -1;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr)
        return -1;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr || !WritePng(s, im))
        return -1;
    std::FILE *f = s.file;
    s.file = nullptr;
    return std::fclose(f) == 0 ? 0 : -1;
}

namespace {
// Non-zero: handled here, not passed on to the process-wide handlers.
int QuietTiff(TIFF *, void *, const char *, const char *, va_list) { return 1; }
} // namespace

TiffDocument::~TiffDocument() {
    if (m_tiff)
        TIFFClose(m_tiff);
}

int TiffDocument::open(const std::string &path) {
    if (m_tiff)
        return -1;
    // Quiet: libtiff's default handlers print to stderr; the result says it.
    // The handlers belong to this document only; the process-wide ones stay.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return -1;
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietTiff, nullptr);
    m_tiff = TIFFOpenExt(path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    m_failed = false;
    return m_tiff ? 0 : -1;
}

int TiffDocument::addPage(const ImageBuffer &im) {
    if (m_tiff == nullptr || !imageFitsBuffer(im)) {
        m_failed = true;
        return -1;
    }
    const int samples = im.bitsPerPixel == 24 ? 3 : 1;
    const int bits = im.bitsPerPixel == 1 ? 1 : 8;
    const uint32_t rowBytes = im.bitsPerPixel == 1 ? uint32_t(im.width + 7) / 8 : uint32_t(im.width) * samples;
    TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
    TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
    TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(m_tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(m_tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Strips of about 256 KiB.
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, (256u << 10) / std::max<uint32_t>(rowBytes, 1));
    TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (im.resolution > 0) {
        TIFFSetField(m_tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(m_tiff, TIFFTAG_XRESOLUTION, float(im.resolution));
        TIFFSetField(m_tiff, TIFFTAG_YRESOLUTION, float(im.resolution));
    }
    // Whole strips at once; the rows of a strip are packed when the buffer
    // has wider rows than the file.
    std::vector<uint8_t> packed;
    for (uint32_t strip = 0, y = 0; y < uint32_t(im.height); ++strip) {
        const uint32_t n = std::min<uint32_t>(rowsPerStrip, uint32_t(im.height) - y);
        const uint8_t *src = im.data + int64_t(y) * im.bytesPerRow;
        if (uint32_t(im.bytesPerRow) != rowBytes) {
            packed.resize(size_t(n) * rowBytes);
            for (uint32_t r = 0; r < n; ++r)
                std::copy_n(src + int64_t(r) * im.bytesPerRow, rowBytes, packed.data() + size_t(r) * rowBytes);
            src = packed.data();
        }
        if (TIFFWriteEncodedStrip(m_tiff, strip, const_cast<uint8_t *>(src), tmsize_t(n) * rowBytes) < 0) {
            m_failed = true;
            return -1;
        }
        y += n;
    }
    if (!TIFFWriteDirectory(m_tiff)) {
        m_failed = true;
        return -1;
    }
    return 0;
}

int TiffDocument::close() {
    if (m_tiff == nullptr)
        return -1;
    // TIFFClose flushes; a failing flush shows as a write error of the file.
    const int flushed = TIFFFlush(m_tiff);
    TIFFClose(m_tiff);
    m_tiff = nullptr;
    return (flushed == 1 && !m_failed) ? 0 : -1;
}

} // namespace summo
