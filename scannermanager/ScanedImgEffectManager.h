// The page assembler the applications use: applies the job's image effects
// to each block of rows before it is stored, and turns gray into black and
// white for black-and-white scans (the scanner is asked for gray then).
#pragma once

#include "scannermanager/ScanedDataManager.h"

namespace scannermanager {

class ScanedImgEffectManager : public ScanedDataManager {
public:
    ScanedImgEffectManager() = default;
    ~ScanedImgEffectManager() override = default;

    // 0 or the failing effect's code (1).
    int doImgEffectBlock(ScanDataBlock *block) override;
    int cropBlock(ScanDataBlock *block) override;

private:
    // Every step of the job's settings in one pass (PageEffects.h).
    int fusedEffects(ScanDataBlock *block, const ScanSetting &s, int bpp);
};

} // namespace scannermanager
