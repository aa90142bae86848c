// The M scanner's data adjustment: the device's blocks, page by page, from
// the input pool into the caller's pages. Raw blocks are converted to
// packed rows by their data type; JPEG pages are decoded whole. A page is
// either gathered whole and then turned, fitted and adjusted into a page
// slot (FitData), or, for raw rows while the page arrives, fitted and
// adjusted block by block straight into its slot (FitDataOnTime). Either
// way the caller gets the page once it is whole (the page pipeline's rule).
#include <algorithm>
#include <cstring>

#include "A3Protocol.h"
#include "CTScanner_M.h"
#include "JpegPage.h"
#include "PageFit.h"
#include "LLDLog.h"

namespace swlld {

using namespace base;
using a3::GetLE32;
using a3::PutLE16;
using a3::PutLE32;

namespace {

// Rows of a raw block in another pixel depth than the job's: colour to
// gray (luminance) or gray to colour, in place (the buffer holds the larger).
void ConvertDepth(uint8_t *data, uint64_t pixels, uint32_t from, uint32_t to) {
    if (from == 3 && to == 1) {
        for (uint64_t i = 0; i < pixels; ++i) {
            const uint8_t *p = data + 3 * i;
            data[i] = uint8_t((uint32_t(p[0]) * 299 + uint32_t(p[1]) * 587 + uint32_t(p[2]) * 114 + 500) / 1000);
        }
    } else if (from == 1 && to == 3) {
        for (uint64_t i = pixels; i-- > 0;)
            data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = data[i];
    }
}

} // namespace

void CTScanner_M::FailAdjustment(int status) {
    m_link.StoreError(status);
    CancelScan();
}

// Converts one raw block in place to packed rows of 3 bytes (colour types)
// or 1 byte a pixel; *size is the block's size after it.
bool CTScanner_M::ConvertBlock(uint32_t dataType, uint32_t width, uint32_t lines, uint8_t *data, uint64_t *size) {
    if (width == 0 || lines == 0)
        return true;
    const uint64_t need3 = uint64_t(width) * 3 * lines;
    int r = 0;
    switch (dataType) {
    case 1: {
        if (*size < uint64_t(width) * 4 * lines)
            return false;
        uint32_t out = 0;
        r = m_ImageEffect.ConvertXRGBData(width * 4, uint32_t(uint64_t(width) * 4 * lines), data, &out);
        *size = need3;
        break;
    }
    case 10:
        if (*size < need3)
            return false;
        r = m_ImageEffect.ConvertInterlaceData(width * 3, uint32_t(need3), data);
        break;
    case 12:
        if (*size < need3)
            return false;
        r = m_ImageEffect.convertInterlaceMirroredData(width * 3, uint32_t(need3), data);
        break;
    case 14:
        if (*size < need3)
            return false;
        r = m_ImageEffect.convertBGRPackedData(width * 3, uint32_t(need3), data);
        break;
    default:
        break;
    }
    return r == 0;
}

// Edge erase, background removal, the black-and-white gamma and the colour
// chain on rows of the page in out. rowsBefore is the first row's place in
// the page of pageRows rows; widen lets the erase cover the white padding
// of a short or narrow page (addedRows, addedColumns).
void CTScanner_M::Adjust(uint8_t *out, SrcImgInfo *img, int rowsBefore, uint32_t pageRows, int addedRows,
                         int addedColumns) {
    const LLDScanParam &p = m_param;
    if (p.EdgeEraseTop || p.EdgeEraseLeft || p.EdgeEraseBottom || p.EdgeEraseRight) {
        auto px = [this](int v) {
            return m_variant.base ? int(int64_t(v) * m_resolution / 2540) : int(double(v) * m_resolution / 25.4 / 100);
        };
        int top = px(p.EdgeEraseTop), left = px(p.EdgeEraseLeft);
        int bottom = px(p.EdgeEraseBottom), right = px(p.EdgeEraseRight);
        const int rv = m_variant.base ? 0 : p.ImageRotateVal;
        if (!m_variant.base && m_colorMode == 0 && p.scanSrc != 0 && !(rv >= 1 && rv <= 3)) {
            if (addedRows > 0)
                bottom = std::min(addedRows + bottom, int(m_resolution * 50 / 25.4));
            if (addedColumns > 0)
                right += addedColumns;
        }
        int t = top, l = left, b = bottom, r = right;
        if (rv == 1) { t = left; l = bottom; b = right; r = top; }
        else if (rv == 2) { t = bottom; l = right; b = top; r = left; }
        else if (rv == 3) { t = right; l = top; b = left; r = bottom; }
        m_ImageEffect.ImgEdgeErase(out, img, l, r, t, b, rowsBefore, pageRows);
    }
    if (p.RemoveBackGround != 0) {
        const uint8_t *c = p.RemoveBGColor;
        const uint32_t colour = uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16);
        if (p.RemoveBackGround == 3)
            m_ImageEffect.RemoveBackGround(img, out, 0, 0, 0, uint8_t((c[0] ? 1 : 0) | (c[1] ? 2 : 0) | (c[2] ? 4 : 0)));
        else if (p.RemoveBackGround == 2)
            m_ImageEffect.RemoveBackGround(img, out, 0, colour, 0, 0);
        else
            m_ImageEffect.RemoveBackGround(img, out, 1, 0, 0, 0);
    }
    ColorAdjust adjust = m_adjust;
    if (!m_variant.base && m_colorMode == 0 && m_platformType == 10)
        adjust.Gamma = m_bBWGammaLow ? 3 : 18;
    m_ImageEffect.ColorAdjustAll(uint32_t(m_colorMode), img, out, adjust);
}

