// Bytes as lower-case hexadecimal, the form the simulated printers'
// transcripts and replies use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmar::testenv {

inline std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

} // namespace kelmar::testenv
