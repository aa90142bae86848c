// The A3 data adjustment: the device's blocks, page by page, into the
// caller's pages. JPEG pages are decoded with libjpeg, then every page is
// turned, fitted to the window, edge-erased and colour-adjusted in place in
// one page buffer that lives for the job.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>

#include <jpeglib.h>

#include "CTScanner_A3.h"
#include "LLDLog.h"

namespace swlld {

using namespace a3;

namespace {

std::atomic<uint32_t> g_pageWaitMs{180000};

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

void CTScanner_A3::SetPageWaitMsForTest(uint32_t ms) { g_pageWaitMs = ms; }

bool CTScanner_A3::EnsureImageBuffer(uint64_t size) {
    if (size <= m_imageBufferSize && m_pImageBuffer)
        return true;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
    if (!bigger)
        return false;
    // The page may already lie in the old buffer: keep it.
    if (m_pImageBuffer && m_imageBufferSize > 0)
        std::memcpy(bigger.get(), m_pImageBuffer.get(), m_imageBufferSize);
    m_pImageBuffer = std::move(bigger);
    m_imageBufferSize = size;
    return true;
}

// Decodes a whole JPEG page into m_pImageBuffer, rows packed. False on a
// decoder error or without memory; a page cut short keeps the rows read.
bool CTScanner_A3::DecodeJpeg(const std::vector<uint8_t> &jpeg, uint32_t *width, uint32_t *height,
                              uint32_t *depth) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    // Volatile: read after a longjmp.
    volatile bool ok = false;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    LLDLog("uncompress jpeg, output_width = %d, output_height = %d, output_components = %d\n",
           int(cinfo.output_width), int(cinfo.output_height), int(cinfo.output_components));
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    uint32_t d = uint32_t(cinfo.output_components);
    if (d == 0)
        d = m_settings.BitsPerPixel / 8;
    // The page comes from the device: it can be no larger than the glass
    // or the feeder at the job's resolution (with a margin), whatever its
    // header claims.
    const uint64_t res = uint64_t(std::max(m_resolution, 75));
    if (w > res * 12 || h > res * 18 || d > 4) {
        LLDLog("uncompress jpeg, page %ux%ux%u refused\n", unsigned(w), unsigned(h), unsigned(d));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const uint64_t row = uint64_t(w) * d;
    const uint64_t need = row * h;
    if (need == 0 || need > CImageEffect::kMaxImageBytes || !EnsureImageBuffer(need)) {
        LLDLog("pRawDataBuf(%llu) == NULL\n", static_cast<unsigned long long>(need));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < h) {
        JSAMPROW rowp = m_pImageBuffer.get() + uint64_t(cinfo.output_scanline) * row;
        if (jpeg_read_scanlines(&cinfo, &rowp, 1) != 1)
            break;
    }
    if (cinfo.output_scanline < h) {
        LLDLog("uncompress jpeg :jpeg_abort_decompress\n");
        jpeg_abort_decompress(&cinfo);
    } else {
        LLDLog("uncompress jpeg :jpeg_finish_decompress\n");
        jpeg_finish_decompress(&cinfo);
    }
    LLDLog("uncompress jpeg :jpeg_destroy_decompress\n");
    jpeg_destroy_decompress(&cinfo);
    ok = true;
    *width = w;
    *height = h;
    *depth = d;
    LLDLog("nWidth = %d, nHeight = %d, nDepth = %d\n", int(w), int(h), int(d));
    return ok;
}

int CTScanner_A3::TurnValue(int side) const {
    const int o = m_param.DocumentOrientation;
    const int flip = m_param.PageFlipMode;
    int turn = 0;
    if (o >= 1 && o <= 4) {
        if (side == 1 || m_scanSrc == 0) {
            static const int t[4] = {270, 90, 0, 180};
            turn = t[o - 1];
        } else if (side == 3) {
            bool lr = flip == 1 || flip == 2, tb = flip == 3 || flip == 4;
            const int t[4] = {lr ? 90 : 270, lr ? 270 : 90, tb ? 0 : 180, tb ? 180 : 0};
            turn = t[o - 1];
        } else {
            static const int t[4] = {90, 270, 0, 180};
            turn = t[o - 1];
        }
    }
    static const int extra[4] = {0, 270, 180, 90};
    if (m_param.ImageRotateVal >= 1 && m_param.ImageRotateVal <= 3)
        turn = (turn + extra[m_param.ImageRotateVal]) % 360;
    return turn;
}

// Fits the page (in the image buffer, dataLen bytes of inWidth x inLength
// rows) to the caller's window, adjusts it and writes it to the output pool.
void CTScanner_A3::FitData(uint64_t dataLen, int side) {
    int inW = m_geo.inWidth, inL = m_geo.inLength, outW = m_geo.outWidth, outL = m_geo.outLength;
    LLDLog("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %d "
           "isDADFBackSide=%d\n",
           outW, outL, inW, inL, int(dataLen), side);
    if (!m_pImageBuffer) {
        LLDLog("FitData(): pData = NULL\n");
        m_link.StoreError(ERROR_NoEnoughMemory);
        return;
    }
    int bpp = m_colorMode == 0 ? (m_param.AutoSize == 2 ? 3 : 1) : m_geo.outBits / 8;
    if (bpp <= 0)
        bpp = 1;
    const int turn = TurnValue(side);
    if (turn != 0) {
        int r;
        const uint32_t depth = uint32_t(bpp * 8);
        if (turn == 90)
            r = m_effect.Rotate90(uint32_t(inL), uint32_t(inW), depth, m_pImageBuffer.get(), m_imageBufferSize);
        else if (turn == 180)
            r = m_effect.Rotate_180(uint32_t(inL), uint32_t(inW), depth, m_pImageBuffer.get(), m_imageBufferSize);
        else
            r = m_effect.Rotate270(uint32_t(inL), uint32_t(inW), depth, m_pImageBuffer.get(), m_imageBufferSize);
        if (r == ERROR_NULL_Point || r == ERROR_NoEnoughMemory) {
            LLDLog("FitData():imgRet == ERROR_NULL_Point\n");
            m_link.StoreError(ERROR_NoEnoughMemory);
            CancelScan();
            LLDLog("CTScanner_A3::FitData: mERROR_NoEnoughMemory and Abort Scan\n");
            return;
        }
        if (r == 0 && turn != 180) {
            std::swap(inW, inL);
            std::swap(outW, outL);
        }
    }
    const uint64_t inLine = uint64_t(inW) * bpp, outLine = uint64_t(outW) * bpp;
    if (uint64_t(outL) * outLine > m_imageBufferSize && !EnsureImageBuffer(uint64_t(outL) * outLine)) {
        LLDLog("FitData():pBuf == NULL\n");
        CancelScan();
        LLDLog("CTScanner_A3::FitData: mERROR_NoEnoughMemory and Abort Scan\n");
        m_link.StoreError(ERROR_NoEnoughMemory);
        return;
    }
    uint8_t *data = m_pImageBuffer.get();
    const uint64_t xoff = (m_scanSrc != 0 && inW > outW) ? uint64_t((inW - outW) / 2) * bpp : 0;
    const uint64_t copy = inLine >= xoff + outLine ? outLine : inLine - xoff;
    LLDLog("FitData(): n_iLineBytesOut = %d, LineBytesOut=%d, m_nBitsPerPixel = %d, nCopyBytes = %d\n",
           int(inLine), int(outLine), bpp * 8, int(copy));
    int lines = std::min(inL, outL);
    int written = 0;
    if (inLine < outLine) {
        // Lines grow: go backwards so that no input line is overwritten
        // before it is moved.
        int last = lines;
        while (last > 0 && uint64_t(last) * inLine > dataLen)
            --last;
        if (last < lines)
            LLDLog("FitData(): image data no enough:i = %d, nDataLen = %d\n", last, int(dataLen));
        for (int i = last - 1; i >= 0; --i) {
            std::memmove(data + uint64_t(i) * outLine, data + uint64_t(i) * inLine, copy);
            std::memset(data + uint64_t(i) * outLine + copy, 0xFF, outLine - copy);
        }
        written = last;
    } else {
        LLDLog("FitData(): n_outWidth <=  n_inWidth\n");
        for (int i = 0; i < lines; ++i) {
            if (uint64_t(i + 1) * inLine > dataLen) {
                LLDLog("FitData(): image data no enough:i = %d, nDataLen = %d\n", i, int(dataLen));
                break;
            }
            std::memmove(data + uint64_t(i) * outLine, data + uint64_t(i) * inLine + xoff, copy);
            if (copy < outLine)
                std::memset(data + uint64_t(i) * outLine + copy, 0xFF, outLine - copy);
            ++written;
        }
    }
    if (outL > written) {
        LLDLog("FitData(): Fit image data no enough:H = %d\n", outL - written);
        std::memset(data + uint64_t(written) * outLine, 0xFF, uint64_t(outL - written) * outLine);
    }

    LLDLog("FitData():ColorAdjustAll()\n");
    SrcImgInfo img{};
    img.bitsPerPixel = (m_colorMode == 4 || m_colorMode == 8 || (m_colorMode == 0 && m_param.AutoSize == 2)) ? 24 : 8;
    img.colorOrder = 0;
    img.alignTo32 = (m_colorMode == 0 && m_param.RowAlign32) ? 1 : 0;
    img.ImageWidth = uint32_t(outW);
    img.ImageHeight = uint32_t(outL);
    img.ImageLineBytes = uint32_t(outLine);
    img.iResolution = uint32_t(m_resolution);
    img.thresholdCopy = (m_colorMode == 0 && m_adjust.Threshold >= 0 && m_adjust.Threshold <= 255)
                            ? uint16_t(m_adjust.Threshold)
                            : 0xFFFF;
    LLDLog("FitData(): SrcImg.ImageWidth = %d, SrcImg.ImageHeight = %d, SrcImg.ImageLineBytes=%d\n",
           int(img.ImageWidth), int(img.ImageHeight), int(img.ImageLineBytes));

    if (m_param.EdgeEraseTop || m_param.EdgeEraseLeft || m_param.EdgeEraseBottom || m_param.EdgeEraseRight) {
        LLDLog("FitData(): EdgeEraseTop = %d, EdgeEraseLeft = %d, EdgeEraseBottom=%d, EdgeEraseRight=%d\n",
               m_param.EdgeEraseTop, m_param.EdgeEraseLeft, m_param.EdgeEraseBottom, m_param.EdgeEraseRight);
        auto px = [this](int v) { return int(double(v) * m_resolution / 25.4 / 100); };
        int top = px(m_param.EdgeEraseTop), left = px(m_param.EdgeEraseLeft);
        int bottom = px(m_param.EdgeEraseBottom), right = px(m_param.EdgeEraseRight);
        const int rv = m_param.ImageRotateVal;
        if (m_colorMode == 0 && m_param.scanSrc != 0 && (rv == 0 || rv > 3)) {
            if (outL > inL)
                bottom += outL - inL;
            if (outW > inW)
                right += outW - inW;
        }
        int t = top, l = left, b = bottom, r = right;
        if (rv == 1) { t = left; l = bottom; b = right; r = top; }
        else if (rv == 2) { t = bottom; l = right; b = top; r = left; }
        else if (rv == 3) { t = right; l = top; b = left; r = bottom; }
        m_effect.ImgEdgeErase(data, &img, l, r, t, b, 0, uint32_t(outL));
    }
    if (m_param.RemoveBackGround != 0) {
        const uint8_t mode = m_param.RemoveBackGround;
        const uint8_t *c = m_param.RemoveBGColor;
        uint32_t colour = uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16);
        if (mode == 2)
            m_effect.RemoveBackGround(&img, data, 0, colour, 0, 0);
        else if (mode == 3)
            m_effect.RemoveBackGround(&img, data, 0, 0, 0,
                                      uint8_t((c[0] ? 1 : 0) | (c[1] ? 2 : 0) | (c[2] ? 4 : 0)));
        else
            m_effect.RemoveBackGround(&img, data, 1, 0, 0, 0);
    }
    m_effect.ColorAdjustAll(uint32_t(m_colorMode), &img, data, m_adjust);

