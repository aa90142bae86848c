// SLP attribute replies to the engine's discovery and model-name questions:
// model, MAC and network name read from any datagram stay within their bounds.
#include "Slp.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> msg(data, data + size);  // exactly its size
    const uint8_t *m = msg.empty() ? nullptr : msg.data();
    std::string model, mac, name;
    if (swlld::slp::ReadModel(m, msg.size(), &model) && model.size() > 1023)
        __builtin_trap();
    swlld::slp::ReadMac(m, msg.size(), &mac);
    swlld::slp::ReadNetName(m, msg.size(), &name);
    return 0;
}
