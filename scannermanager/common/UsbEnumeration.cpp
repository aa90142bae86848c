#include "scannermanager/common/UsbEnumeration.h"

#include <memory>
#include <vector>

#include "platform/usb/usb.h"

namespace scannermanager {

int32_t enumerateUsbDevices(void *context, UsbDeviceCallback callback) {
    std::unique_ptr<platform::usb::Context> usb;
    if (platform::usb::createContext(usb) != platform::usb::Error::Success || !usb)
        return -1;
    std::vector<platform::usb::DeviceInfo> devices;
    if (usb->devices(devices) != platform::usb::Error::Success)
        return -1;
    for (const auto &d : devices) {
        if (callback != nullptr && callback(context, d.productId, d.vendorId, d.locationId) == 0)
            break;
    }
    return 0;
}

std::string usbDeviceFile(uint32_t locationId) {
    std::unique_ptr<platform::usb::Context> usb;
    if (platform::usb::createContext(usb) != platform::usb::Error::Success || !usb)
        return {};
    std::vector<platform::usb::DeviceInfo> devices;
    if (usb->devices(devices) != platform::usb::Error::Success)
        return {};
    for (const auto &d : devices)
        if (d.locationId == locationId)
            return d.node;
    return {};
}

} // namespace scannermanager
