// The walk over attached USB devices that the model lookups use.
#pragma once

#include <cstdint>
#include <string>

namespace scannermanager {

// Called with each device; return 0 to end the walk.
using UsbDeviceCallback = int32_t (*)(void *context, uint32_t productId, uint32_t vendorId, uint32_t locationId);

// Visits every attached USB device in the bus's order. Returns -1 when the
// device list cannot be had, else 0 (also with no device at all).
int32_t enumerateUsbDevices(void *context, UsbDeviceCallback callback);

// The device file of the device at `locationId` (platform::usb's
// DeviceInfo::node), "" when no device is there.
std::string usbDeviceFile(uint32_t locationId);

} // namespace scannermanager
