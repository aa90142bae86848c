// The merged list of network printers that the network search reports: the
// merge of the Bonjour and SLP dictionaries and the test whether a new list
// differs from the one reported last.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Public/QMCPrinter.h"

namespace qmc {

using QMCNetPrinterDictionary = std::map<std::string, std::shared_ptr<QMCNetPrinter>>;

// SLP printers at addresses Bonjour has no printer for, then every Bonjour
// printer, each in address order. A Bonjour printer that SLP found too takes
// the SLP facts it lacks (1284 id, MAC, serial number, snmp_ver) and the SLP
// attributes, in place: the list holds the Bonjour dictionary's objects.
std::vector<std::shared_ptr<QMCNetPrinter>> handleNewDeviceListFromBonjour(
    const QMCNetPrinterDictionary &bonjour, const QMCNetPrinterDictionary &slp);

// What the change test compares of one printer, copied at one moment.
// Printers are updated in place, so a reported list is remembered by these
// copies rather than by its objects.
struct QMCNetPrinterFacts
{
    std::string printerType, IP, SN, URI, UUID, MAC, hostName, deviceName, snmp_ver;
    struct MDNS
    {
        std::string name, type, domain, hostName;
        std::vector<uint8_t> TXTRecordData;
        bool operator==(const MDNS &) const = default;
    };
    std::optional<MDNS> mDNSInfo;
    std::optional<std::string> SLPAttr;

    bool operator==(const QMCNetPrinterFacts &) const = default;
};

std::vector<QMCNetPrinterFacts> factsOf(const std::vector<std::shared_ptr<QMCNetPrinter>> &printers);

// True when the lists differ in length, or when some printer has no
// counterpart at its address with equal facts in the other list.
bool isNeedUpdateWithNew(const std::vector<QMCNetPrinterFacts> &now, const std::vector<QMCNetPrinterFacts> &before);

} // namespace qmc
