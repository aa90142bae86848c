// JPEG files through libjpeg: an error manager whose exit returns to the
// caller, so bad data ends the call with -1 instead of ending the process.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanLog.h"

namespace scannermanager {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr info) {
    auto *err = reinterpret_cast<ErrorManager *>(info->err);
    std::longjmp(err->jump, 1);
}

void Quiet(j_common_ptr) {}

constexpr int kBatchRows = 15;

// Decodes with both files open; false on a libjpeg error.
bool Decode(FILE *in, FILE *out) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = Quiet;
    std::vector<uint8_t> batch;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_components) * cinfo.output_width;
    batch.assign(rowBytes * kBatchRows, 0xFF);
    int filled = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = batch.data() + size_t(filled) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
        ++filled;
        if (filled == kBatchRows || cinfo.output_scanline == cinfo.output_height) {
            std::fwrite(batch.data(), 1, size_t(filled) * rowBytes, out);
            std::fill(batch.begin(), batch.end(), 0xFF);
            filled = 0;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool Encode(FILE *out, const ImageBuffer *image, int quality) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = Quiet;
    std::vector<uint8_t> expanded;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(image->width);
    cinfo.image_height = JDIMENSION(image->height);
    const bool colour = image->bitsPerPixel == 24;
    cinfo.input_components = colour ? 3 : 1;
    cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = UINT16(image->resolution);
    jpeg_start_compress(&cinfo, TRUE);
    if (image->bitsPerPixel == 1)
        expanded.resize(size_t(image->width));
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t *src = image->data + size_t(cinfo.next_scanline) * size_t(image->bytesPerRow);
        JSAMPROW row = const_cast<JSAMPROW>(src);
        if (image->bitsPerPixel == 1) {
            for (int x = 0; x < image->width; ++x)
                expanded[size_t(x)] = (src[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            row = expanded.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

int imageFormat_jpeg_decode_file(const char *jpegPath, const char *rawPath) {
    FILE *in = jpegPath ? std::fopen(jpegPath, "rb") : nullptr;
    FILE *out = rawPath ? std::fopen(rawPath, "wb+") : nullptr;
    int result = 0;
    if (in == nullptr) {
        smLog("imageFormat_jpeg_decode_file error: can not open jpg file");
        result = -1;
    } else if (out == nullptr) {
        smLog("imageFormat_jpeg_decode_file error: can not open raw file");
        result = -1;
    } else if (!Decode(in, out)) {
        result = -1;
    }
    if (in)
        std::fclose(in);
    if (out)
        std::fclose(out);
    return result;
}

int imageFormat_jpeg_encode_file(const char *path, const ImageBuffer *image, int quality) {
    if (image == nullptr || image->data == nullptr || image->width <= 0 || image->height <= 0 ||
        image->width > 65500 || image->height > 65500)
        return -1;
    const int64_t used = image->bitsPerPixel == 1 ? (image->width + 7) / 8
                         : image->bitsPerPixel == 24 ? int64_t(image->width) * 3 : image->width;
    if (image->bytesPerRow < used || int64_t(image->bytesPerRow) * (image->height - 1) + used > image->length)
        return -1;
    FILE *out = path ? std::fopen(path, "wb") : nullptr;
    if (out == nullptr) {
        smLog("create file fail!");
        return -1;
    }
    const bool ok = Encode(out, image, quality);
    // The close too: on some volumes the last bytes fail only there.
    const bool closed = std::fclose(out) == 0;
    return ok && closed ? 0 : -1;
}

} // namespace scannermanager
