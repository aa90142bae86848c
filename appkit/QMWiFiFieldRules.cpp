#include "appkit/QMWiFiFieldRules.h"

#include <array>

#include "platform/text/utf8.h"

namespace qm {

bool isVailePassword(std::string_view utf8)
{
    // The four symbols beyond ASCII, as UTF-8.
    static constexpr std::array<std::string_view, 4> kSymbols {"¥", "€", "£", "•"};
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++chars) {
        if (chars == kWiFiMaxPasswordChars)
            return false;
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c <= 0x7E) {
            ++i;
            continue;
        }
        std::size_t matched = 0;
        for (std::string_view symbol : kSymbols)
            if (utf8.substr(i, symbol.size()) == symbol)
                matched = symbol.size();
        if (matched == 0)
            return false;
        i += matched;
    }
    return true;
}

bool isVaileSSID(std::string_view utf8)
{
    if (!platform::text::isUtf8(utf8))
        return false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // C0 and DEL; C1 (U+0080-U+009F) is 0xC2 followed by 0x80-0x9F.
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

} // namespace qm
