// Printer records for tests.
#pragma once

#include <memory>
#include <string>

#include "installer/Manager/QMPrinter.h"

namespace installer::test {

struct NetFacts
{
    std::string bonjourName, deviceName, IP, hostName, MAC, printerType, SN, URI, UUID;
};

inline std::shared_ptr<qmc::QMCNetPrinter> netPrinter(const NetFacts &f)
{
    auto p = std::make_shared<qmc::QMCNetPrinter>();
    if (!f.bonjourName.empty()) {
        auto mdns = std::make_shared<qmc::QMCMDNS>();
        mdns->setName(f.bonjourName);
        p->setMDNSInfo(mdns);
    }
    p->setDeviceName(f.deviceName);
    p->setIP(f.IP);
    p->setHostName(f.hostName);
    p->setMAC(f.MAC);
    p->setPrinterType(f.printerType);
    p->setSN(f.SN);
    p->setURI(f.URI);
    p->setUUID(f.UUID);
    return p;
}

inline std::shared_ptr<qmc::QMCUSBPrinter> usbPrinter(
    const std::string &manufacturer, const std::string &product, const std::string &serial, const std::string &type = "")
{
    auto p = std::make_shared<qmc::QMCUSBPrinter>();
    p->setManufacturer(manufacturer);
    p->setProduct(product);
    p->setSerialNumber(serial);
    p->setPrinterType(type);
    p->setSN(serial);
    p->setURI("usb://" + manufacturer + "/" + product + "?serial=" + serial);
    return p;
}

inline std::shared_ptr<QMPrinter> record(const std::shared_ptr<qmc::QMCPrinter> &p, uint64_t kind)
{
    auto r = QMPrinter::initWithQMCPrinter(p);
    r->setType_install(kind);
    return r;
}

} // namespace installer::test
