#include "JpegPage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "CImageEffect.h"
#include "LLDLog.h"

namespace swlld {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    LLDLog("uncompress jpeg, JPEG code has signaled an error\n");
    longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

} // namespace

bool DecodeJpegPage(const uint8_t *data, size_t size, uint32_t components, uint32_t maxWidth, uint32_t maxHeight,
                    PageBuffer &image, JpegPageSize *out) {
    *out = JpegPageSize{};
    if (data == nullptr || size == 0)
        return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (components == 1)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else if (components == 3)
        cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    LLDLog("uncompress jpeg, output_width = %d, output_height = %d, output_components = %d\n",
           int(cinfo.output_width), int(cinfo.output_height), int(cinfo.output_components));
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    const uint32_t d = uint32_t(cinfo.output_components);
    if (w == 0 || h == 0 || w > maxWidth || h > maxHeight || d == 0 || d > 4) {
        LLDLog("uncompress jpeg, page %ux%ux%u refused\n", unsigned(w), unsigned(h), unsigned(d));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const uint64_t row = uint64_t(w) * d;
    const uint64_t need = row * h;
    if (need > CImageEffect::kMaxImageBytes || !image.Reserve(need)) {
        LLDLog("pRawDataBuf(%llu) == NULL\n", static_cast<unsigned long long>(need));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    uint8_t *rows = image.data();
    while (cinfo.output_scanline < h) {
        // Several rows a call: the decoder's own loop is cheaper than ours.
        JSAMPROW at[16];
        const uint32_t first = cinfo.output_scanline, n = std::min<uint32_t>(16, h - first);
        for (uint32_t i = 0; i < n; ++i)
            at[i] = rows + uint64_t(first + i) * row;
        if (jpeg_read_scanlines(&cinfo, at, n) == 0)
            break;
    }
    out->whole = cinfo.output_scanline >= h;
    // Rows the data did not reach are white.
    if (!out->whole)
        std::fill(rows + uint64_t(cinfo.output_scanline) * row, rows + need, uint8_t(0xFF));
    if (out->whole)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out->width = w;
    out->height = h;
    out->depth = d;
    LLDLog("nWidth = %d, nHeight = %d, nDepth = %d\n", int(w), int(h), int(d));
    return true;
}

} // namespace swlld
