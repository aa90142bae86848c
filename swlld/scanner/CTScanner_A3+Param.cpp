// Scan parameters of the A3 scanner: checks and corrections of the caller's
// record, the job geometry, the job settings and the pool sizes.
#include <algorithm>
#include <cstring>
#include <new>

#include "CTScanner_A3.h"
#include "LLDLog.h"

namespace swlld {

namespace {

bool FeederSource(int src) { return src == 1 || src == 2 || src == 3; }

int RoundUp4(int v) { return (v + 3) & ~3; }

} // namespace

int A3CheckParameters(LLDScanParam *p, bool nextPageChecked, CImageEffect &effect, a3::ScanJobSettings *s,
                      A3JobGeometry *g, bool *badResolution) {
    *badResolution = false;
    if (nextPageChecked && p->SummoFlag == 0) {
        p->SummoFlag = 1;
        LLDLog("CTScanner_A3::SetScanParameter: set SummoFlag=true\n");
    }
    const int res = p->resX;
    switch (res) {
    case 75: case 100: case 150: case 200: case 300: case 600: case 1200: case 2400:
        break;
    default:
        LLDLog("CTScanner_A3:::SetScanParameter: Unsupport resolution(%d dpi)\n", res);
        *badResolution = true;
    }
    for (uint16_t *e : {&p->EdgeEraseTop, &p->EdgeEraseLeft, &p->EdgeEraseBottom, &p->EdgeEraseRight}) {
        if (*e > 5000)
            *e = 5000;
        if (p->SideBySide)
            *e = 100;
    }
    if (p->Denoise && (p->colorMode == 4 || (p->colorMode == 2 && p->Threshold == 0))) {
        LLDLog("CTScanner_A3::SetScanParameter: not support Denoise without BW\n");
        p->Denoise = 0;
    }
    if (p->AutoSize == 2 && p->scanSrc != 0) {
        LLDLog("CTScanner_A3::SetScanParameter: not support IDscan without FB\n");
        p->AutoSize = 0;
    } else if (p->AutoSize != 0) {
        if (p->AutoSize == 2)
            p->AutoDeskew = 0;
        p->Width = RoundUp4(p->Width);
    }
    if (p->MixedSize && (p->scanSrc == 0 || p->scanSrc == 4)) {
        LLDLog("CTScanner_A3::SetScanParameter: not support MixedSize sane with FB/Auto\n");
        p->MixedSize = 0;
    }
    const int maxW = res * 1170 / 100, maxL = 17 * res;
    if (!p->MixedSize) {
        if (p->Width == 0) {
            p->Width = int(11.7 * res);
            LLDLog("CTScanner_A3::SetScanParameter:Width is 0 and reset to 11.7inch\n");
        }
        if (p->Height == 0) {
            p->Height = 17 * res;
            LLDLog("CTScanner_A3::SetScanParameter:Height is 0 and reset to 17inch\n");
        }
    }
    // Sizes come from the caller: a negative or absurd size is refused
    // rather than carried into buffer sizes.
    if (p->Width < 0 || p->Height < 0 || p->Width > 32767 || p->Height > 65535) {
        LLDLog("CTScanner_A3::SetScanParameter: window %dx%d refused\n", int(p->Width), int(p->Height));
        return ERROR_ParameterInvalid;
    }
    g->outWidth = p->Width;
    g->outLength = p->Height;
    if (p->MixedSize) {
        g->outWidth = int(11.7 * res);
        g->outLength = 17 * res;
        LLDLog("CTScanner_A3::SetScanParameter: change m_outWidth & m_outLenght for MixedSize\n");
        p->MixedSize = 1;
    }
    LLDLog("Image m_outWidth(%d), m_outLenght(%d)\n", g->outWidth, g->outLength);
    g->inWidth = p->Width;
    g->inLength = p->Height;
    uint32_t pw = 0, ph = 0;
    if (p->colorMode == 0 && p->scanSrc != 0 && p->PaperSize != 0 &&
        effect.GetPaperSize2(int(p->PaperSize), &pw, &ph) == 0) {
        g->inWidth = int(uint64_t(pw) * res / 2540);
        g->inLength = int(uint64_t(ph) * res / 2540);
    }
    if (p->MixedSize) {
        g->inWidth = int(11.7 * res);
        g->inLength = 17 * res;
    }
    g->inWidth = std::min(g->inWidth, maxW);
    if (!FeederSource(p->scanSrc))
        g->inLength = std::min(g->inLength, maxL);
    if (p->scanSrc != 0) {
        int min = res * 374 / 100;
        if (g->inWidth < min) {
            LLDLog("ADF:Image m_inWidth(%d) is too small, and check to %d\n", g->inWidth, min);
            g->inWidth = min;
        }
        if (g->inLength < min) {
            LLDLog("ADF:Image m_inLength(%d) is too small, and check to %d\n", g->inLength, min);
            return ERROR_ParameterInvalid;
        }
    } else {
        int min = res * 40 / 100;
        if (g->inWidth < min) {
            LLDLog("Image m_inWidth(%d) is too small, and check to %d\n", g->inWidth, min);
            g->inWidth = min;
        }
        if (g->inLength < min) {
            LLDLog("Image m_inLength(%d) is too small, and check to %d\n", g->inLength, min);
            g->inLength = min;
        }
    }
    g->inWidth = RoundUp4(g->inWidth);
    g->inLength = std::max(g->inLength, 96);
    LLDLog("Image width(%d), lenght(%d)\n", g->inWidth, g->inLength);

    // Job settings.
    *s = a3::ScanJobSettings{};
    s->CardScanMode = p->AutoSize == 2 ? 1 : 0;
    s->MixedSize = p->MixedSize;
    s->ImageMerge = p->ImageMerge;
    if (p->ScanDataType == 1) {
        LLDLog("CTScanner_A3::SetScanParameter: pScanParam->ScanDataType=%d (scan rawdata)", p->ScanDataType);
        s->DataType = 0;
        s->CompressMode = 0;
    } else {
        s->DataType = 14;
        s->CompressMode = 1;
    }
    if (p->ScanDataType >= 3) {
        LLDLog("CTScanner_A3::SetScanParameter:check ScanDataType to 0\n");
        p->ScanDataType = 0;
    }
    if (p->SideBySide ||
        (p->EdgeEraseTop == 0 && p->EdgeEraseLeft == 0 && p->EdgeEraseBottom == 0 && p->EdgeEraseRight == 0)) {
        s->SideBySide = 1;
        LLDLog("CTScanner_A3::SetScanParameter: SideBySide scan\n");
    }
    g->manualDuplex = false;
    switch (p->scanSrc) {
    case 0:
        s->Source = 1;
        p->MixedSize = 0;
        s->MixedSize = 0;
        LLDLog("CTScanner_A3::SetScanParameter: FB don't support MixedSize\n");
        break;
    case 1: s->Source = 2; break;
    case 2: s->Source = 6; break;
    case 3:
        s->Source = 3;
        s->ManualDuplex = 1;
        g->manualDuplex = true;
        LLDLog("CTScanner_A3::SetScanParameter:m_settings.ManualDuplex=%d\n", s->ManualDuplex);
        break;
    case 4:
        s->Source = 0;
        p->MixedSize = 0;
        s->MixedSize = 0;
        LLDLog("CTScanner_A3::SetScanParameter: SCANSRC_AUTO don't support MixedSize\n");
        break;
    case 5: s->Source = 7; break;
    case 6: s->Source = 8; break;
    default: break;
    }
    LLDLog("colorMode:%d\n", p->colorMode);
    if (p->colorMode == 2 || (p->colorMode == 0 && p->AutoSize != 2)) {
        s->ScanType = 1;
        s->BitsPerPixel = 8;
    } else {
        s->ScanType = 2;
        s->BitsPerPixel = 24;
    }
    s->Resolution = a3::ResolutionCode(res);

    // Window in pixels. The job settings carry it in signed 16-bit fields:
    // a window that does not fit is refused instead of wrapped.
    int64_t left = p->startX, top = p->startY;
    int64_t right = left + g->inWidth, bottom = top + g->inLength;
    for (int64_t v : {left, top, right, bottom}) {
        if (v > 32767 || v < -32768) {
            LLDLog("CTScanner_A3::SetScanParameter: window (%lld) outside the job settings\n",
                   static_cast<long long>(v));
            return ERROR_ParameterInvalid;
        }
    }
    for (int64_t *v : {&left, &top, &right, &bottom})
        if (*v < 0)
            *v = 0;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    left = std::min<int64_t>(left, maxW);
    right = std::min<int64_t>(right, maxW);
    bottom = std::min<int64_t>(bottom, maxL);
    if (!FeederSource(p->scanSrc))
        top = std::min<int64_t>(top, maxL);
    const int d = res / 10;
    if (right - left < d) {
        if (right + d <= maxW)
            right += d;
        else
            left -= d;
    }
    if (bottom - top < d) {
        if (bottom + d <= maxL)
            bottom += d;
        else
            top -= d;
    }
    s->ScanWindow[0] = int16_t(top);
    s->ScanWindow[1] = int16_t(left);
    s->ScanWindow[2] = int16_t(bottom);
    s->ScanWindow[3] = int16_t(right);
    LLDLog("CTScanner_A3::SetScanParameter: ScanWindow top  (%d), left(%d), right  (%d), bottom(%d)\n", int(top),
           int(left), int(right), int(bottom));

    int media = int(p->PaperSize);
    if (media == 0)
        media = effect.GetPaperSize(uint32_t(g->inWidth), uint32_t(g->inLength), uint32_t(res));
    if (top > 0 || left >= 1)
        media = 0;
    if ((media >= 32 && media <= 35) || media == 0)
        media = 18;
    else if (media == 18)
        media = 0;
    s->MediaType = uint8_t(media);
    LLDLog("CTScanner_A3::SetScanParameter: m_settings.MediaType=%d,PaperSize=%d\n", media, int(p->PaperSize));

    if (p->colorMode == 0) {
        g->lineBytesIn = g->inWidth;
        g->lineBytesOut = g->outWidth;
        g->outBits = 1;
    } else if (p->colorMode == 2) {
        g->lineBytesIn = g->inWidth;
        g->lineBytesOut = g->outWidth;
        g->outBits = 8;
    } else {
        g->lineBytesIn = RoundUp4(3 * g->inWidth);
        g->lineBytesOut = 3 * g->outWidth;
        g->outBits = 24;
    }
    g->inputSize = uint64_t(g->lineBytesIn) * uint64_t(g->inLength);
    return 0;
}

int CTScanner_A3::SetScanParameter(LLDScanParam *p) {
    if (p == nullptr)
        return ERROR_ParameterInvalid;
    LLDLog("CTScanner_A3::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), Width(%d), "
           "Height(%d), scanSrc(%d)\n",
           p->resX, p->resY, p->colorMode, int(p->startX), int(p->startY), int(p->Width), int(p->Height), p->scanSrc);
    if (m_state == 1) {
        LLDLog("CTScanner_A3:::SetScanParameter: In scanning go out\n");
        return 0;
    }
    LLDLog("AutoDeskew(%d), AutoSize(%d), ColorCorrection(%d), Denoise(%d), NoiseSize(%d), BlankPage(%d), "
           "PaperSize(%d)\n",
           p->AutoDeskew, p->AutoSize, p->ColorCorrection, p->Denoise, p->NoiseSize, p->DetectionBlankPage,
           int(p->PaperSize));
    LLDLog("Threshold(%d), Halftone(%d), Gamma(%d), MixedSize(%d), ImageMerge(%d), SideBySide(%d), SummoFlag(%d), "
           "ImageOpposite(%d)\n",
           p->Threshold, p->Halftone, p->Gamma, p->MixedSize, p->ImageMerge, p->SideBySide, p->SummoFlag,
           p->ImageOpposite);
    LLDLog("RemoveBackGround(%d), RemoveBG_Range(%d), PageFlipMode(%d), DocumentOrientation(%d), "
           "ImageScaleRate(%d), ImageRotateVal(%d), ScanDataType(%d), ColorFilter(%d)\n",
           p->RemoveBackGround, p->RemoveBG_Range, p->PageFlipMode, p->DocumentOrientation, p->ImageScaleRate,
           p->ImageRotateVal, p->ScanDataType, p->ColorFilter);
    if (p->SummoFlag & 4)
        m_rotateFlag = true;
    if (p->SummoFlag != 0)
        m_takeDeviceSettings = (p->SummoFlag & 8) != 0;
    LLDLog("CTScanner_A3::SetScanParameter: rotate flag(%d), device settings(%d)\n", int(m_rotateFlag),
           int(m_takeDeviceSettings));

    bool badRes = false;
    A3JobGeometry geo;
    a3::ScanJobSettings settings;
    int ret = A3CheckParameters(p, m_nextPageChecked, m_effect, &settings, &geo, &badRes);
    if (badRes)
        m_link.SetLastError(ERROR_ParameterInvalid);
    if (ret != 0) {
        m_state = 4;
        m_link.SetLastError(ret);
        return ret;
    }
    m_param = *p;
    m_param.OutputBits = uint8_t(geo.outBits);
    m_geo = geo;
    m_settings = settings;
    m_colorMode = p->colorMode;
    m_scanSrc = p->scanSrc;
    m_resolution = p->resX;

    // Output pool: the caller's pages. Input pool: the device's blocks with
    // a 36-byte record in front of each, one record per line at most.
    m_DataPoolFormMFP.SetDataSize(uint64_t(geo.lineBytesIn + 36) * uint64_t(geo.inLength + 32));
    m_DataPoolFormMFP.SetAutoSize(1);
    uint32_t poolSource = m_scanSrc != 0 ? 1 : (p->ImageMerge ? 1 : 0);
    m_DataPoolFormMFP.SetScanSource(poolSource);
    LLDLog("CTScanner_A3::SetScanParameter: pages of m_outLenght = %d,m_iLineBytesOut = %d\n",
           geo.outLength, geo.lineBytesOut);
    LLDLog("CTScanner_A3::SetScanParameter: m_DataPoolFormMFP, m_inLength = %d,m_iLineBytesIn = %d\n", geo.inLength,
           geo.lineBytesIn);

    // Colour adjustment of the pages.
    m_adjust = ColorAdjust{};
    for (int i = 0; i < 4; ++i) {
        m_adjust.Brightness[i] = p->Brightness[i];
        m_adjust.Contrast[i] = p->Contrast[i];
        m_adjust.ColorCurse[i] = p->ColorCurse[i];
    }
    m_adjust.Gamma = p->Gamma == 0 ? 10 : p->Gamma;
    m_adjust.Threshold = p->colorMode == 0 ? (p->Halftone ? -1 : p->Threshold) : 0;
    m_adjust.iDescreen = p->Descreen;
    m_adjust.iFade = p->Fade;
    m_adjust.iImgOpposite = p->ImageOpposite;
    m_adjust.Saturation = p->Saturation;
    m_paramSet = true;
    LLDLog("CTScanner::SetScanParameter: ColorAdjust, Brightness = (%d, %d, %d, %d),Contrast =(%d, %d, %d, %d), "
           "Gamma=%d, Threshold=%d\n",
           m_adjust.Brightness[0], m_adjust.Brightness[1], m_adjust.Brightness[2], m_adjust.Brightness[3],
           m_adjust.Contrast[0], m_adjust.Contrast[1], m_adjust.Contrast[2], m_adjust.Contrast[3], m_adjust.Gamma,
           m_adjust.Threshold);
    return 0;
}

int CTScanner_A3::GetScanParameter(LLDScanParam *param) {
    if (param == nullptr)
        return ERROR_NULL_Point;
    std::memcpy(param, &m_param, sizeof m_param);
    return 0;
}

int CTScanner_A3::SetScanParameter(int resX, int resY, int colorMode, int startX, int startY, int endX, int endY,
                                   int /*unused*/, int scanSrc) {
    LLDLog("CTScanner_A3::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), endX(%d), "
           "endY(%d), scanSrc(%d)\n",
           resX, resY, colorMode, startX, startY, endX, endY, scanSrc);
    A3JobGeometry g;
    g.outWidth = endX - startX;
    g.outLength = endY - startY;
    if (g.outWidth < 0 || g.outLength < 0 || g.outWidth > 32767 || g.outLength > 32767)
        return ERROR_ParameterInvalid;
    LLDLog("Image m_outWidth(%d), m_outLenght(%d)\n", g.outWidth, g.outLength);
    g.inWidth = (g.outWidth + 31) & ~31;
    g.inLength = std::max(g.outLength, 96);
    LLDLog("Image width(%d), lenght(%d)\n", g.inWidth, g.inLength);
    a3::ScanJobSettings s = m_settings;
    s.DataType = 0;
    s.ManualDuplex = 0;
    switch (scanSrc) {
    case 0: s.Source = 1; break;
    case 1: s.Source = 2; break;
    case 2: s.Source = 4; break;
    case 3: s.Source = 2; s.ManualDuplex = 1; break;
    case 4: s.Source = 0; break;
    case 5: s.Source = 7; break;
    case 6: s.Source = 8; break;
    default: break;
    }
    LLDLog("colorMode:%d\n", colorMode);
    bool gray = colorMode == 0 || colorMode == 2;
    s.ScanType = gray ? 1 : 2;
    s.BitsPerPixel = gray ? 8 : 24;
    s.Resolution = a3::ResolutionCode(unsigned(std::max(resX, 0)));
    int64_t left = std::max(startX, 0), top = std::max(startY, 0);
    int64_t right = std::max<int64_t>(left + g.inWidth, 0), bottom = std::max<int64_t>(top + g.inLength, 0);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (right > 32767 || bottom > 32767)
        return ERROR_ParameterInvalid;
    s.ScanWindow[0] = int16_t(top);
    s.ScanWindow[1] = int16_t(left);
    s.ScanWindow[2] = int16_t(bottom);
    s.ScanWindow[3] = int16_t(right);
    LLDLog("CTScanner_A3::SetScanParameter: ScanWindow top  (%d), left(%d), right  (%d), bottom(%d)\n", int(top),
           int(left), int(right), int(bottom));
    if (colorMode == 0 || colorMode == 2) {
        g.lineBytesIn = g.inWidth;
        g.lineBytesOut = g.outWidth;
        g.outBits = colorMode == 0 ? 1 : 8;
    } else {
        g.lineBytesIn = RoundUp4(3 * g.inWidth);
        g.lineBytesOut = 3 * g.outWidth;
        g.outBits = 24;
    }
    g.inputSize = uint64_t(g.lineBytesIn) * uint64_t(g.inLength);
    m_settings = s;
    m_geo = g;
    m_colorMode = colorMode;
    m_scanSrc = scanSrc;
    m_resolution = resX;
    m_DataPoolFormMFP.SetDataSize(g.inputSize);
    m_DataPoolFormMFP.SetScanSource(scanSrc != 0 ? 1 : 0);
    return 0;
}

int CTScanner_A3::GetImageSize(uint32_t *pixels, uint32_t *lines) {
    if (pixels == nullptr || lines == nullptr)
        return ERROR_NULL_Point;
    *pixels = uint32_t(m_geo.outWidth);
    *lines = uint32_t(m_geo.outLength);
    LLDLog(" *pPixelPerLine : %d;  *pTotalLines: %d \n", int(*pixels), int(*lines));
    return 0;
}

} // namespace swlld
