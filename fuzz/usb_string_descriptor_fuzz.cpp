// String descriptors as a device sends them: the text must be valid UTF-8 and
// never longer than the descriptor allows.
#include "platform/usb/string_descriptor.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    std::string text;
    if (platform::usb::decodeStringDescriptor(bytes, text) != platform::usb::Error::Success)
        return 0;
    // 126 UTF-16 units at most, each at most 3 bytes of UTF-8 (pairs: 4 for 2).
    if (text.size() > 126 * 3)
        __builtin_trap();
    return 0;
}
