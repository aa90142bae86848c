// Records and bytes shared by the Wi-Fi road's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"
#include "testenv/hex.h"

namespace installer::test {

// A network printer record with its serial number and UUID.
inline std::shared_ptr<QMPrinter> netPrinter(const std::string &sn, const std::string &uuid)
{
    auto net = std::make_shared<qmc::QMCNetPrinter>();
    net->setSN(sn);
    auto p = std::make_shared<QMPrinter>();
    p->setM_net(net);
    p->setSN(sn);
    p->setUUID(uuid);
    return p;
}

// The USB printer the pages configure (serial number KP0001).
inline std::shared_ptr<QMPrinter> usbPrinter()
{
    auto p = std::make_shared<QMPrinter>();
    p->setSN("KP0001");
    p->setURI("usb://Kelmar/KP-3100DN?serial=KP0001");
    p->setPrinterType("KP-3100DN");
    p->setChannel(kChannelUSB);
    return p;
}

using kelmar::testenv::hex;

// The 208 bytes of a 0xFF80 request for a network whose name and password fit.
inline std::vector<uint8_t> setWiFiPayload(const std::string &ssid, const std::string &password)
{
    std::vector<uint8_t> payload(208, 0);
    std::copy(ssid.begin(), ssid.end(), payload.begin());
    payload[33] = 0xFF;
    std::copy(password.begin(), password.end(), payload.begin() + 34);
    return payload;
}

} // namespace installer::test
