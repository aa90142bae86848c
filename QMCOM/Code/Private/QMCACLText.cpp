#include "QMCOM/Code/Private/QMCACLText.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Public/QMCACLDefines.h"

namespace qmc {

std::string aclPacketLogText(const Bytes &packet)
{
    // The head follows the PJL language switch, or opens a bare packet.
    size_t head = 0;
    const auto found = std::search(packet.begin(), packet.end(), PJL_ENTERLANG.begin(), PJL_ENTERLANG.end());
    if (found != packet.end())
        head = static_cast<size_t>(found - packet.begin()) + PJL_ENTERLANG.size();
    if (head + 4 <= packet.size() && packet[head] == 0x00 && packet[head + 1] == 0xAC) {
        return fmt::format("{{length = {}, command = 0x{:02X}{:02X}, bytes = <redacted>}}", packet.size(),
            packet[head + 2], packet[head + 3]);
    }
    return _redactedHexString(packet.size());
}

} // namespace qmc
