// Whole-file reads with a size bound and atomic replacement of a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Reads the whole file. nullopt when it does not exist, cannot be read, is
// not a regular file or is larger than maxSize; *error then says why
// (errno text, "too large", "not a regular file"; empty when it is missing).
std::optional<std::string> readWholeFile(const std::string &path, std::size_t maxSize, std::string *error = nullptr);

// Writes bytes to a new temporary file beside path (mode 0600, or the mode of
// the file being replaced), syncs it and renames it over path, so readers see
// either the old or the new file, never a part. False with *error on failure;
// the old file is then untouched and the temporary file removed.
bool writeFileAtomically(const std::string &path, std::string_view bytes, std::string *error = nullptr);

} // namespace qm
