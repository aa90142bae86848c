// Records and bytes shared by the Wi-Fi road's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/Manager/QMPrinter.h"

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

// Lower-case hexadecimal of bytes, as the simulated printer's transcript writes them.
template <typename Bytes> std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

} // namespace installer::test
