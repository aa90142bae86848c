// What every ACL exchange of the framework shares: the printers' ACL port,
// the PJL wrapper of a command packet, the size of a reply head, and the two
// callbacks through which a reply comes back (head first, then data).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "QMCOM/Code/Public/QMCError.h"

namespace qmc {

// TCP port of ACL commands on a network printer.
inline constexpr uint16_t kNetACLPort = 9120;
// Size of an ACL reply head.
inline constexpr uint8_t kACLHeadSize = 16;

// ESC "%-12345X": PJL universal exit language (9 bytes).
inline constexpr std::string_view PJL_UEL {"\x1B%-12345X", 9};
// "@PJL ENTER LANGUAGE=ACL\r\n" (25 bytes).
inline constexpr std::string_view PJL_ENTERLANG {"@PJL ENTER LANGUAGE=ACL\r\n", 25};
// The two bytes that open every ACL head.
inline constexpr std::string_view AC {"\x00\xAC", 2};

// Called once with the reply head. Sets `dataSize` to the number of data
// bytes to read after the head (0: nothing). `again` asks a USB exchange to
// read another head; TCP exchanges ignore it.
using QMCACLHeadCallback = std::function<void(const std::vector<uint8_t> &head, uint32_t &dataSize, bool &again)>;

// Called with the data bytes, or with no data and the error.
using QMCACLDataCallback
    = std::function<void(const std::optional<std::vector<uint8_t>> &data, const std::optional<QMCError> &error)>;

} // namespace qmc
