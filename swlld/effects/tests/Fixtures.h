// Small image helpers shared by the effect tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CImageEffect.h"

using Bytes = std::vector<uint8_t>;

inline SrcImgInfo Describe(uint8_t bits, uint32_t width, uint32_t height, uint32_t lineBytes)
{
    SrcImgInfo info {};
    info.bitsPerPixel = bits;
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.ImageLineBytes = lineBytes;
    info.iResolution = 300;
    return info;
}

inline Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

// Bytes of a row of 1-bit pixels written as "1011 0..." ('1' white, '0' black, blanks ignored),
// padded with 0 bits to whole bytes.
inline Bytes Bits(const std::string &text)
{
    Bytes out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}
