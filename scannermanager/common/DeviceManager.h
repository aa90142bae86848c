// The scanner manager's transport: a USB device and a network device, the
// current one chosen by the URI of the last attach.
#pragma once

#include <memory>

#include "scannermanager/common/Device.h"

namespace scannermanager {

class DeviceManager : public Device {
public:
    DeviceManager() = default;
    ~DeviceManager() override;
    DeviceManager(const DeviceManager &) = delete;
    DeviceManager &operator=(const DeviceManager &) = delete;

    // Takes `device` into the USB place (isNetwork 0) or the network place,
    // deleting what was there. Always 0.
    int setDevice(int isNetwork, Device *device);

    int attach(const char *uri) override;
    int detach() override;
    int getAddress(char *host, uint32_t *locationId) override;

private:
    Device *m_usb = nullptr;
    Device *m_net = nullptr;
    Device *m_current = nullptr; // not owned
};

} // namespace scannermanager
