// Image descriptor and colour-adjustment record shared by the scan engine's
// data adjustment and its image effects.
#pragma once

#include <cstddef>
#include <cstdint>

// Describes the pixels an effect works on. The caller fills it; conversions
// that change the pixel format rewrite it. 44 bytes, copied whole.
struct SrcImgInfo
{
    uint8_t bitsPerPixel; // 1, 8 or 24 (32 for the rotations only)
    uint8_t colorOrder; // 0: byte 0 of a 24-bit pixel is red; 1: byte 0 is blue
    uint8_t alignTo32; // black-and-white output aligned to 32 pixels / rows
    uint8_t reserved0;
    uint32_t ImageWidth; // pixels per row
    uint32_t ImageHeight; // rows
    uint32_t ImageLineBytes; // bytes from one row to the next
    uint32_t startLine; // page row of the buffer's first row (halftone phase)
    uint32_t iResolution; // dots per inch
    uint16_t thresholdCopy; // written by the data adjustment, read by nobody here
    uint8_t reserved[18];
};
static_assert(sizeof(SrcImgInfo) == 44);
static_assert(offsetof(SrcImgInfo, ImageWidth) == 4);
static_assert(offsetof(SrcImgInfo, ImageHeight) == 8);
static_assert(offsetof(SrcImgInfo, ImageLineBytes) == 12);
static_assert(offsetof(SrcImgInfo, startLine) == 16);
static_assert(offsetof(SrcImgInfo, iResolution) == 20);
static_assert(offsetof(SrcImgInfo, thresholdCopy) == 24);

// Colour adjustments of a job: 19 signed 32-bit values, passed by value.
// "R" and "B" name pixel bytes 0 and 2 when colorOrder is 0, bytes 2 and 0 when it is 1.
struct ColorAdjust
{
    int32_t Brightness[4]; // All, R, G, B: -100..100
    int32_t Contrast[4]; // All, R, G, B: -100..100
    int32_t ColorCurse[4]; // All, R, G, B: fixed curve 0..4 (0 none)
    int32_t Gamma; // tenths; 10 is 1.0
    int32_t Threshold; // 0..255; -1 selects halftone
    int32_t iDescreen; // nonzero: smoothing
    int32_t reserved15; // belongs to the writer of the record
    int32_t iFade; // fading correction 0..3
    int32_t iImgOpposite; // nonzero: invert the result
    int32_t Saturation; // -100..100
};
static_assert(sizeof(ColorAdjust) == 19 * 4);
static_assert(offsetof(ColorAdjust, Gamma) == 12 * 4);
static_assert(offsetof(ColorAdjust, iFade) == 16 * 4);
static_assert(offsetof(ColorAdjust, Saturation) == 18 * 4);
