// What every ACL exchange of the framework shares besides its callbacks
// (QMCCallbacks.h): the printers' ACL port and the PJL wrapper of a command
// packet.
#pragma once

#include <cstdint>
#include <string_view>

#include "QMCOM/Code/Public/QMCCallbacks.h"

namespace qmc {

// TCP port of ACL commands on a network printer.
inline constexpr uint16_t kNetACLPort = 9120;
// ESC "%-12345X": PJL universal exit language (9 bytes).
inline constexpr std::string_view PJL_UEL {"\x1B%-12345X", 9};
// "@PJL ENTER LANGUAGE=ACL\r\n" (25 bytes).
inline constexpr std::string_view PJL_ENTERLANG {"@PJL ENTER LANGUAGE=ACL\r\n", 25};
// The two bytes that open every ACL head.
inline constexpr std::string_view AC {"\x00\xAC", 2};

} // namespace qmc
