// The A3 data adjustment: the device's blocks, page by page, into the
// caller's pages. Two stages run side by side: DataAdj gathers each page
// from the input pool and decodes it (JPEG) into the image buffer, while
// AdjustPages turns and fits the page before it into a page slot of the
// pipeline, edge-erases and colour-adjusts it there and hands it to the
// caller. So page n+1 is decoded while page n is adjusted and read.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>

#include "CTScanner_A3.h"
#include "JpegPage.h"
#include "PageFit.h"
#include "LLDLog.h"

namespace swlld {

using namespace a3;

// Decodes a whole JPEG page into the image buffer, rows packed, with the
// bytes a pixel of the job's pages (a colour page of a gray job becomes
// gray). False on a decoder error or without memory; a page cut short
// keeps the rows read.
bool CTScanner_A3::DecodeJpeg(const std::vector<uint8_t> &jpeg, uint32_t *width, uint32_t *height,
                              uint32_t *depth) {
    // The page comes from the device: it can be no larger than the glass
    // or the feeder at the job's resolution (with a margin), whatever its
    // header claims.
    const uint32_t res = uint32_t(std::max(m_resolution, 75));
    uint32_t want = m_colorMode == 0 ? (m_param.AutoSize == 2 ? 3 : 1) : uint32_t(m_geo.outBits / 8);
    if (want != 1 && want != 3)
        want = 0;
    JpegPageSize size;
    if (!DecodeJpegPage(jpeg.data(), jpeg.size(), want, res * 12, res * 18, m_image, &size))
        return false;
    LLDLog(size.whole ? "uncompress jpeg :jpeg_finish_decompress\n" : "uncompress jpeg :jpeg_abort_decompress\n");
    *width = size.width;
    *height = size.height;
    *depth = size.depth;
    return true;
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

// Fits the page in the image buffer to the caller's window into a page
// slot (turning it on the way), adjusts it there and hands it to the reader. False when the page
// could not be made (an error is stored then).
bool CTScanner_A3::FitPage(const DecodedPage &page, PageHandOff &stage) {
    int inW = int(page.width), inL = int(page.height), outW = page.outWidth, outL = page.outLength;
    const uint64_t dataLen = page.bytes;
    LLDLog("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %d "
           "isDADFBackSide=%d\n",
           outW, outL, inW, inL, int(dataLen), page.side);
    if (m_image.data() == nullptr || inW <= 0 || inL <= 0 || outW <= 0 || outL <= 0) {
        LLDLog("FitData(): pData = NULL\n");
        stage.ImageFree();
        m_link.StoreError(ERROR_NoEnoughMemory);
        return false;
    }
    int bpp = m_colorMode == 0 ? (m_param.AutoSize == 2 ? 3 : 1) : m_geo.outBits / 8;
    if (bpp <= 0)
        bpp = 1;
    const int turn = TurnValue(page.side);
    const uint64_t outBytes = uint64_t(outL) * outW * bpp;
    // A turned page is turned from the image buffer straight into its slot
    // and fitted there; an upright one is fitted from the image buffer.
    const uint64_t turnedBytes = turn != 0 ? uint64_t(inL) * inW * bpp : 0;
    int slot = -1;
    uint8_t *out = m_pages.Acquire(std::max(outBytes, turnedBytes), &slot);
    if (out == nullptr) {
        LLDLog("FitData():pBuf == NULL\n");
        stage.ImageFree();
        return false;
    }
    const uint8_t *in = m_image.data();
    if (turn != 0) {
        const uint32_t depth = uint32_t(bpp * 8);
        const int r = m_effect.RotateInto(uint32_t(turn), uint32_t(inL), uint32_t(inW), depth, m_image.data(),
                                          m_image.capacity(), out, std::max(outBytes, turnedBytes));
        if (r == ERROR_NULL_Point) {
            LLDLog("FitData():imgRet == ERROR_NULL_Point\n");
            stage.ImageFree();
            m_pages.Abandon(slot);
            m_link.StoreError(ERROR_NoEnoughMemory);
            LLDLog("CTScanner_A3::FitData: mERROR_NoEnoughMemory and Abort Scan\n");
            return false;
        }
        // A page that cannot be turned goes on upright.
        if (r == 0) {
            in = out;
            if (turn != 180) {
                std::swap(inW, inL);
                std::swap(outW, outL);
            }
        }
    }
    const uint64_t inLine = uint64_t(inW) * bpp, outLine = uint64_t(outW) * bpp;
    if (in == out) // the image buffer is free already
        stage.ImageFree();

    // Line fitting into the slot: a feeder page wider than the window gives
    // its middle, any other its left part; missing columns and lines are white.
    const uint64_t xoff = (m_scanSrc != 0 && inW > outW) ? uint64_t((inW - outW) / 2) * bpp : 0;
    const uint64_t copy = inLine >= xoff + outLine ? outLine : inLine - xoff;
    LLDLog("FitData(): n_iLineBytesOut = %d, LineBytesOut=%d, m_nBitsPerPixel = %d, nCopyBytes = %d\n",
           int(inLine), int(outLine), bpp * 8, int(copy));
    int lines = std::min(inL, outL);
    if (uint64_t(lines) * inLine > dataLen) {
        lines = int(dataLen / inLine);
        LLDLog("FitData(): image data no enough:i = %d, nDataLen = %d\n", lines, int(dataLen));
    }
    FitRows(in, inLine, xoff, out, outLine, copy, lines);
    if (outL > lines) {
        LLDLog("FitData(): Fit image data no enough:H = %d\n", outL - lines);
        std::memset(out + uint64_t(lines) * outLine, 0xFF, uint64_t(outL - lines) * outLine);
    }
    if (in != out) // the page is out of the image buffer: the next one may be decoded
        stage.ImageFree();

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
        m_effect.ImgEdgeErase(out, &img, l, r, t, b, 0, uint32_t(outL));
    }
    if (m_param.RemoveBackGround != 0) {
        const uint8_t mode = m_param.RemoveBackGround;
        const uint8_t *c = m_param.RemoveBGColor;
        uint32_t colour = uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16);
        if (mode == 2)
            m_effect.RemoveBackGround(&img, out, 0, colour, 0, 0);
        else if (mode == 3)
            m_effect.RemoveBackGround(&img, out, 0, 0, 0,
                                      uint8_t((c[0] ? 1 : 0) | (c[1] ? 2 : 0) | (c[2] ? 4 : 0)));
        else
            m_effect.RemoveBackGround(&img, out, 1, 0, 0, 0);
    }
    m_effect.ColorAdjustAll(uint32_t(m_colorMode), &img, out, m_adjust);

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
    const uint64_t total = uint64_t(img.ImageHeight) * img.ImageLineBytes;
    m_pages.Publish(slot, info, total);
    LLDLog("FitData(): End\n");
    return true;
}

