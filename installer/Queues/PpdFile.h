// Reading the PPD files of the driver: the whole text, bounded, and the
// *NickName, which CUPS reports as a queue's make-and-model.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace installer::queues {

// PPDs of the driver are a few hundred kilobytes; anything far larger is not one.
inline constexpr std::size_t kMaxPpdBytes = 16u << 20;

// The file's bytes; nullopt when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> readPpd(const std::string &path, std::size_t maxBytes);
// The value of the *NickName line of a PPD's text; empty when there is none.
std::string ppdNickName(std::string_view text);

} // namespace installer::queues
