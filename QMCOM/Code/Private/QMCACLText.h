// Log text of ACL traffic. Payloads may carry secrets (the Wi-Fi settings
// command carries the network's password), so only sizes and the command id
// reach the log, never the bytes.
#pragma once

#include <string>

#include "QMCOM/Code/Public/QMCCallbacks.h"

namespace qmc {

// "{length = 59, command = 0xFFA1, bytes = <redacted>}" for a command packet
// (PJL-wrapped or bare); without a recognisable head only the length shows
// (as _redactedHexString).
std::string aclPacketLogText(const Bytes &packet);

} // namespace qmc