// The page header the caller gets with a page.
void CTScanner_M::PageInfo(const SrcImgInfo &img, uint32_t lines, bool backSide, uint8_t info[128]) const {
    std::memset(info, 0, 128);
    info[1] = uint8_t(m_colorMode == 8 ? 4 : m_colorMode);
    info[2] = uint8_t(m_colorMode == 0 ? 1 : m_geo.bits);
    PutLE16(info + 18, uint16_t(m_resolution));
    PutLE32(info + 20, img.ImageLineBytes);
    PutLE32(info + 24, img.ImageWidth);
    PutLE32(info + 28, lines);
    info[38] = backSide ? 1 : 0;
}

SrcImgInfo CTScanner_M::ImageOf(uint32_t width, uint32_t rows, uint64_t lineBytes) const {
    SrcImgInfo img{};
    img.bitsPerPixel = (m_colorMode == 0 || m_colorMode == 2) ? 8 : 24;
    img.alignTo32 = (m_colorMode == 0 && m_param.RowAlign32) ? 1 : 0;
    img.ImageWidth = width;
    img.ImageHeight = rows;
    img.ImageLineBytes = uint32_t(lineBytes);
    img.iResolution = uint32_t(m_resolution);
    img.thresholdCopy =
        (m_colorMode == 0 && m_adjust.Threshold >= 0 && m_adjust.Threshold <= 255) ? uint16_t(m_adjust.Threshold) : 0xFFFF;
    return img;
}

