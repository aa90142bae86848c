// Gamma, brightness and contrast, saturation and the fixed colour curves.
// Every tone change is folded into 256-entry tables before the pixels are touched.
#include <algorithm>
#include <cmath>
#include <vector>

#include "CImageEffect.h"
#include "Chain.h"
#include "EffectTrace.h"
#include "Layout.h"

using effects::Curve;
using effects::Trace;

namespace {

bool walkable(const SrcImgInfo &info, uint64_t length)
{
    return effects::detail::rowsFit(info.ImageWidth, info.ImageHeight, info.ImageLineBytes, info.bitsPerPixel, length);
}

} // namespace

void CImageEffect::CreateGammaTable()
{
    const double e = 1.0 / gammaValue;
    const double k = std::pow(255.0, -e) * 255.0;
    const uint8_t *source = gammaBits == 24 ? toneTable24 : toneTable8;
    for (int i = 0; i < 256; ++i) {
        const double v = std::floor(std::min(255.0, std::pow(static_cast<double>(source[i]), e) * k) + 0.5);
        gammaTable[i] = (v > 0.0) ? static_cast<uint8_t>(v) : 0; // NaN and negatives give 0
    }
}

void CImageEffect::CreateGammaTable(uint8_t bitsPerPixel, double gamma)
{
    if (bitsPerPixel == gammaBits && gamma == gammaValue)
        return;
    gammaBits = bitsPerPixel;
    gammaValue = gamma;
    CreateGammaTable();
}

