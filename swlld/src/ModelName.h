// The model name of an open scanner, shared by the scanner classes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "CNetworkStream.h"
#include "ScannerConfig.h"
#include "searchMFP.h"

namespace swlld {

// From the engine's device table for a USB device (usb set), asked of the
// device itself at addr otherwise; empty when neither names it.
inline std::string AskModelName(bool usb, uint16_t vid, uint16_t pid, const std::string &addr, uint8_t platformType,
                                const ScannerConfig &config) {
    char model[64] = {};
    if (usb)
        return searchMFP::getUSBDeviceName(vid, pid, model, sizeof model) ? std::string(model) : std::string();
    if (addr.empty())
        return {};
    CNetworkStream net;
    if (!config.slpPort.empty())
        net.SetSlpPortForTest(config.slpPort);
    LLDDeviceInfo info{};
    std::snprintf(info.DeviceAddr, sizeof info.DeviceAddr, "%s", addr.c_str());
    info.PlatformType = platformType;
    if (net.GetDeviceName(&info) != 1)
        return {};
    std::memcpy(model, info.DeviceName, sizeof model - 1);
    return model;
}

} // namespace swlld
