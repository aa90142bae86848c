// The simulated USB printer of the status monitor's program test and
// benchmark: plug settings with a dynamic status block that has something to
// say.
#pragma once

#include <cstdint>
#include <string>

namespace lookout::test {

inline std::string hexOf(const std::string &bytes)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The printer's dynamic block: busy, black toner at 15 %, "toner low".
inline std::string tonerLowBlock()
{
    std::string b(392, '\0');
    b[2] = 9;
    b[6] = 15;
    auto put = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(74, 0x10101005);
    put(82, 0x30103004);
    return b;
}

// The plug settings of that printer with the given serial number.
inline std::string tonerLowPrinter(const std::string &serial)
{
    return R"({"serial": ")" + serial + R"(", "blocks": {"dynamic": ")" + hexOf(tonerLowBlock()) + R"("}})";
}

} // namespace lookout::test
