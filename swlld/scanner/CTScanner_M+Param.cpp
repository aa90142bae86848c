// The M scanner's scan parameters: the caller's record checked and
// corrected, the job's geometry, source code and scan window derived, the
// input pool sized and the image-effect settings taken.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CTScanner_M.h"
#include "LLDLog.h"

namespace swlld {

namespace {

// Pages larger than this many pixels a side are refused: the sizes come
// from the caller and every buffer of the job is sized from them.
constexpr int kMaxSide = 65535;

} // namespace

// Source code of a scan source: the M scanner and the base scanner agree
// on every source but the two-sided feeder (1024 and 1536). -1: the source
// leaves the code as it was.
static int SourceCode(bool base, int scanSrc) {
    switch (scanSrc) {
    case 0: return 256;
    case 1: return 512;
    case 2: return base ? 1536 : 1024;
    case 3: return base ? -1 : 768;
    case 4: return 0;
    default: return -1;
    }
}

// Steps common to both overloads: source code, colour flag, scan window
// with its limits and minimum size, line geometry. flatbedBottom is the
// flatbed's bottom limit.
static void DeriveJob(bool base, int scanSrc, int colorMode, int resX, int startX, int startY, int flatbedBottom,
                      MSettings *s, MJobGeometry *g, bool *sourceThree) {
    const int code = SourceCode(base, scanSrc);
    if (code >= 0)
        s->source = uint32_t(code);
    if (!base && scanSrc == 3)
        *sourceThree = true;
    s->colour = (colorMode == 0 || colorMode == 2) ? 0 : 1;
    s->resolution = resX;

    // Window in hundredths of an inch, all from the horizontal resolution.
    int32_t left = int32_t(int64_t(startX) * 100 / resX);
    int32_t top = int32_t(int64_t(startY) * 100 / resX);
    int32_t right = int32_t(std::ceil(float(g->inWidth) * 100.0f / float(resX) + float(left)));
    int32_t bottom = int32_t(std::ceil(float(g->inLength) * 100.0f / float(resX) + float(top)));
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::max(right, 0);
    bottom = std::max(bottom, 0);
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    const bool feeder = base ? (scanSrc == 1 || scanSrc == 2 || scanSrc == 4)
                             : (scanSrc == 1 || scanSrc == 2 || scanSrc == 3);
    const int maxLR = feeder ? 850 : 853, maxTB = feeder ? 1500 : flatbedBottom;
    left = std::min(left, maxLR);
    right = std::min(right, maxLR);
    top = std::min(top, maxTB);
    bottom = std::min(bottom, maxTB);
    // Minimum size: the feeder alone keeps its own limits here.
    if (right - left <= 9) {
        if (right + 10 <= (scanSrc == 1 ? 850 : 853))
            right += 10;
        else
            left -= 10;
    }
    if (bottom - top <= 9) {
        if (bottom + 10 <= (scanSrc == 1 ? 1500 : flatbedBottom))
            bottom += 10;
        else
            top -= 10;
    }
    s->window[0] = top;
    s->window[1] = left;
    s->window[2] = bottom;
    s->window[3] = right;

    if (colorMode == 0 || colorMode == 2) {
        g->lineBytesIn = g->inWidth;
        g->lineBytesOut = g->outWidth;
        g->bits = colorMode == 0 ? 1 : 8;
    } else {
        g->lineBytesIn = (g->inWidth * 3 + 3) & ~3;
        g->lineBytesOut = g->outWidth * 3;
        g->bits = 24;
    }
    g->imageSize = uint64_t(g->lineBytesIn) * uint64_t(g->inLength);
}

int CTScanner_M::SetScanParameter(LLDScanParam *p) {
    if (p == nullptr)
        return ERROR_NULL_Point;
    const char *who = m_variant.name;
    if (m_state == 1 || m_state == 2) {
        LLDLog("%s::SetScanParameter: In scanning go out\n", who);
        return 0;
    }
    LLDLog("%s::SetScanParameter: scanSrc(%d), colorMode(%d), resX(%d), resY(%d), startX(%d), startY(%d), "
           "Width(%d), Height(%d)\n",
           who, p->scanSrc, p->colorMode, p->resX, p->resY, p->startX, p->startY, p->Width, p->Height);
    // Every size of the job divides by the resolution or grows with the
    // window: refused before anything is derived from them.
    if (p->resX == 0 || p->Width <= 0 || p->Height <= 0 || p->Width > kMaxSide || p->Height > kMaxSide ||
        p->startX < 0 || p->startY < 0) {
        LLDLog("%s::SetScanParameter: resolution %d or window %dx%d refused\n", who, p->resX, p->Width,
               p->Height);
        return ERROR_ParameterInvalid;
    }

    // Raw rows while the page arrives: the M scanner's types 10 and 12,
    // unless a page-wide effect needs the whole page.
    bool onTime = false;
    if (!m_variant.base && (m_platformType == 10 || m_platformType == 12)) {
        onTime = !(p->AutoDeskew || p->AutoSize || p->DetectionBlankPage || p->MixedSize || p->RemoveBackGround ||
                   p->ImageRotateVal || p->ColorFilter || p->DocumentOrientation || p->colorMode == 8 ||
                   (p->ImageScaleRate >= 25 && p->ImageScaleRate != 100));
    }

    // Corrections the caller sees in its own record.
    p->ScanDataType = 0;
    p->EdgeEraseLeft = std::min<uint16_t>(p->EdgeEraseLeft, 5000);
    p->EdgeEraseTop = std::min<uint16_t>(p->EdgeEraseTop, 5000);
    p->EdgeEraseRight = std::min<uint16_t>(p->EdgeEraseRight, 5000);
    p->EdgeEraseBottom = std::min<uint16_t>(p->EdgeEraseBottom, 5000);
    if (p->Denoise && (p->colorMode == 4 || (p->colorMode == 2 && p->Threshold == 0))) {
        LLDLog("not support Denoise without BW\n");
        p->Denoise = 0;
    }
    if (p->AutoSize == 2 && p->scanSrc != 0) {
        LLDLog("not support IDscan without FB\n");
        p->AutoSize = 0;
    } else if (p->AutoSize != 0) {
        p->Width = (p->Width + 3) & ~3;
        if (p->AutoSize == 2)
            p->AutoDeskew = 0;
    }

    MJobGeometry g;
    g.outWidth = g.inWidth = p->Width;
    g.outLength = g.inLength = p->Height;
    if (!m_variant.base && p->colorMode == 0 && p->scanSrc != 0 && p->PaperSize != 0) {
        // A black-and-white feeder scan takes the whole paper.
        uint32_t w = 0, h = 0;
        if (m_ImageEffect.GetPaperSize2(int(p->PaperSize), &w, &h) == 0) {
            g.inWidth = int(double(w) / 2540.0 * p->resX);
            g.inLength = int(double(h) / 2540.0 * p->resX);
        }
    }
    if (!m_variant.base)
        g.inWidth = (g.inWidth + 3) & ~3;
    g.inLength = std::max(g.inLength, 96);
    if (g.outLength < 96)
        onTime = false;

    MSettings s = m_settings;
    bool three = false;
    const int flatbedBottom = (!m_variant.base && m_bLongFlatbed) ? 1400 : 1169;
    DeriveJob(m_variant.base, p->scanSrc, p->colorMode, p->resX, p->startX, p->startY, flatbedBottom, &s, &g,
              &three);
    if (!m_variant.base && p->resX > 1200 &&
        uint64_t(double(uint64_t(g.lineBytesOut) * uint64_t(g.outLength)) / 1048576.0) >= 2049)
        LLDLog("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
               int(uint64_t(g.lineBytesOut) * g.outLength >> 20), 2048, p->resX);

    std::memcpy(&m_param, p, sizeof m_param);
    m_param.OutputBits = uint8_t(g.bits);
    m_geo = g;
    m_settings = s;
    m_sourceThree = three;
    m_bRowdataOnTime = onTime;
    m_colorMode = p->colorMode;
    m_scanSrc = p->scanSrc;
    m_resolution = p->resX;

    // The input pool holds a page of device blocks with their records; raw
    // blocks may come with 4 bytes a pixel.
    m_DataPoolFormMFP.SetScanSource((p->scanSrc != 0 || (!m_variant.base && p->ImageMerge)) ? 1 : 0);
    m_DataPoolFormMFP.SetAutoSize(1);
    m_DataPoolFormMFP.SetDataSize(std::max<uint64_t>(uint64_t(g.lineBytesIn + 36) * uint64_t(g.inLength),
                                                     uint64_t(g.inWidth * 4 + 36) * uint64_t(g.inLength + 32)));

    // Image-effect settings.
    for (int i = 0; i < 4; ++i) {
        m_adjust.Brightness[i] = p->Brightness[i];
        m_adjust.Contrast[i] = p->Contrast[i];
        m_adjust.ColorCurse[i] = p->ColorCurse[i];
    }
    m_adjust.Gamma = p->Gamma == 0 ? 10 : p->Gamma;
    if (p->colorMode == 0)
        m_adjust.Threshold = p->Halftone ? -1 : p->Threshold;
    m_adjust.iDescreen = p->Descreen;
    m_adjust.iFade = p->Fade;
    m_adjust.iImgOpposite = p->ImageOpposite;
    m_adjust.Saturation = m_variant.base ? 0 : p->Saturation;
    m_paramSet = true;
    LLDLog("%s::SetScanParameter: window %d,%d,%d,%d source %u in %dx%d out %dx%d\n", who, s.window[0],
           s.window[1], s.window[2], s.window[3], s.source, g.inWidth, g.inLength, g.outWidth, g.outLength);
    return 0;
}

int CTScanner_M::SetScanParameter(int resX, int resY, int colorMode, int startX, int startY, int endX, int endY,
                                  int /*unused*/, int scanSrc) {
    LLDLog("%s::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), endX(%d), endY(%d), "
           "scanSrc(%d)\n",
           m_variant.name, resX, resY, colorMode, startX, startY, endX, endY, scanSrc);
    MJobGeometry g;
    g.outWidth = g.inWidth = endX - startX;
    g.outLength = endY - startY;
    if (resX <= 0 || startX < 0 || startY < 0 || g.outWidth <= 0 || g.outLength <= 0 || g.outWidth > kMaxSide ||
        g.outLength > kMaxSide)
        return ERROR_ParameterInvalid;
    g.inLength = std::max(g.outLength, 96);
    MSettings s = m_settings;
    bool three = m_sourceThree;
    DeriveJob(m_variant.base, scanSrc, colorMode, resX, startX, startY, 1169, &s, &g, &three);
    m_geo = g;
    m_settings = s;
    m_sourceThree = three;
    m_colorMode = colorMode;
    m_scanSrc = scanSrc;
    m_resolution = resX;
    m_paramSet = true;
    m_DataPoolFormMFP.SetScanSource(scanSrc != 0 ? 1 : 0);
    m_DataPoolFormMFP.SetDataSize(uint64_t(g.inWidth * 4 + 36) * uint64_t(g.inLength + 32));
    return 0;
}

} // namespace swlld
