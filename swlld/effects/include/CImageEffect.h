// The scan engine's image effects. Every operation works in place on a buffer
// the caller owns, described by the caller's SrcImgInfo (or by explicit sizes);
// RotateInto writes its result into a second buffer of the caller's.
// One object per scanner, used by one thread: it caches its gamma table and a
// scratch buffer for the rotations between calls. A call may spread its rows
// over a few helper threads of the library; it returns when they are done.
#pragma once

#include <cstdint>
#include <memory>

#include "SrcImgInfo.h"
#include "ToneCurves.h"

namespace effects::detail {
struct PixelPlan;
}

class CImageEffect
{
public:
    // Engine status codes returned by the operations.
    static constexpr int kOK = 0;
    static constexpr int kParameterInvalid = 4; // ERROR_ParameterInvalid
    static constexpr int kNoEnoughMemory = 14; // ERROR_NoEnoughMemory
    static constexpr int kNullPoint = 20; // ERROR_NULL_Point

    // Images larger than this (bytes) or wider / higher than kMaxDimension are refused.
    static constexpr uint64_t kMaxImageBytes = uint64_t {1} << 32;
    static constexpr uint32_t kMaxDimension = uint32_t {1} << 20;

    CImageEffect();
    CImageEffect(const CImageEffect &other);
    CImageEffect &operator=(const CImageEffect &other);
    virtual ~CImageEffect();

    void SetDevicePlatform(int platform);

    // --- geometry -------------------------------------------------------------
    // Rows are packed: (depth * width + 7) / 8 bytes each. Depths 1, 8, 24, 32.
    // 90 and 270 turn counter-clockwise and clockwise; the caller swaps width and
    // height afterwards. A 1-bit quarter turn needs a height that is a multiple of 8.
    // The overloads with bufferLength refuse images larger than the buffer.
    int Rotate_180(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer);
    int Rotate90(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer);
    int Rotate270(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer);
    int Rotate_180(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength);
    int Rotate90(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength);
    int Rotate270(uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength);
    // Turns the image in src into dst, which must not overlap it: 90 turns
    // counter-clockwise, 180 half way, 270 clockwise, each as the in-place turn
    // does (after a quarter turn dst has `height` pixels per row and `width`
    // rows). src holds srcLength bytes, dst dstLength; a turn whose image or
    // result does not fit is refused (4) before anything is written.
    int RotateInto(uint32_t degrees, uint32_t height, uint32_t width, uint32_t depth, const uint8_t *src,
        uint64_t srcLength, uint8_t *dst, uint64_t dstLength);
    // Frees the scratch buffer the in-place turns keep between calls.
    void ReleaseScratch();

    // Whitens the margins of the page that fall inside this buffer (a band of the page).
    int ImgEdgeErase(
        uint8_t *buffer, SrcImgInfo *info, int left, int right, int top, int bottom, int rowsBefore, uint32_t pageRows);

    // Paper code whose size is within 2 mm of the image, 0 when none (or when the
    // resolution is 0).
    int GetPaperSize(uint32_t width, uint32_t height, uint32_t resolution);
    // Writes the paper's width and height (hundredths of a millimetre); 0 found, 1 not.
    int GetPaperSize2(int paperCode, uint32_t *width, uint32_t *height);

    // --- pixel formats ----------------------------------------------------------
    // The 32-bit argument is ignored (kept for the callers' signature).
    int ConvertRGBtoGray(uint8_t *buffer, SrcImgInfo *info, uint32_t unused, uint64_t *outLength);
    int convertGraytoBW(
        uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength, uint8_t threshold, uint64_t *outLength);
    int ConvertGraytoBWwithHalftone(uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength, uint64_t *outLength);
    // threshold -1 selects the halftone screen.
    int ConvertRGBtoBW(uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength, int threshold, uint64_t *outLength);
    int ImgOpposite(uint8_t *buffer, uint64_t length, uint8_t bitsPerPixel);

    // Packed formats of the M scanner; bytesPerRow must be nonzero.
    int convertBGRPackedData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer);
    int ConvertXRGBData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer, uint32_t *outLength);
    int ConvertInterlaceData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer);
    int convertInterlaceMirroredData(uint32_t bytesPerRow, uint32_t length, uint8_t *buffer);

    // --- tone, colour and clean-up ------------------------------------------------
    // The pixel walkers below refuse (4) a descriptor whose rows do not fit in length.
    void CreateGammaTable();
    void CreateGammaTable(uint8_t bitsPerPixel, double gamma);
    int GammaCorretion(uint8_t *buffer, uint64_t length, uint8_t bitsPerPixel, double gamma);
    int DoBrightAndContrast(
        uint8_t *buffer, uint64_t length, const SrcImgInfo *info, const int brightness[4], const int contrast[4]);
    int DoSaturation(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, int saturation);
    int ColorCurse_Ajust(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, const int selectors[4]);
    int Denoise(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, int level);
    int CorrectFading(uint8_t *buffer, uint64_t length, const SrcImgInfo *info, uint32_t level);
    // The buffer holds ImageHeight rows of ImageLineBytes bytes.
    int RemoveBackGround(
        const SrcImgInfo *info, uint8_t *buffer, uint8_t automatic, uint32_t colour, int range, uint8_t channelMask);
    // The whole chain for one page or band; mode 0 black and white, 2 gray, 4 and 8
    // colour. The buffer holds ImageHeight rows of ImageLineBytes bytes.
    int ColorAdjustAll(uint32_t mode, SrcImgInfo *info, uint8_t *buffer, ColorAdjust adjust);

    // Tables (read by tests and by the data adjustment's diagnostics).
    int m_iDevicePlatform = 11;
    uint8_t toneTable24[256];
    uint8_t toneTable8[256];
    uint8_t gammaTable[256];
    uint8_t curveR[256];
    uint8_t curveG[256];
    uint8_t curveB[256];
    uint8_t gammaBits = 24;
    double gammaValue = 1.0;

private:
    uint8_t *scratch(uint64_t size);
    int rotateInPlace(
        uint32_t degrees, uint32_t height, uint32_t width, uint32_t depth, uint8_t *buffer, uint64_t bufferLength);
    int convertToBW(const char *name, bool halftone, uint8_t *buffer, SrcImgInfo *info, uint64_t bufferLength,
        uint8_t threshold, uint64_t *outLength);
    // Curves by pixel byte (8-bit data: the first) applied to the pixels, or added to m_plan.
    void applyCurves(uint8_t *buffer, const SrcImgInfo &info, const uint8_t *c0, const uint8_t *c1, const uint8_t *c2);

    // While ColorAdjustAll plans its run, the steps check their arguments and
    // build their tables as usual but add their pixel work here; the run then
    // goes over the image once, band by band.
    effects::detail::PixelPlan *m_plan = nullptr;
    std::unique_ptr<uint8_t[]> m_scratch;
    uint64_t m_scratchSize = 0;
};
