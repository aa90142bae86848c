// Taking typed values off the front of a fuzz input; past its end every
// value reads as zero, so an entry never reads outside what it was given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelmar::fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(data ? size : 0) {}

    template <class T> T take()
    {
        T v{};
        size_t k = std::min(sizeof(T), n_);
        if (k)
            std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    // Up to n bytes.
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, n_);
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        n_ -= n;
        return out;
    }
    std::string text(size_t n)
    {
        auto b = bytes(n);
        return std::string(b.begin(), b.end());
    }
    // Everything left.
    std::vector<uint8_t> rest() { return bytes(n_); }
    size_t left() const { return n_; }

private:
    const uint8_t *p_;
    size_t n_;
};

}  // namespace kelmar::fuzz
