#include "installer/Manager/QMText.h"

#include <algorithm>
#include <cctype>

namespace installer {

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when invalid.
std::size_t decode(std::string_view text, std::size_t i, char32_t &cp)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t n;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

} // namespace

std::optional<std::u32string> utf8CodePoints(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode(text, i, cp);
        if (n == 0)
            return std::nullopt;
        out += cp;
        i += n;
    }
    return out;
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        char32_t cp;
        i += std::max<std::size_t>(1, decode(text, i, cp));
    }
    return count;
}

std::string_view utf8Prefix(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t k = 0; k < count && i < text.size(); ++k) {
        char32_t cp;
        i += std::max<std::size_t>(1, decode(text, i, cp));
    }
    return text.substr(0, i);
}

std::string_view utf8CutBytes(std::string_view text, std::size_t bytes)
{
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        std::size_t n = std::max<std::size_t>(1, decode(text, i, cp));
        if (i + n > bytes)
            break;
        i += n;
    }
    return text.substr(0, i);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    if (part.empty())
        return true;
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
        [](char x, char y) { return lower(x) == lower(y); });
    return it != text.end();
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string blanksToUnderscores(std::string text)
{
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace installer
