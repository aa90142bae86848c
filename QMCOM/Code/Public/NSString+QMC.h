// Text helpers shared by the whole framework and by the applications:
// C strings from libqmcom, model-name cutting, emptiness and address tests,
// one level of URL percent encoding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmc {

// UTF-8 text of a C string from the library. A null pointer gives "(null)"
// and an empty string "" (what "%s" prints); bytes that are not valid UTF-8
// give nullopt.
std::optional<std::string> qmc_stringFromCString(const char *cString);

// Cuts, case ignored, everything up to the end of the first listed prefix
// that occurs anywhere (list order decides, not position), then everything
// from the first occurrence of the first listed suffix that occurs.
std::string qmc_deletePrefixes(
    std::string_view text, const std::vector<std::string> &prefixes, const std::vector<std::string> &suffixes);

// Model name without the brand prefix and the series suffix.
std::string qmc_extractPrinterType(std::string_view name);

// True when the text is not empty after trimming white space and line ends.
// A null pointer or an absent value is not safe.
bool _isSafe(std::string_view text);
bool _isSafe(const std::string &text);
bool _isSafe(const char *text);
bool _isSafe(const std::optional<std::string> &text);
// A list, a dictionary or a block of bytes is safe when it is not empty.
template <class T> bool _isSafe(const std::vector<T> &items) { return !items.empty(); }
template <class K, class V> bool _isSafe(const std::map<K, V> &items) { return !items.empty(); }

// Whole-text match of a regular expression (RE2 syntax: the common
// Perl/ICU forms without back-references or look-around; matching time is
// linear in the text). A pattern that does not compile matches nothing.
bool _isValidateByRegex(std::string_view text, const std::string &pattern);

bool _isMACAddress(std::string_view text); // six hex pairs, colons only
bool _isHostName(std::string_view text);
bool _isIPv4(std::string_view text);
bool _isIPv6(std::string_view text); // a zone suffix ("%eth0") is ignored
bool _isIPAddress(std::string_view text);

// Percent-encodes every byte outside the URL query character set.
std::string _URLEncode(std::string_view text);
// Percent-encodes every byte outside the URL path character set ('?' too).
std::string _URLEncodePath(std::string_view text);
// Replaces every percent escape by its byte; nullopt for a '%' not followed
// by two hex digits or for a result that is not valid UTF-8.
std::optional<std::string> _URLDecode(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

} // namespace qmc
