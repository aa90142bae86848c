// The effect chain the data adjustment runs on each page or band.
#include "CImageEffect.h"
#include "Chain.h"
#include "EffectTrace.h"
#include "Layout.h"

using effects::Trace;

int CImageEffect::ColorAdjustAll(uint32_t mode, SrcImgInfo *info, uint8_t *buffer, ColorAdjust adjust)
{
    Trace("-->CImageEffect::ColorAdjustAll()\n");
    if (buffer == nullptr || info == nullptr) {
        Trace("<--CImageEffect::ColorAdjustAll() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    // The buffer holds ImageHeight rows of ImageLineBytes bytes; sized in 64 bits.
    uint64_t len = uint64_t {info->ImageHeight} * info->ImageLineBytes;
    if (len > kMaxImageBytes) {
        Trace("<--CImageEffect::ColorAdjustAll() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    const uint8_t d0 = info->bitsPerPixel;

    if (mode == 2 && d0 == 24) {
        SrcImgInfo gray = *info;
        uint64_t grayLen = 0;
        const int rc = ConvertRGBtoGray(buffer, &gray, static_cast<uint32_t>(len), &grayLen);
        if (rc != kOK)
            return rc;
        *info = gray;
        len = grayLen;
    } else if (mode == 0) {
        if (adjust.Threshold != -1) {
            // Black-and-white gamma by platform before thresholding.
            double g = 1.0;
            if (m_iDevicePlatform == 16)
                g = static_cast<double>(0.3f);
            else if (m_iDevicePlatform == 10)
                g = static_cast<double>(static_cast<float>(adjust.Gamma) / 10.0f);
            const int rc = GammaCorretion(buffer, len, d0, g);
            if (rc != kOK)
                return rc;
        }
        SrcImgInfo bw = *info;
        uint64_t outLen = 0;
        int rc = kOK;
        if (adjust.Threshold != -1) {
            if (d0 == 24)
                rc = ConvertRGBtoBW(buffer, &bw, len, adjust.Threshold, &outLen);
            else if (d0 == 8)
                rc = convertGraytoBW(buffer, &bw, len, static_cast<uint8_t>(adjust.Threshold & 0xFF), &outLen);
        } else {
            if (d0 == 24)
                rc = ConvertRGBtoBW(buffer, &bw, len, -1, &outLen);
            else if (d0 == 8)
                rc = ConvertGraytoBWwithHalftone(buffer, &bw, len, &outLen);
        }
        if (rc != kOK)
            return rc;
        *info = bw;
        if (adjust.iImgOpposite != 0)
            ImgOpposite(buffer, outLen, info->bitsPerPixel);
        return kOK;
    }

    // Gray and colour: each step only when asked for; the first failure ends the
    // chain and leaves the work of the steps before it. Rows of 8- or 24-bit
    // pixels that fit the buffer go through all steps band by band: the steps
    // check their arguments and build their tables, the plan collects their pixel
    // work and runs it at the end (or at the failure).
    effects::detail::PixelPlan plan = effects::detail::planFor(buffer, *info);
    const bool banded = (info->bitsPerPixel == 8 || info->bitsPerPixel == 24)
        && effects::detail::rowsFit(info->ImageWidth, info->ImageHeight, info->ImageLineBytes, info->bitsPerPixel, len);
    struct Planning
    {
        CImageEffect &fx;
        ~Planning() { fx.m_plan = nullptr; }
    } planning {*this};
    if (banded)
        m_plan = &plan;
    auto finish = [&](int rc, const char *failure) {
        m_plan = nullptr;
        if (banded)
            effects::detail::runPlan(plan);
        if (failure != nullptr)
            Trace("%s", failure);
        return rc;
    };

    int rc;
    if (adjust.iDescreen != 0 && (rc = Denoise(buffer, len, info, 2)) != kOK)
        return finish(rc, "<--CImageEffect::ColorAdjustAll() Descreen error\n");
    if (adjust.Gamma != 10
        && (rc = GammaCorretion(buffer, len, d0, static_cast<double>(static_cast<float>(adjust.Gamma) / 10.0f))) != kOK)
        return finish(rc, "<--CImageEffect::ColorAdjustAll() gamma error\n");
    if ((mode == 4 || mode == 8) && info->bitsPerPixel == 24 && adjust.iFade != 0
        && (rc = CorrectFading(buffer, len, info, static_cast<uint32_t>(adjust.iFade))) != kOK)
        return finish(rc, "<--CImageEffect::ColorAdjustAll() CorrectFading error\n");
    const int *curves = adjust.ColorCurse;
    if ((curves[0] | curves[1] | curves[2] | curves[3]) != 0
        && (rc = ColorCurse_Ajust(buffer, len, info, curves)) != kOK)
        return finish(rc, "<--CImageEffect::ColorAdjustAll() ColorCurse_Ajust error\n");
    bool brightOrContrast = false;
    for (int i = 0; i < 4; ++i)
        brightOrContrast = brightOrContrast || adjust.Brightness[i] != 0 || adjust.Contrast[i] != 0;
    if (brightOrContrast && (rc = DoBrightAndContrast(buffer, len, info, adjust.Brightness, adjust.Contrast)) != kOK)
        return finish(rc, "<--CImageEffect::ColorAdjustAll() DoBrightAndContrast error\n");
    if (adjust.Saturation != 0 && (rc = DoSaturation(buffer, len, info, adjust.Saturation)) != kOK)
        return finish(rc, "<--CImageEffect::ColorAdjustAll() DoSaturation error\n");
    if (adjust.iImgOpposite != 0)
        ImgOpposite(buffer, len, info->bitsPerPixel);
    return finish(kOK, nullptr);
}
