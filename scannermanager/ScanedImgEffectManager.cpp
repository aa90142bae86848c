#include "scannermanager/ScanedImgEffectManager.h"

#include <array>
#include <cmath>

#include "ImageEffectTables.h"
#include "PageEffects.h"
#include "ToneCurves.h"
#include "scannermanager/ImgEffectWrap.h"
#include "scannermanager/ScanLog.h"

namespace scannermanager {

int ScanedImgEffectManager::cropBlock(ScanDataBlock *block) { return ScanedDataManager::cropBlock(block); }

namespace {

// The curves of the curve and brightness steps composed: brightness and
// contrast after the selected curves, by pixel byte.
void PageCurves(const ScanSetting &s, effects::Curve out[3]) {
    ToneCurves curves;
    auto select = [](effects::Curve &curve, int selector) {
        if (selector >= 1 && selector <= 4)
            curve = composeCurves(effects::fixedCurve(selector), curve);
    };
    effects::Curve *byByte[3] = {&curves.curve0, &curves.curve1, &curves.curve2};
    const int selectors[3] = {s.curver[1], s.curver[2], s.curver[3]};
    for (int c = 0; c < 3; ++c)
        select(*byByte[c], selectors[c]);
    for (int c = 0; c < 3; ++c)
        select(*byByte[c], s.curver[0]);
    effects::Curve all = effects::identityCurve();
    effects::applyBrightContrast(all, s.bright[0], s.contrast[0]);
    for (int c = 0; c < 3; ++c) {
        effects::Curve bc = effects::identityCurve();
        effects::applyBrightContrast(bc, s.bright[c + 1], s.contrast[c + 1]);
        out[c] = composeCurves(all, composeCurves(bc, *byByte[c]));
    }
}

} // namespace

int ScanedImgEffectManager::doImgEffectBlock(ScanDataBlock *block) {
    if (cancelFlag || block == nullptr || block->job == nullptr)
        return 0;
    const ScanSetting &s = block->job->setting;
    const int bpp = block->job->bytesPerPixel;
    // Blocks of 1- or 3-byte pixels take every step in one pass over their
    // rows; the steps one by one below give the same bytes.
    if (block->data != nullptr && block->lines > 0 && block->width > 0 &&
        (bpp == 1 || (bpp == 3 && s.colorType != 0)))
        return fusedEffects(block, s, bpp);
    EffectImage image{block->lines, block->width * bpp, block->width, 8 * bpp, block->data};
    ImgEffectWrap wrap;

    if (s.colorType == 0) {
        // Gray rows become packed bits at the start of each row, in place.
        EffectImage bits{block->lines, block->width, block->width, 1, block->data};
        int r;
        if (s.isHalfTone != 0) {
            r = wrap.BinarizeHalftone(image, bits, uint32_t(block->linesDone), s.resolution);
        } else {
            wrap.ApplyGamma(image, 1, float(s.gamma / 10.0));
            r = wrap.BinarizeThreshold(image, bits, uint32_t(s.threshold));
        }
        block->length = int64_t(block->width) * block->lines;
        return r;
    }

    int last = 0;
    if (s.descreen != 0) {
        const int r = wrap.Descreen(image);
        if (r != 0) {
            smLog("ScanedImgEffectManager doImgEffectBlock error: Descreen %d", r);
            return r;
        }
        if (cancelFlag)
            return 0;
    }
    if (s.gamma != 0 && s.gamma != 10) {
        last = wrap.ApplyGamma(image, 0, float(double(s.gamma) / 10.0));
        if (cancelFlag)
            return 0;
    }
    if (s.colorType == 2 && s.fade != 0) {
        const int r = wrap.CorrectFading(image, s.fade);
        if (r != 0) {
            smLog("ScanedImgEffectManager doImgEffectBlock error: CorrectFading %d", r);
            return r;
        }
        last = 0;
        if (cancelFlag)
            return 0;
    }
    if (s.curver[0] != 0 || s.curver[1] != 0 || s.curver[2] != 0 || s.curver[3] != 0) {
        const int r = wrap.ColorCurve_Ajust(image, s.curver[0], s.curver[1], s.curver[2], s.curver[3]);
        if (r != 0) {
            smLog("ScanedImgEffectManager doImgEffectBlock error: ColorCurve_Ajust %d", r);
            return r;
        }
        last = 0;
        if (cancelFlag)
            return 0;
    }
    bool any = false;
    for (int i = 0; i < 4; ++i)
        any = any || s.bright[i] != 0 || s.contrast[i] != 0;
    if (!any)
        return last;
    const int r = wrap.Change_BrightAndConsent(image, s.bright, s.contrast);
    if (r != 0) {
        smLog("ScanedImgEffectManager doImgEffectBlock error: Change_BrightAndConsent %d", r);
        return r;
    }
    return 0;
}

int ScanedImgEffectManager::fusedEffects(ScanDataBlock *block, const ScanSetting &s, int bpp) {
    const uint32_t width = uint32_t(block->width), rows = uint32_t(block->lines);
    if (s.colorType == 0) {
        block->length = int64_t(block->width) * block->lines;
        effects::PageBits bits;
        bits.buffer = block->data;
        bits.width = width;
        bits.height = rows;
        effects::Curve gamma;
        if (s.isHalfTone != 0) {
            bits.screen = &effects::halftoneMatrix();
            bits.firstRow = uint32_t(block->linesDone);
            if (s.resolution <= 299)
                bits.level = effects::halftoneLowResMap.data();
        } else {
            if (gammaCurve(effects::buildToneTable8(), float(s.gamma / 10.0), gamma))
                bits.before = gamma.data();
            bits.threshold = uint32_t(s.threshold);
        }
        effects::packPageBits(bits);
        return 0;
    }
    effects::PageTones tones;
    tones.buffer = block->data;
    tones.width = width;
    tones.height = rows;
    tones.bytesPerPixel = uint32_t(bpp);
    int last = 0;
    if (s.descreen != 0)
        tones.denoiseLevel = 2;
    effects::Curve gamma;
    if (s.gamma != 0 && s.gamma != 10) {
        const auto tone = bpp == 3 ? effects::buildToneTable24() : effects::buildToneTable8();
        if (gammaCurve(tone, float(double(s.gamma) / 10.0), gamma))
            tones.gamma = gamma.data();
        else
            last = 1;
    }
    if (s.colorType == 2 && s.fade != 0) {
        tones.fadeLevel = uint32_t(s.fade >= 1 && s.fade <= 3 ? s.fade : 0);
        last = 0;
    }
    bool curves = s.curver[0] != 0 || s.curver[1] != 0 || s.curver[2] != 0 || s.curver[3] != 0;
    for (int i = 0; i < 4; ++i)
        curves = curves || s.bright[i] != 0 || s.contrast[i] != 0;
    effects::Curve byByte[3];
    if (curves) {
        PageCurves(s, byByte);
        for (int c = 0; c < 3; ++c)
            tones.curves[c] = byByte[c].data();
        last = 0;
    }
    effects::runPageTones(tones);
    return last;
}

} // namespace scannermanager
