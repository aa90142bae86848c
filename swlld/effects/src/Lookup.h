// Private helpers: run bytes through 256-entry tables, eight bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace effects::detail {

// Every byte of p[0..n) through t.
inline void lookupBytes(uint8_t *p, uint64_t n, const uint8_t *t)
{
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        uint64_t out = 0;
        for (int b = 0; b < 8; ++b)
            out |= uint64_t {t[(v >> (8 * b)) & 0xFF]} << (8 * b);
        std::memcpy(p + i, &out, 8);
    }
    for (; i < n; ++i)
        p[i] = t[p[i]];
}

// Byte 0, 1, 2 of each of `pixels` 3-byte pixels through t0, t1, t2.
inline void lookupPixels3(uint8_t *p, uint64_t pixels, const uint8_t *t0, const uint8_t *t1, const uint8_t *t2)
{
    const uint8_t *tables[3] = {t0, t1, t2};
    uint64_t x = 0;
    // Eight pixels are 24 bytes: three words whose byte j belongs to channel (8 * word + j) % 3.
    for (; x + 8 <= pixels; x += 8, p += 24) {
        uint64_t w[3];
        std::memcpy(w, p, 24);
        for (int k = 0; k < 3; ++k) {
            uint64_t out = 0;
            for (int b = 0; b < 8; ++b)
                out |= uint64_t {tables[(8 * k + b) % 3][(w[k] >> (8 * b)) & 0xFF]} << (8 * b);
            w[k] = out;
        }
        std::memcpy(p, w, 24);
    }
    for (; x < pixels; ++x, p += 3) {
        p[0] = t0[p[0]];
        p[1] = t1[p[1]];
        p[2] = t2[p[2]];
    }
}

} // namespace effects::detail
