// Character-wise text helpers for texts that users and devices supply, and
// the ordered listing of a folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The code points of a UTF-8 text; nullopt when it is not valid UTF-8.
std::optional<std::u32string> utf8CodePoints(std::string_view text);
// Characters of a UTF-8 text (bytes that are not UTF-8 count one each).
std::size_t utf8Length(std::string_view text);
// The first `count` characters.
std::string_view utf8Prefix(std::string_view text, std::size_t count);
// At most `bytes` bytes, never ending inside a character.
std::string_view utf8CutBytes(std::string_view text, std::size_t bytes);
// ASCII letters compared without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool containsIgnoringCase(std::string_view text, std::string_view part);
bool endsWith(std::string_view text, std::string_view tail);
// Every blank replaced by "_" (queue names from descriptions).
std::string blanksToUnderscores(std::string text);
// The entries of a folder, in name order (the file system's own order is
// not defined); none when it cannot be listed.
std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path &folder);

} // namespace installer
