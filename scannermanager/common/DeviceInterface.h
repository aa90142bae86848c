// A Device over one communication interface. All DeviceInterfaces of a
// process share one interface slot: at most one interface is attached at a
// time, and constructing a DeviceInterface empties the slot.
#pragma once

#include "scannermanager/common/Device.h"

namespace scannermanager {

class DeviceInterface : public Device {
public:
    DeviceInterface();
    int attach(const char *uri) override;
    int detach() override;
    int getAddress(char *host, uint32_t *locationId) override;
};

} // namespace scannermanager