// The adjusting stage: every page the decoding stage hands over, until it
// says no page follows; then the pipeline's job ends. Pages finished before
// an error are still handed on (the reader gets them before the error);
// after a cancel none is.
void CTScanner_A3::AdjustPages(PageHandOff &stage) {
    DecodedPage page;
    while (stage.Take(&page)) {
        if (m_link.LastError() == ERROR_Abortscanjob) {
            stage.ImageFree();
            continue;
        }
        if (!FitPage(page, stage)) {
            // The device stops feeding the stack: the job has failed.
            m_link.StoreError(ERROR_NoEnoughMemory);
            StopDevice();
        }
    }
    m_pages.EndJob();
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
        m_pages.EndJob();
        return;
    }
    LLDLog("CTScanner_A3::DataAdj BEGIN\n");
    PageHandOff stage(m_link.Status());
    std::thread adjuster;
    try {
        adjuster = std::thread([this, &stage] { AdjustPages(stage); });
    } catch (...) {
        m_link.StoreError(ERROR_NoEnoughMemory);
        CancelScan();
        m_pages.EndJob();
        return;
    }
    int jobType = -1;
    bool newPage = true;
    int side = 0;
    std::vector<uint8_t> jpeg;          // the page's JPEG bytes
    uint64_t rawBytes = 0;              // raw page bytes gathered in the image buffer
    uint32_t rawWidth = 0, rawDepth = 0, rawHeight = 0;
    bool imageHeld = false;             // this stage owns the image buffer
    bool pageJpeg = false;              // the device said the page is JPEG
    const bool sizeFromData = m_param.MixedSize || (m_param.SummoFlag && m_rotateFlag);
    uint32_t pageStart = GetTickMs();
    const uint32_t pageWaitMs = m_config.pageWaitMs;

    // A failed page: its error is stored, the device stops feeding pages.
    auto fail = [this](int status) {
        m_link.StoreError(status);
        StopDevice();
    };
    // After a cancel or a close nothing more is done. After any other error
    // the pages the device ended before it are still made; a page it never
    // ended is not.
    auto mustStop = [this] {
        const int e = m_link.LastError();
        if (m_state == 5 || e == ERROR_Abortscanjob)
            return true;
        return e != 0 && !m_DataPoolFormMFP.ReadPageFinished();
    };

    for (;;) {
        int w;
        bool pageEnd = false, gotBlock = false;
        for (;;) {
            if (mustStop())
                goto stop;
            // A manual duplex job waits for the user to turn the stack:
            // the time limit would drop its back sides.
            if (m_pages.PagesRead() == 1 && !m_geo.manualDuplex && m_duplexWaitStatus == 0 &&
                TickElapsed(pageStart, GetTickMs()) >= pageWaitMs) {
                LLDLog("CTScanner_A3::DataAdj: WaitForFreeLen 3 minutes TIMEOUT");
                goto end;
            }
            const uint64_t seen = m_DataPoolFormMFP.Generation();
            w = m_DataPoolFormMFP.WaitForDateLen(36);
            if (mustStop()) {
                int e = m_link.LastError();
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
                    pageJpeg = info[0] == 1;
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
                // A feeder job that ended without any page: the feeder
                // picked no paper.
                m_link.StoreError(m_cancel ? ERROR_Abortscanjob : ERROR_MisPick);
                goto end;
            } else if (w == ERROR_SCAN_FINISHED) {
                LLDLog("CTScanner_A3::DataAdj:  scan finished.\n");
                goto end;
            } else if (w == ERROR_DataShort) {
                LLDLog("CTScanner_A3::DataAdj: ERROR EOF!! AP require mora data than pool's data size .\n");
                uint32_t got = 0;
                const int g = m_DataPoolFormMFP.Get(block.data(), 0, &got);
                if (g == ERROR_SCAN_FINISHED) {
                    // Nothing to wait for: the device ended the job before
                    // any page, which the reader must hear of.
                    LLDLog("CTScanner_A3::DataAdj: the job ended without a page\n");
                    m_link.StoreError(m_cancel ? ERROR_Abortscanjob : ERROR_MisPick);
                    goto end;
                }
                pageEnd = g == ERROR_PAGE_END;
                break;
            }
        }

        uint8_t rec[36] = {};
        int g = 0;
        if (gotBlock) {
            if (newPage) {
                ++m_PageNum;
                newPage = false;
                jpeg.clear();
                rawBytes = rawWidth = rawDepth = rawHeight = 0;
            }
            uint32_t got = 0;
            g = m_DataPoolFormMFP.Get(rec, 36, &got);
            if (got == 0 && g == ERROR_PAGE_END) {
                // A page the device started and ended without data.
                pageEnd = true;
                gotBlock = false;
            } else if (got != 36) {
                // The record stream is whole or the job has failed.
                LLDLog("CTScanner_A3::DataAdj: block record cut short (%u bytes)\n", got);
                fail(ERROR_DataShort);
                goto end;
            }
        }
        if (gotBlock) {
            uint32_t size = GetLE32(rec + 28);
            if (size > kMaxBlockBytes) {
                LLDLog("CTScanner_A3::DataAdj: block of %u bytes refused\n", size);
                fail(ERROR_BadReply);
                goto end;
            }
            if (size > block.size()) {
                try {
                    block.resize(size);
                } catch (...) {
                    LLDLog("CTScanner_A3::DataAdj  State_Stop 2\n");
                    fail(ERROR_NoEnoughMemory);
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
                if (g != ERROR_PAGE_END)
                    g = m_DataPoolFormMFP.GetWhole(block.data(), size, &n, mustStop);
                if (n < size) {
                    if (m_link.LastError() != 0 || m_state == 5)
                        goto stop;
                    LLDLog("CTScanner_A3::DataAdj: block cut short (%u of %u bytes)\n", n, size);
                    fail(ERROR_DataShort);
                    goto end;
                }
            } else if (sizeFromData && GetLE32(rec + 4) != 0) {
                rawHeight = GetLE32(rec + 4);
            }
            pageEnd = g == ERROR_PAGE_END;
            if (n > 0) {
                if (jobType == 14) {
                    jpeg.insert(jpeg.end(), block.begin(), block.begin() + n);
                } else {
                    // Raw lines go straight into the image buffer, once the
                    // adjusting stage has taken the page before out of it.
                    if (!imageHeld) {
                        if (!stage.WaitImageFree())
                            goto stop;
                        imageHeld = true;
                    }
                    const uint32_t width = GetLE32(rec + 8), lines = GetLE32(rec + 4);
                    const uint32_t depth = uint32_t(BytesPerPixelOfDataType(uint8_t(GetLE32(rec))));
                    const uint32_t padded = std::max(GetLE32(rec + 20), width);
                    if (rawWidth == 0) {
                        rawWidth = width;
                        rawDepth = depth;
                    }
                    // Rows the device padded are taken without the padding.
                    const uint64_t row = uint64_t(rawWidth) * rawDepth;
                    const uint64_t paddedRow = uint64_t(padded) * rawDepth;
                    const bool strip = padded > width && width == rawWidth && depth == rawDepth &&
                                       uint64_t(lines) * paddedRow == n;
                    const uint64_t add = strip ? uint64_t(lines) * row : n;
                    if (!m_image.Reserve(std::max<uint64_t>(rawBytes + add, m_geo.inputSize), true)) {
                        LLDLog("pRawData == NULL\n");
                        fail(ERROR_NoEnoughMemory);
                        goto end;
                    }
                    uint8_t *dst = m_image.data() + rawBytes;
                    if (strip) {
                        for (uint32_t y = 0; y < lines; ++y)
                            std::memcpy(dst + y * row, block.data() + y * paddedRow, row);
                    } else {
                        std::memcpy(dst, block.data(), n);
                    }
                    rawBytes += add;
                    rawHeight += lines;
                }
            }
        }
        if (!pageEnd)
            continue;

        // The page is complete: decode it or take it, and hand it to the
        // adjusting stage. A page of a job that failed meanwhile is not.
        // The page is whole: only a cancel or a close drops it now.
        if (m_state == 5 || m_link.LastError() == ERROR_Abortscanjob)
            goto stop;
        if ((jobType == 14 || (jobType == -1 && pageJpeg)) && jpeg.empty()) {
            // A JPEG page without any data: there is no picture to open.
            LLDLog("open jpeg file fail\n");
            LLDLog("CTScanner_A3::DataAdj:pRawData is :NULL\n");
            fail(ERROR_JpegOpen);
            goto end;
        }
        if (newPage) {
            // A raw page end without any block: nothing was begun.
            pageStart = GetTickMs();
            pageJpeg = false;
            continue;
        }
        {
            DecodedPage page;
            page.side = side;
            page.outWidth = m_geo.outWidth;
            page.outLength = m_geo.outLength;
            bool have = false;
            if (jobType == 14) {
                if (!stage.WaitImageFree())
                    goto stop;
                imageHeld = true;
                uint32_t w2 = 0, h2 = 0, d2 = 0;
                if (!DecodeJpeg(jpeg, &w2, &h2, &d2)) {
                    LLDLog("CTScanner_A3::DataAdj:pRawData is :NULL\n");
                    LLDLog("CTScanner_A3::DataAdj: Abort Scan\n");
                    fail(ERROR_NoEnoughMemory);
                    goto end;
                }
                page.width = w2;
                page.height = h2;
                page.depth = d2;
                page.bytes = uint64_t(w2) * h2 * d2;
                have = true;
            } else if (rawBytes > 0 && rawWidth > 0 && rawDepth > 0) {
                page.width = rawWidth;
                page.height = uint32_t(rawBytes / (uint64_t(rawWidth) * rawDepth));
                page.depth = rawDepth;
                page.bytes = rawBytes;
                have = true;
            }
            if (have) {
                if (sizeFromData) {
                    page.outWidth = int(page.width);
                    page.outLength = int(page.height);
                    m_geo.lineBytesOut = int(page.width * page.depth);
                }
                stage.Hand(page);
                imageHeld = false;
            }
            // A raw page without lines ends empty: nothing to hand on.
        }
        newPage = true;
        pageJpeg = false;
        jpeg.clear();
        pageStart = GetTickMs();
    }

stop:
    if (m_link.LastError() == 0)
        m_link.StoreError(m_cancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
end:
    if (imageHeld)
        stage.ImageFree();
    stage.Finish();
    adjuster.join();
    LLDLog("CTScanner_A3::DataAdj:  END\n");
}

} // namespace swlld
