// Private helpers: bounded image geometry for the effects.
#pragma once

#include <cstdint>

#include "CImageEffect.h"

namespace effects::detail {

constexpr uint64_t kUnknownLength = ~uint64_t {0};

// Bytes of one row of `width` pixels at `bits` bits per pixel, rounded up.
inline uint64_t rowBytes(uint64_t width, uint64_t bits) { return (width * bits + 7) / 8; }

// True when `height` rows of `width` pixels of `bits` bits, `lineBytes` apart, are
// within the size limits and inside `length` bytes (the last row may be short).
inline bool rowsFit(uint64_t width, uint64_t height, uint64_t lineBytes, uint64_t bits, uint64_t length)
{
    if (width > CImageEffect::kMaxDimension || height > CImageEffect::kMaxDimension
        || lineBytes > CImageEffect::kMaxImageBytes)
        return false;
    const uint64_t row = rowBytes(width, bits);
    if (row > lineBytes)
        return false;
    if (height == 0)
        return true;
    const uint64_t need = (height - 1) * lineBytes + row;
    return need <= length && need <= CImageEffect::kMaxImageBytes;
}

} // namespace effects::detail
