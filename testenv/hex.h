// Bytes as lower-case hexadecimal, the form the simulated printers'
// transcripts and replies use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmar::testenv {

// Of any sequence of bytes: a vector of uint8_t or the bytes of a string.
template <typename Bytes> std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out += {digits[b >> 4], digits[b & 15]};
    }
    return out;
}

} // namespace kelmar::testenv
