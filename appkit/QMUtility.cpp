#include "appkit/QMUtility.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace qm {

namespace {

bool isSpace(std::uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

template <typename Json> bool jsonSafe(const Json &v)
{
    switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return false;
    case nlohmann::json::value_t::string:
        return hasVisibleText(v.template get_ref<const std::string &>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        return !v.empty();
    case nlohmann::json::value_t::binary:
        return !v.get_binary().empty();
    default:
        return true;
    }
}

} // namespace

bool hasVisibleText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<std::uint8_t>(text[i]);
        std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (n == 4 || i + n >= text.size())
            return true;
        std::uint32_t cp = n == 0 ? c : (c & (0x3F >> n));
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<std::uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!isSpace(cp))
            return true;
        i += n + 1;
    }
    return false;
}

bool isSafe(const nlohmann::json &value) { return jsonSafe(value); }
bool isSafe(const nlohmann::ordered_json &value) { return jsonSafe(value); }

} // namespace qm
