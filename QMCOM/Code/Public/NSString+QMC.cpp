#include "QMCOM/Code/Public/NSString+QMC.h"

#include <cstdint>
// GCC 12 reports a false "may be used uninitialized" inside <regex> at -O2
// (GCC bug 105562); the warning is about the library, not this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include <re2/re2.h>
#pragma GCC diagnostic pop

#include "platform/text/utf8.h"

namespace qmc {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the first case-insensitive occurrence of needle (ASCII folding;
// other bytes must match exactly), or npos.
size_t findNoCase(std::string_view hay, std::string_view needle)
{
    if (needle.empty())
        return 0;
    if (needle.size() > hay.size())
        return std::string_view::npos;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && asciiLower(hay[i + j]) == asciiLower(needle[j]))
            ++j;
        if (j == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Length of the white space or line end (ASCII or Unicode) at the start of
// s, 0 when there is none.
size_t leadingSpace(std::string_view s)
{
    if (s.empty())
        return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (s.size() >= 2 && c == 0xC2) {
        unsigned char d = static_cast<unsigned char>(s[1]);
        if (d == 0x85 || d == 0xA0)
            return 2; // NEL, no-break space
    }
    if (s.size() >= 3) {
        unsigned char d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
        if (c == 0xE1 && d == 0x9A && e == 0x80)
            return 3; // U+1680
        if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF))
            return 3;
        if (c == 0xE2 && d == 0x81 && e == 0x9F)
            return 3; // U+205F
        if (c == 0xE3 && d == 0x80 && e == 0x80)
            return 3; // U+3000
    }
    return 0;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUnreservedOrSubDelim(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

std::string percentEncode(std::string_view text, bool allowQuestionMark)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (isUnreservedOrSubDelim(c) || (allowQuestionMark && c == '?')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// libstdc++'s matcher recurses per character; every text tested here has a
// natural upper bound, and longer input is refused before matching.
bool boundedMatch(std::string_view text, size_t maxLength, const std::regex &re)
{
    if (text.size() > maxLength)
        return false;
    return std::regex_match(text.begin(), text.end(), re);
}

const char *const kIPv4Pattern = R"(^((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$)";

const char *const kIPv6Pattern
    = R"(^([\da-fA-F]{1,4}:){6}((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$|)"
      R"(^::([\da-fA-F]{1,4}:){0,4}((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$|)"
      R"(^([\da-fA-F]{1,4}:):([\da-fA-F]{1,4}:){0,3}((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$|)"
      R"(^([\da-fA-F]{1,4}:){2}:([\da-fA-F]{1,4}:){0,2}((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$|)"
      R"(^([\da-fA-F]{1,4}:){3}:([\da-fA-F]{1,4}:){0,1}((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$|)"
      R"(^([\da-fA-F]{1,4}:){4}:((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$|)"
      R"(^([\da-fA-F]{1,4}:){7}[\da-fA-F]{1,4}$|^:((:[\da-fA-F]{1,4}){1,6}|:)$|)"
      R"(^[\da-fA-F]{1,4}:((:[\da-fA-F]{1,4}){1,5}|:)$|^([\da-fA-F]{1,4}:){2}((:[\da-fA-F]{1,4}){1,4}|:)$|)"
      R"(^([\da-fA-F]{1,4}:){3}((:[\da-fA-F]{1,4}){1,3}|:)$|^([\da-fA-F]{1,4}:){4}((:[\da-fA-F]{1,4}){1,2}|:)$|)"
      R"(^([\da-fA-F]{1,4}:){5}:([\da-fA-F]{1,4})?$|^([\da-fA-F]{1,4}:){6}:$)";

const char *const kMACPattern = R"(^([A-Fa-f\d]{2}:){5}[A-Fa-f\d]{2}$)";

const char *const kHostNamePattern
    = R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)";

} // namespace

bool isValidUTF8(std::string_view s) { return platform::text::isUtf8(s); }

std::optional<std::string> qmc_stringFromCString(const char *cString)
{
    if (cString == nullptr)
        return std::string("(null)");
    std::string_view bytes(cString);
    if (!isValidUTF8(bytes))
        return std::nullopt;
    return std::string(bytes);
}

std::string qmc_deletePrefixes(
    std::string_view text, const std::vector<std::string> &prefixes, const std::vector<std::string> &suffixes)
{
    std::string work(text);
    for (const auto &prefix : prefixes) {
        size_t at = findNoCase(work, prefix);
        if (at != std::string::npos) {
            work.erase(0, at + prefix.size());
            break;
        }
    }
    for (const auto &suffix : suffixes) {
        size_t at = findNoCase(work, suffix);
        if (at != std::string::npos) {
            work.erase(at);
            break;
        }
    }
    return work;
}

std::string qmc_extractPrinterType(std::string_view name)
{
    static const std::vector<std::string> kPrefixes
        = {"orvane ", "orvane-", "orvane_", "printer ", "printer-", "printer_"};
    static const std::vector<std::string> kSuffixes = {" series", "-series", "_series"};
    return qmc_deletePrefixes(name, kPrefixes, kSuffixes);
}

bool _isSafe(std::string_view text)
{
    // Strip leading blanks; the text is safe as soon as a non-blank remains.
    while (!text.empty()) {
        size_t n = leadingSpace(text);
        if (n == 0)
            return true;
        text.remove_prefix(n);
    }
    return false;
}

bool _isSafe(const std::string &text) { return _isSafe(std::string_view(text)); }

bool _isSafe(const char *text) { return text != nullptr && _isSafe(std::string_view(text)); }

bool _isSafe(const std::optional<std::string> &text) { return text.has_value() && _isSafe(std::string_view(*text)); }

bool _isValidateByRegex(std::string_view text, const std::string &pattern)
{
    // The caller's pattern runs on RE2, whose time is linear in the text: on
    // a backtracking engine a pattern such as "(a*)*b" takes exponential time
    // (and libstdc++'s recurses per character).
    RE2::Options options;
    options.set_log_errors(false);
    RE2 re(pattern, options);
    return re.ok() && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

bool _isMACAddress(std::string_view text)
{
    static const std::regex re(kMACPattern);
    return boundedMatch(text, 17, re);
}

bool _isHostName(std::string_view text)
{
    // 253 characters is the longest name DNS can carry.
    static const std::regex re(kHostNamePattern);
    return boundedMatch(text, 253, re);
}

bool _isIPv4(std::string_view text)
{
    static const std::regex re(kIPv4Pattern);
    return boundedMatch(text, 15, re);
}

bool _isIPv6(std::string_view text)
{
    static const std::regex re(kIPv6Pattern);
    size_t zone = text.find('%');
    if (zone != std::string_view::npos)
        text = text.substr(0, zone);
    return boundedMatch(text, 45, re);
}

bool _isIPAddress(std::string_view text) { return _isIPv4(text) || _isIPv6(text); }

std::string _URLEncode(std::string_view text) { return percentEncode(text, true); }

std::string _URLEncodePath(std::string_view text) { return percentEncode(text, false); }

std::optional<std::string> _URLDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
    }
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

} // namespace qmc
