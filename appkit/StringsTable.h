// Reader for string tables in the Apple ".strings" text format:
//   /* comment */  "key" = "value";   // comment
// UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order mark.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// Largest table file read; larger files are refused rather than read whole.
inline constexpr std::size_t kMaxStringsFileSize = 8u << 20;

// Parses the bytes of a table. Returns nullopt on a syntax or encoding error,
// with a message naming the line in *error when error is given. A key listed
// twice keeps its last value; "key;" alone maps the key to itself.
std::optional<StringsTable> parseStrings(std::string_view bytes, std::string *error = nullptr);

// Reads and parses the file at path (nullopt when it is missing, unreadable,
// larger than kMaxStringsFileSize or malformed).
std::optional<StringsTable> readStringsFile(const std::string &path, std::string *error = nullptr);

} // namespace qm
