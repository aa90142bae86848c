// What the network fields of the Wi-Fi pages (installer and Wi-Fi tool) take
// as typed or pasted text. Each rule looks at the whole text: a line feed that
// a paste brings at its end is refused like one in the middle.
#pragma once

#include <cstddef>
#include <string_view>

namespace qm {

inline constexpr std::size_t kWiFiMaxPasswordChars = 64;

// A password of printable ASCII (blank to tilde) and the four symbols
// ¥ € £ •, at most 64 characters; false for text that is not UTF-8.
bool isVailePassword(std::string_view utf8);

// A network name without control characters (C0, DEL, C1: a pasted line end
// or tab would go into the printer's name field and join no network); false
// for text that is not UTF-8. Its length is not looked at here.
bool isVaileSSID(std::string_view utf8);

} // namespace qm