// One whole page lying in the image buffer (inW x inL pixels of depth
// bytes) turned, fitted to the caller's window in a page slot, adjusted
// and handed to the reader. False when it could not be made (stored).
bool CTScanner_M::FitData(uint32_t inW32, uint32_t inL32, uint32_t depth, uint64_t dataLen, const PageMark &mark) {
    int inW = int(inW32), inL = int(inL32);
    int outW = m_geo.outWidth, outL = m_geo.outLength;
    const uint32_t bpp = (m_colorMode == 0 || m_colorMode == 2) ? 1 : 3;
    LLDLog("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %llu\n", outW,
           outL, inW, inL, static_cast<unsigned long long>(dataLen));
    if (depth != bpp) {
        if (!m_image.Reserve(uint64_t(inW) * inL * std::max(depth, bpp), true)) {
            FailAdjustment(ERROR_NoEnoughMemory);
            return false;
        }
        ConvertDepth(m_image.data(), std::min<uint64_t>(dataLen / depth, uint64_t(inW) * inL), depth, bpp);
        dataLen = dataLen / depth * bpp;
    }

    int turn = 0;
    if (!m_variant.base) {
        static const int kTurn[4] = {0, 270, 180, 90};
        if (m_param.ImageRotateVal >= 1 && m_param.ImageRotateVal <= 3)
            turn = kTurn[m_param.ImageRotateVal];
        if (mark.secondPass)
            turn = (turn + 180) % 360;
    } else if (m_scanSrc == 2 && m_PageNum % 2 == 0) {
        turn = 180; // the back sides of a two-sided feeder job
    }
    // A turned page is turned from the image buffer straight into its slot
    // and fitted there; an upright one is fitted from the image buffer.
    const bool turning = turn != 0 && uint64_t(inW) * inL * bpp <= dataLen;
    const uint64_t outBytes = uint64_t(outL) * outW * bpp;
    const uint64_t slotBytes = std::max(outBytes, turning ? uint64_t(inW) * inL * bpp : 0);
    int slot = -1;
    uint8_t *out = m_pages.Acquire(slotBytes, &slot);
    if (out == nullptr) {
        LLDLog("FitData():pBuf == NULL\n");
        return false;
    }
    const uint8_t *in = m_image.data();
    if (turning) {
        const int r = m_ImageEffect.RotateInto(uint32_t(turn), uint32_t(inL), uint32_t(inW), bpp * 8, m_image.data(),
                                               m_image.capacity(), out, slotBytes);
        if (r == ERROR_NULL_Point) {
            LLDLog("FitData():imgRet == ERROR_NULL_Point\n");
            m_pages.Abandon(slot);
            FailAdjustment(ERROR_NoEnoughMemory);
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

    // Each line takes what fits of its input line; the rest is white.
    const uint64_t inLine = uint64_t(inW) * bpp, outLine = uint64_t(outW) * bpp;
    int lines = std::min(inL, outL);
    if (uint64_t(lines) * inLine > dataLen) {
        lines = int(dataLen / inLine);
        LLDLog("FitData(): image data no enough:i = %d, nDataLen = %d\n", lines, int(dataLen));
    }
    FitRows(in, inLine, 0, out, outLine, std::min(inLine, outLine), lines);
    if (outL > lines)
        std::memset(out + uint64_t(lines) * outLine, 0xFF, uint64_t(outL - lines) * outLine);

    SrcImgInfo img = ImageOf(uint32_t(outW), uint32_t(outL), outLine);
    Adjust(out, &img, 0, uint32_t(outL), outL - inL, outW - inW);
    uint8_t info[128];
    PageInfo(img, img.ImageHeight, mark.backSide, info);
    m_pages.Publish(slot, info, uint64_t(img.ImageHeight) * img.ImageLineBytes);
    LLDLog("FitData(): End\n");
    return true;
}

// One raw block of a page still arriving, fitted and adjusted into the
// page's slot at its line offset.
bool CTScanner_M::FitDataOnTime(OnTimePage &page, uint32_t width, uint32_t lines, const uint8_t *data,
                                uint64_t dataLen, uint32_t lineOffset) {
    const uint32_t bpp = (m_colorMode == 0 || m_colorMode == 2) ? 1 : 3;
    const uint64_t outLine = uint64_t(m_geo.outWidth) * bpp, inLine = uint64_t(width) * bpp;
    const uint32_t outL = uint32_t(m_geo.outLength);
    if (lineOffset >= outL || lines == 0)
        return true; // below the window: cut
    lines = std::min(lines, outL - lineOffset);
    if (!m_image.Reserve(uint64_t(lines) * std::max(outLine, inLine))) {
        FailAdjustment(ERROR_NoEnoughMemory);
        return false;
    }
    uint8_t *band = m_image.data();
    const uint64_t copy = std::min(inLine, outLine);
    for (uint32_t y = 0; y < lines; ++y) {
        uint8_t *dst = band + uint64_t(y) * outLine;
        if (data != nullptr && uint64_t(y + 1) * inLine <= dataLen) {
            std::memmove(dst, data + uint64_t(y) * inLine, copy);
            if (copy < outLine)
                std::memset(dst + copy, 0xFF, outLine - copy);
        } else {
            std::memset(dst, 0xFF, outLine);
        }
    }
    SrcImgInfo img = ImageOf(uint32_t(m_geo.outWidth), lines, outLine);
    Adjust(band, &img, int(lineOffset), outL, 0, 0);
    if (page.lineBytes == 0) {
        page.lineBytes = img.ImageLineBytes;
        page.img = img;
    }
    const uint64_t rowBytes = std::min<uint64_t>(img.ImageLineBytes, page.lineBytes);
    for (uint32_t y = 0; y < lines; ++y)
        std::memcpy(page.memory + uint64_t(lineOffset + y) * page.lineBytes, band + uint64_t(y) * img.ImageLineBytes,
                    rowBytes);
    page.covered = std::max(page.covered, lineOffset + lines);
    return true;
}

void CTScanner_M::DataAdj() {
    LLDLog("%s::DataAdj BEGIN\n", m_variant.name);
    std::vector<uint8_t> block;
    try {
        block.resize(std::max<size_t>(size_t(m_geo.lineBytesIn) * 64, 65536));
    } catch (...) {
        m_link.StoreError(ERROR_NoEnoughMemory);
        m_state = 4;
        LLDLog("%s::DataAdj  State_Stop\n", m_variant.name);
        m_pages.EndJob();
        return;
    }
    int jobType = -1;
    bool newPage = true;
    PageMark mark;
    std::vector<uint8_t> jpeg;
    uint64_t rawBytes = 0;
    uint32_t reportWidth = 0, rawDepth = 0, pageLines = 0;
    // Whether the page's rows are fitted as they come: decided at its first
    // block, so a job thread that turns on-time fitting off (a manual
    // duplex's second pass) never splits a page between the two ways.
    bool pageOnTime = false;
    OnTimePage onTime;
    uint32_t pageStart = GetTickMs();
    const uint32_t pageWaitMs = m_config.pageWaitMs;
    const uint32_t bpp = (m_colorMode == 0 || m_colorMode == 2) ? 1 : 3;

    // After a cancel or a close nothing more is done; after any other error
    // the pages the device ended before it are still made.
    auto mustStop = [this] {
        const int e = m_link.LastError();
        if (m_state == 5 || e == ERROR_Abortscanjob)
            return true;
        return e != 0 && !m_DataPoolFormMFP.ReadPageFinished();
    };
    auto dropOnTime = [this, &onTime] {
        if (onTime.slot >= 0)
            m_pages.Abandon(onTime.slot);
        onTime = OnTimePage{};
    };

    for (;;) {
        int w;
        bool pageEnd = false, gotBlock = false;
        for (;;) {
            if (mustStop())
                goto stop;
            if (m_pages.PagesRead() == 1 && m_duplexWaitStatus == 0 &&
                TickElapsed(pageStart, GetTickMs()) >= pageWaitMs) {
                LLDLog("%s::DataAdj: WaitForFreeLen 3 minutes TIMEOUT", m_variant.name);
                goto end;
            }
            const uint64_t seen = m_DataPoolFormMFP.Generation();
            w = m_DataPoolFormMFP.WaitForDateLen(36);
            if (mustStop()) {
                const int e = m_link.LastError();
                if (e == ScanDrv_STATUS_UNCONNECT)
                    LLDLog("%s::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n", m_variant.name);
                else
                    LLDLog("%s::DataAdj:  fail!(error=%d).\n", m_variant.name, e);
                goto end;
            }
            if (w == 0) {
                gotBlock = true;
                break;
            }
            if (w == ERROR_IMAGE_INFO) {
                uint8_t info[128];
                if (m_DataPoolFormMFP.GetImageInfo(info) == 0) {
                    mark.backSide = info[38] != 0;
                    mark.secondPass = info[39] != 0;
                    if (mark.backSide)
                        LLDLog("%s::DataAdj:wait ADF Back Side\n", m_variant.name);
                }
            } else if (w == kPoolStillWriting || w == kPoolNothingYet) {
                m_DataPoolFormMFP.WaitForChange(seen, 10);
            } else if (w == ERROR_MisPick) {
                LLDLog("%s::DataAdj: ERROR EOF!! No pool's data  .\n", m_variant.name);
                m_link.StoreError(m_bCancel ? ERROR_Abortscanjob : ERROR_MisPick);
                goto end;
            } else if (w == ERROR_SCAN_FINISHED) {
                LLDLog("%s::DataAdj:  scan finished.\n", m_variant.name);
                goto end;
            } else if (w == ERROR_DataShort) {
                uint32_t got = 0;
                const int g = m_DataPoolFormMFP.Get(block.data(), 0, &got);
                if (g == ERROR_SCAN_FINISHED) {
                    // Nothing to wait for: the device ended the job before
                    // any page, which the reader must hear of.
                    LLDLog("%s::DataAdj: the job ended without a page\n", m_variant.name);
                    m_link.StoreError(m_bCancel ? ERROR_Abortscanjob : ERROR_MisPick);
                    goto end;
                }
                pageEnd = g == ERROR_PAGE_END;
                break;
            }
        }

        if (gotBlock) {
            uint8_t rec[36] = {};
            uint32_t got = 0;
            int g = m_DataPoolFormMFP.Get(rec, 36, &got);
            if (got == 0 && g == ERROR_PAGE_END) {
                pageEnd = true; // a page started and ended without data
            } else if (got != 36) {
                LLDLog("%s::DataAdj: block record cut short (%u bytes)\n", m_variant.name, got);
                m_link.StoreError(ERROR_DataShort);
                goto end;
            } else {
                if (newPage) {
                    ++m_PageNum;
                    newPage = false;
                    jpeg.clear();
                    rawBytes = reportWidth = rawDepth = pageLines = 0;
                    pageOnTime = false;
                }
                const uint32_t size = GetLE32(rec + 28);
                if (size > kMaxBlockBytes) {
                    LLDLog("%s::DataAdj: block of %u bytes refused\n", m_variant.name, size);
                    m_link.StoreError(ERROR_BadReply);
                    goto end;
                }
                if (size > block.size()) {
                    try {
                        block.resize(size);
                    } catch (...) {
                        LLDLog("%s::DataAdj  State_Stop 2\n", m_variant.name);
                        m_link.StoreError(ERROR_NoEnoughMemory);
                        m_state = 4;
                        goto end;
                    }
                }
                // The scan thread may still be writing the block.
                uint32_t n = 0;
                if (g != ERROR_PAGE_END)
                    g = m_DataPoolFormMFP.GetWhole(block.data(), size, &n, mustStop);
                if (n < size) {
                    if (m_link.LastError() != 0 || m_state == 5)
                        goto stop;
                    LLDLog("%s::DataAdj: block cut short (%u of %u bytes)\n", m_variant.name, n, size);
                    m_link.StoreError(ERROR_DataShort);
                    goto end;
                }
                pageEnd = g == ERROR_PAGE_END;
                if (n > 0) {
                    const uint32_t type = GetLE32(rec);
                    if (jobType == -1)
                        jobType = int(type);
                    if (jobType == int(kDataTypeJpeg)) {
                        jpeg.insert(jpeg.end(), block.begin(), block.begin() + n);
                    } else {
                        const uint32_t width = GetLE32(rec + 8), lines = GetLE32(rec + 4);
                        const uint32_t depth = IsColourDataType(type) ? 3 : 1;
                        // The record's size comes from the device: the block
                        // must hold the pixels it claims, or nothing sized
                        // from them is made.
                        const uint64_t claimed = uint64_t(width) * lines * (type == 1 ? 4 : depth);
                        uint64_t len = n;
                        if (claimed > n || !ConvertBlock(type, width, lines, block.data(), &len)) {
                            LLDLog("%s::DataAdj: block of type %u does not hold %ux%u pixels\n", m_variant.name,
                                   type, width, lines);
                            m_link.StoreError(ERROR_DataShort);
                            goto end;
                        }
                        if (reportWidth == 0) {
                            reportWidth = width;
                            rawDepth = depth;
                            pageOnTime = m_bRowdataOnTime;
                        }
                        pageLines += lines;
                        if (pageOnTime && !mark.backSide && width == reportWidth && depth == rawDepth) {
                            if (onTime.slot < 0) {
                                const uint64_t pageBytes = uint64_t(m_geo.outLength) * m_geo.outWidth * bpp;
                                onTime.memory = m_pages.Acquire(pageBytes, &onTime.slot);
                                if (onTime.memory == nullptr)
                                    goto stop;
                            }
                            if (depth != bpp) {
                                if (block.size() < uint64_t(width) * lines * std::max(depth, bpp))
                                    block.resize(uint64_t(width) * lines * std::max(depth, bpp));
                                ConvertDepth(block.data(), uint64_t(width) * lines, depth, bpp);
                                len = len / depth * bpp;
                            }
                            if (!FitDataOnTime(onTime, width, lines, block.data(), len, GetLE32(rec + 12)))
                                goto end;
                        } else {
                            if (!m_image.Reserve(std::max<uint64_t>(rawBytes + len, m_geo.imageSize), true)) {
                                LLDLog("pRawData == NULL\n");
                                FailAdjustment(ERROR_NoEnoughMemory);
                                goto end;
                            }
                            std::memcpy(m_image.data() + rawBytes, block.data(), len);
                            rawBytes += len;
                        }
                    }
                }
            }
        }
        if (!pageEnd)
            continue;

        // The page is whole: make it. Only a cancel or a close drops it now.
        if (m_state == 5 || m_link.LastError() == ERROR_Abortscanjob)
            goto stop;
        if (!newPage) {
            if (jobType == int(kDataTypeJpeg)) {
                JpegPageSize size;
                const uint32_t res = uint32_t(std::max(m_resolution, 75));
                if (jpeg.size() >= 4) {
                    LLDLog("jpeg head %02x %02x tail %02x %02x, size %zu\n", jpeg[0], jpeg[1], jpeg[jpeg.size() - 2],
                           jpeg.back(), jpeg.size());
                    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8)
                        LLDLog("uncompress fail (jpeg file is corrupted, it maybe not jpeg file)\n");
                    else if (jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9)
                        LLDLog("uncompress fail (jpeg file is corrupted)\n");
                }
                if (!DecodeJpegPage(jpeg.data(), jpeg.size(), bpp, res * 15, res * 40, m_image, &size)) {
                    // A page that cannot be decoded has no picture to give.
                    LLDLog("%s::DataAdj: pRawData is NULL\n", m_variant.name);
                    m_link.StoreError(ERROR_JpegOpen);
                    CancelScan();
                    goto end;
                }
                if (!FitData(size.width, size.height, size.depth, uint64_t(size.width) * size.height * size.depth,
                             mark))
                    goto end;
            } else if (onTime.slot >= 0) {
                // Rows the device did not send are white, adjusted like the rest.
                if (onTime.covered < uint32_t(m_geo.outLength) &&
                    !FitDataOnTime(onTime, uint32_t(m_geo.outWidth), uint32_t(m_geo.outLength) - onTime.covered,
                                   nullptr, 0, onTime.covered))
                    goto end;
                uint8_t info[128];
                PageInfo(onTime.img, uint32_t(m_geo.outLength), mark.backSide, info);
                m_pages.Publish(onTime.slot, info, uint64_t(m_geo.outLength) * onTime.lineBytes);
                onTime = OnTimePage{};
            } else if (rawBytes > 0 && reportWidth > 0) {
                const uint64_t rows = rawBytes / (uint64_t(reportWidth) * rawDepth);
                if (!FitData(reportWidth, uint32_t(rows), rawDepth, rawBytes, mark))
                    goto end;
            }
            LLDLog("%s::DataAdj: page end.\n", m_variant.name);
        }
        newPage = true;
        mark = PageMark{};
        jpeg.clear();
        pageStart = GetTickMs();
    }

stop:
    if (m_link.LastError() == 0) {
        // The wait ended because the job stopped.
        m_link.StoreError(m_bCancel ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
    }
end:
    dropOnTime();
    m_pages.EndJob();
    LLDLog("%s::DataAdj:  END\n", m_variant.name);
}

} // namespace swlld