int CImageEffect::GammaCorretion(uint8_t *buffer, uint64_t length, uint8_t bitsPerPixel, double gamma)
{
    Trace("-->CImageEffect::GammaCorretion(%f)\n", gamma);
    if (buffer == nullptr) {
        Trace("<--CImageEffect::GammaCorretion() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    // A gamma of 0 (or not a number) has no exponent 1/gamma.
    if (bitsPerPixel < 8 || !(gamma > 0.0) || !std::isfinite(gamma)) {
        Trace("<--CImageEffect::GammaCorretion() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    if (std::fabs(gamma - 1.0) < 9.999999974752427e-07) {
        Trace("<--CImageEffect::GammaCorretion(1) do nothing and return\n");
        return kOK;
    }
    CreateGammaTable(bitsPerPixel, gamma);
    if (m_plan != nullptr) {
        m_plan->gamma = true;
        std::copy(gammaTable, gammaTable + 256, m_plan->gammaTable);
    } else {
        effects::detail::lookupAll(buffer, length, gammaTable);
    }
    return kOK;
}

int CImageEffect::DoBrightAndContrast(
    uint8_t *buffer, uint64_t length, const SrcImgInfo *info, const int brightness[4], const int contrast[4])
{
    Trace("-->CImageEffect::DoBrightAndContrast(2)\n");
    if (brightness != nullptr && contrast != nullptr) {
        Trace("CImageEffect::DoBrightAndContrast(Bright:All=%d ,R=%d, G=%d, B=%d )\n", brightness[0], brightness[1],
            brightness[2], brightness[3]);
        Trace("CImageEffect::DoBrightAndContrast(Contrast:All=%d ,R=%d, G=%d, B=%d )\n", contrast[0], contrast[1],
            contrast[2], contrast[3]);
    }
    if (buffer == nullptr || info == nullptr || brightness == nullptr || contrast == nullptr) {
        Trace("<--CImageEffect::DoBrightAndContrast() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    bool allZero = true, inRange = true;
    for (int i = 0; i < 4; ++i) {
        allZero = allZero && brightness[i] == 0 && contrast[i] == 0;
        inRange = inRange && brightness[i] >= -100 && brightness[i] <= 100 && contrast[i] >= -100 && contrast[i] <= 100;
    }
    if (allZero) {
        Trace("<--CImageEffect::DoBrightAndContrast() do nothing with 0\n");
        return kOK;
    }
    if (!inRange) {
        Trace("<--CImageEffect::DoBrightAndContrast() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    if (info->bitsPerPixel < 8) {
        Trace("<--CImageEffect::DoBrightAndContrast() with COLORTYPE_MONO\n");
        return kParameterInvalid;
    }
    const bool walk = info->bitsPerPixel == 8 || info->bitsPerPixel == 24;
    if (walk && !walkable(*info, length)) {
        Trace("<--CImageEffect::DoBrightAndContrast() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }

    // Channel curves by pixel byte: with colorOrder 1 byte 0 is blue.
    const int b0 = info->colorOrder == 1 ? 3 : 1, b2 = info->colorOrder == 1 ? 1 : 3;
    Curve r = effects::identityCurve(), g = r, b = r, all = r;
    effects::applyBrightContrast(r, brightness[b0], contrast[b0]);
    effects::applyBrightContrast(g, brightness[2], contrast[2]);
    effects::applyBrightContrast(b, brightness[b2], contrast[b2]);
    effects::applyBrightContrast(all, brightness[0], contrast[0]);
    std::copy(r.begin(), r.end(), curveR);
    std::copy(g.begin(), g.end(), curveG);
    std::copy(b.begin(), b.end(), curveB);
    if (info->bitsPerPixel == 8) {
        // Gray uses the All pair only.
        applyCurves(buffer, *info, all.data(), nullptr, nullptr);
    } else if (info->bitsPerPixel == 24) {
        for (int i = 0; i < 256; ++i) {
            curveR[i] = all[curveR[i]];
            curveG[i] = all[curveG[i]];
            curveB[i] = all[curveB[i]];
        }
        applyCurves(buffer, *info, curveR, curveG, curveB);
    }
    return kOK;
}

void CImageEffect::applyCurves(
    uint8_t *buffer, const SrcImgInfo &info, const uint8_t *c0, const uint8_t *c1, const uint8_t *c2)
{
    const uint8_t *curves[3] = {c0, c1, c2};
    const int channels = info.bitsPerPixel == 24 ? 3 : 1;
    effects::detail::planOrRun(m_plan, buffer, info, [&](effects::detail::PixelPlan &plan) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 256; ++i)
                plan.curve[c][i] = curves[c][plan.curves ? plan.curve[c][i] : i];
        plan.curves = true;
    });
}

int CImageEffect::DoSaturation(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, int saturation)
{
    Trace("-->CImageEffect::DoSaturation()\n");
    Trace("CImageEffect::DoBrightAndContrast(iSaturationt:%d)\n", saturation);
    if (buffer == nullptr || info == nullptr) {
        Trace("<--CImageEffect::DoSaturation() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    if (saturation == 0) {
        Trace("<--CImageEffect::DoSaturation() do nothing with 0\n");
        return kOK;
    }
    if (info->bitsPerPixel < 9) {
        Trace("<--CImageEffect::DoSaturation() do nothing with COLORTYPE_GRAY and COLORTYPE_MONO\n");
        return kOK;
    }
    if (saturation < -100 || saturation > 100) {
        Trace("<--CImageEffect::DoSaturation() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    if (info->bitsPerPixel != 24)
        return kOK;
    if (!walkable(*info, length)) {
        Trace("<--CImageEffect::DoSaturation() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    // Each byte moves away from (or towards) the pixel's gray by k / 256.
    const int k = (256 * saturation + 25600) / 100;
    effects::detail::planOrRun(m_plan, buffer, *info, [&](effects::detail::PixelPlan &p) {
        p.saturation = true;
        p.saturationK = k;
    });
    Trace("<--CImageEffect::DoSaturation()\n");
    return kOK;
}

int CImageEffect::ColorCurse_Ajust(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, const int selectors[4])
{
    if (selectors != nullptr)
        Trace(" in CImageEffect::ColorCurse_Ajust(All=%d ,R=%d, G=%d, B=%d )\n", selectors[0], selectors[1],
            selectors[2], selectors[3]);
    if (buffer == nullptr || info == nullptr || selectors == nullptr) {
        Trace("<--CImageEffect::ColorCurse_Ajust() with ERROR_NULL_Point\n");
        return kNullPoint;
    }
    if (selectors[0] == 0 && selectors[1] == 0 && selectors[2] == 0 && selectors[3] == 0) {
        Trace("<--CImageEffect::ColorCurse_Ajust() do nothing\n");
        return kOK;
    }
    const bool walk = info->bitsPerPixel == 8 || info->bitsPerPixel == 24;
    if (walk && !walkable(*info, length)) {
        Trace("<--CImageEffect::ColorCurse_Ajust() with ERROR_ParameterInvalid\n");
        return kParameterInvalid;
    }
    // Selector n replaces each entry by fixed curve n at it; All is applied after.
    Curve fixed[5];
    for (int n = 0; n <= 4; ++n)
        fixed[n] = effects::fixedCurve(n);
    auto pick = [&](int s) -> const Curve & { return fixed[(s >= 1 && s <= 4) ? s : 0]; };
    const int s0 = info->colorOrder == 1 ? selectors[3] : selectors[1];
    const int s2 = info->colorOrder == 1 ? selectors[1] : selectors[3];
    const Curve &c0 = pick(s0), &c1 = pick(selectors[2]), &c2 = pick(s2), &all = pick(selectors[0]);
    for (int i = 0; i < 256; ++i) {
        curveR[i] = all[c0[i]];
        curveG[i] = all[c1[i]];
        curveB[i] = all[c2[i]];
    }
    Trace("w=%d, h=%d,iLB=%d, img_l=%ld\n ", static_cast<int>(info->ImageWidth), static_cast<int>(info->ImageHeight),
        static_cast<int>(info->ImageLineBytes), static_cast<long>(length));
    if (walk)
        applyCurves(buffer, *info, curveR, curveG, curveB);
    Trace(" out  CImageEffect::ColorCurse_Ajust()\n");
    return kOK;
}