    uint8_t info[128] = {};
    info[1] = uint8_t(m_colorMode == 8 ? 4 : m_colorMode);
    info[2] = m_colorMode == 0 ? 1 : img.bitsPerPixel;
    PutLE16(info + 18, uint16_t(m_resolution));
    PutLE32(info + 20, img.ImageLineBytes);
    PutLE32(info + 24, img.ImageWidth);
    PutLE32(info + 28, img.ImageHeight);
    info[38] = m_duplexSeen ? 1 : 0;
    info[39] = m_scanSrc != 0 ? 2 : 1;
    LLDLog("%s: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n",
           m_scanSrc != 0 ? "FitData(AutoSrc) with ADF" : "FitData(AutoSrc) with FB", info[39], m_scanSrc);
    m_DataPoolToTwain.SetImageInfo(info);
    uint64_t total = uint64_t(img.ImageHeight) * img.ImageLineBytes;
    uint64_t done = 0;
    while (done < total) {
        uint32_t n = uint32_t(std::min<uint64_t>(total - done, 1u << 30));
        uint32_t put = m_DataPoolToTwain.Put(data + done, n);
        if (put == 0)
            break;
        done += put;
    }
    LLDLog("FitData(): End\n");
}

void CTScanner_A3::DataAdj() {
    std::vector<uint8_t> block;
    try {
        block.resize(std::max<size_t>(size_t(m_geo.lineBytesIn) * 64, 65536));
    } catch (...) {
        m_link.StoreError(ERROR_NoEnoughMemory);
        LLDLog("CTScanner_A3::DataAdj  State_Stop\n");
        CancelScan();
        LLDLog("CTScanner_A3::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n");
        return;
    }
    LLDLog("CTScanner_A3::DataAdj BEGIN\n");
    int jobType = -1;
    bool newPage = true;
    int side = 0;
    std::vector<uint8_t> jpeg;          // the page's JPEG bytes
    uint64_t rawBytes = 0;              // raw page bytes gathered in the image buffer
    uint32_t rawWidth = 0, rawDepth = 0, rawHeight = 0;
    const bool sizeFromData = m_param.MixedSize || (m_param.SummoFlag && m_rotateFlag);
    uint32_t pageStart = GetTickMs();
    bool fatal = false;

    for (;;) {
        // Wait for a block.
        if (m_state == 4 || m_state == 5)
            break;
        int w;
        bool pageEnd = false, gotBlock = false;
        for (;;) {
            if (m_link.LastError() != 0)
                goto stop;
            // A manual duplex job waits for the user to turn the stack:
            // the time limit would drop its back sides.
            if (m_ReadPages == 1 && !m_geo.manualDuplex && m_duplexWaitStatus == 0 &&
                TickElapsed(pageStart, GetTickMs()) >= g_pageWaitMs) {
                LLDLog("CTScanner_A3::DataAdj: WaitForFreeLen 3 minutes TIMEOUT");
                goto end;
            }
            const uint64_t seen = m_DataPoolFormMFP.Generation();
            w = m_DataPoolFormMFP.WaitForDateLen(36);
            if (int e = m_link.LastError()) {
                if (e == ScanDrv_STATUS_UNCONNECT)
                    LLDLog("CTScanner_A3::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n");
                else
                    LLDLog("CTScanner_A3::DataAdj:  fail!(error=%d).\n", e);
                goto end;
            }
            if (w == 0) {
                gotBlock = true;
                break;
            }
            if (w == ERROR_IMAGE_INFO) {
                LLDLog("CTScanner_A3::DataAdj: send image info.\n");
                uint8_t info[128];
                if (m_DataPoolFormMFP.GetImageInfo(info) == 0) {
                    if (info[38])
                        side = 3;
                    else if (info[39] == 1)
                        side = 1;
                    else if (info[39] == 2)
                        side = 2;
                }
            } else if (w == kPoolStillWriting || w == kPoolNothingYet) {
                // Until the scan thread adds to the pool (at most 10 ms).
                m_DataPoolFormMFP.WaitForChange(seen, 10);
            } else if (w == ERROR_MisPick) {
                LLDLog("CTScanner_A3::DataAdj: ERROR EOF!! No pool's data  .\n");
                goto end;
            } else if (w == ERROR_SCAN_FINISHED) {
                LLDLog("CTScanner_A3::DataAdj:  scan finished.\n");
                goto end;
            } else if (w == ERROR_DataShort) {
                LLDLog("CTScanner_A3::DataAdj: ERROR EOF!! AP require mora data than pool's data size .\n");
                uint32_t got = 0;
                pageEnd = m_DataPoolFormMFP.Get(block.data(), 0, &got) == ERROR_PAGE_END;
                break;
            }
            if (m_state == 4 || m_state == 5)
                goto stop;
        }

        if (gotBlock) {
            if (newPage) {
                LLDLog("CTScanner_A3::DataAdj: m_DataPoolToTwain.ResetPool()\n");
                m_DataPoolToTwain.ResetPool();
                ++m_PageNum;
                newPage = false;
                jpeg.clear();
                rawBytes = rawWidth = rawDepth = rawHeight = 0;
            }
            uint8_t rec[36];
            uint32_t got = 0;
            int g = m_DataPoolFormMFP.Get(rec, 36, &got);
            uint32_t size = got == 36 ? GetLE32(rec + 28) : 0;
            if (size > kMaxBlockBytes) {
                LLDLog("CTScanner_A3::DataAdj: block of %u bytes refused\n", size);
                m_link.StoreError(ERROR_BadReply);
                goto end;
            }
            if (size > block.size()) {
                try {
                    block.resize(size);
                } catch (...) {
                    m_link.StoreError(ERROR_NoEnoughMemory);
                    LLDLog("CTScanner_A3::DataAdj  State_Stop 2\n");
                    CancelScan();
                    LLDLog("CTScanner_A3::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n");
                    goto end;
                }
            }
            uint32_t n = 0;
            if (size != 0) {
                if (jobType == -1)
                    jobType = int(GetLE32(rec));
                // The scan thread may still be writing the block: read on
                // until it is whole, the page ends or the job stops.
                while (g != ERROR_PAGE_END) {
                    const uint64_t seen = m_DataPoolFormMFP.Generation();
                    uint32_t part = 0;
                    g = m_DataPoolFormMFP.Get(block.data() + n, int32_t(size - n), &part);
                    n += part;
                    if (n >= size || g != 0)
                        break;
                    if (part == 0) {
                        if (m_state == 4 || m_state == 5 || m_link.LastError() != 0 ||
                            m_DataPoolFormMFP.ScanEnded())
                            break;
                        m_DataPoolFormMFP.WaitForChange(seen, 200);
                    }
                }
            } else if (sizeFromData && GetLE32(rec + 4) != 0) {
                rawHeight = GetLE32(rec + 4);
            }
            pageEnd = g == ERROR_PAGE_END;
            if (n > 0) {
                if (jobType == 14) {
                    jpeg.insert(jpeg.end(), block.begin(), block.begin() + n);
                } else {
                    // Raw lines go straight into the page buffer.
                    if (rawWidth == 0) {
                        rawWidth = GetLE32(rec + 8);
                        rawDepth = uint32_t(BytesPerPixelOfDataType(uint8_t(GetLE32(rec))));
                    }
                    rawHeight += GetLE32(rec + 4);
                    if (!EnsureImageBuffer(std::max<uint64_t>(rawBytes + n, m_geo.inputSize))) {
                        LLDLog("pRawData == NULL\n");
                        m_link.StoreError(ERROR_NoEnoughMemory);
                        CancelScan();
                        goto end;
                    }
                    std::memcpy(m_pImageBuffer.get() + rawBytes, block.data(), n);
                    rawBytes += n;
                }
            }
        }
        if (!pageEnd)
            continue;

        // The page is complete: decode or take it, fit it, hand it over.
        if (newPage) {
            // A page end without any block: nothing was begun.
            pageStart = GetTickMs();
            continue;
        }
        if (jobType == 14) {
            LLDLog("CTScanner_A3::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
            m_DataPoolToTwain.SetDataType(0);
            uint32_t w2 = 0, h2 = 0, d2 = 0;
            if (jpeg.empty() || !DecodeJpeg(jpeg, &w2, &h2, &d2)) {
                LLDLog("CTScanner_A3::DataAdj:pRawData is :NULL\n");
                if (m_link.LastError() == 0)
                    m_link.StoreError(jpeg.empty() ? ERROR_JpegOpen : ERROR_NoEnoughMemory);
                else
                    LLDLog("CTScanner_A3::DataAdj: m_nLastError=%d\n", m_link.LastError());
                LLDLog("CTScanner_A3::DataAdj: Abort Scan\n");
                m_DataPoolToTwain.EndData();
                fatal = true;
                goto end;
            }
            if (sizeFromData) {
                m_geo.outWidth = int(w2);
                m_geo.outLength = int(h2);
                m_geo.lineBytesOut = int(w2 * d2);
            }
            m_geo.inWidth = int(w2);
            m_geo.inLength = int(h2);
            FitData(uint64_t(w2) * h2 * d2, side);
        } else if (rawBytes > 0 && rawWidth > 0 && rawDepth > 0) {
            uint32_t lines = uint32_t(rawBytes / (uint64_t(rawWidth) * rawDepth));
            if (sizeFromData) {
                m_geo.outWidth = int(rawWidth);
                m_geo.outLength = int(lines);
                m_geo.lineBytesOut = int(rawWidth * rawDepth);
            }
            m_geo.inWidth = int(rawWidth);
            m_geo.inLength = int(lines);
            FitData(rawBytes, side);
        }
        // A raw page without lines ends empty.
        m_DataPoolToTwain.EndData();
        newPage = true;
        jpeg.clear();
        pageStart = GetTickMs();
    }

stop:
    if (m_link.LastError() == 0)
        m_link.StoreError(m_cancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
end:
    (void)fatal;
    m_DataPoolToTwain.EndJob();
    m_pImageBuffer.reset();
    m_imageBufferSize = 0;
    LLDLog("CTScanner_A3::DataAdj END\n");
}

} // namespace swlld
