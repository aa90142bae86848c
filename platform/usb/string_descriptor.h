// Reading string descriptors through any Device's control pipe.
#pragma once

#include "platform/usb/usb.h"

#include <span>
#include <string>

namespace platform::usb {

// Decodes a string descriptor (bLength, bDescriptorType 3, UTF-16LE text) into
// UTF-8. Bounded by both bLength and the bytes received; unpaired surrogates
// become U+FFFD. Error::Io when the header is malformed.
Error decodeStringDescriptor(std::span<const uint8_t> bytes, std::string &out);

// GET_DESCRIPTOR(STRING) over device.control(); langId 0 asks the device for
// its first language first.
Error readStringDescriptor(Device &device, uint8_t index, uint16_t langId, std::string &out);

} // namespace platform::usb
