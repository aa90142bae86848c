#include "scannermanager/ScanedImgEffectManager.h"

#include "scannermanager/ImgEffectWrap.h"
#include "scannermanager/ScanLog.h"

namespace scannermanager {

int ScanedImgEffectManager::cropBlock(ScanDataBlock *block) { return ScanedDataManager::cropBlock(block); }

int ScanedImgEffectManager::doImgEffectBlock(ScanDataBlock *block) {
    if (cancelFlag || block == nullptr || block->job == nullptr)
        return 0;
    const ScanSetting &s = block->job->setting;
    const int bpp = block->job->bytesPerPixel;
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

} // namespace scannermanager
