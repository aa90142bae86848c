// PageFit: the line fitting of a page into its slot, shared by the
// scanner classes.
#pragma once

#include <cstdint>
#include <cstring>

namespace swlld {

// Copies `lines` rows of inLine bytes (from byte xoff on, copy bytes of
// each) into rows of outLine bytes, whitening the rest of each row. in and
// out may be the same memory (a page turned straight into its slot): rows
// that shrink move forward, rows that grow (never cut, xoff 0) move from
// the last one back, so no row is overwritten before it has moved.
inline void FitRows(const uint8_t *in, uint64_t inLine, uint64_t xoff, uint8_t *out, uint64_t outLine, uint64_t copy,
                    int lines) {
    auto one = [&](int i) {
        uint8_t *dst = out + uint64_t(i) * outLine;
        std::memmove(dst, in + uint64_t(i) * inLine + xoff, copy);
        if (copy < outLine)
            std::memset(dst + copy, 0xFF, outLine - copy);
    };
    if (outLine <= inLine) {
        for (int i = 0; i < lines; ++i)
            one(i);
    } else {
        for (int i = lines - 1; i >= 0; --i)
            one(i);
    }
}

} // namespace swlld
