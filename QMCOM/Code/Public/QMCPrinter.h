// Printer records of the framework. They are shared (std::shared_ptr) between
// the searches that fill them and the applications that read them; every
// property is safe to read and write from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "QMCOM/Code/Public/QMCProperty.h"

namespace qmc {

// What every printer has. Empty text stands for "not known".
class QMCPrinter
{
    QMC_PROPERTY(std::string, printerType, setPrinterType) // model name, brand and series cut off
    QMC_PROPERTY(std::string, SN, setSN)
    QMC_PROPERTY(std::string, URI, setURI)
    QMC_PROPERTY(std::string, UUID, setUUID)
    QMC_PROPERTY(std::string, IEEE_1284_Device_ID, setIEEE_1284_Device_ID)
public:
    QMCPrinter() = default;
    QMCPrinter(const QMCPrinter &) = delete;
    QMCPrinter &operator=(const QMCPrinter &) = delete;
    virtual ~QMCPrinter() = default;

    // JSON text of all properties, for log lines. Secrets show as "***".
    std::string description() const { return describeText(describe()); }
    virtual nlohmann::ordered_json describe() const;

protected:
    mutable std::mutex mutex_;
};

// A printer found on (or named for) the network.
class QMCNetPrinter : public QMCPrinter
{
    QMC_PROPERTY(uint64_t, IPAddrFamily, setIPAddrFamily) // 0 none, 1 IPv4, 2 IPv6
    QMC_PROPERTY(std::string, IP, setIP)
    QMC_PROPERTY(std::string, MAC, setMAC) // "00:11:22:AA:BB:CC"
    QMC_PROPERTY(std::string, hostName, setHostName) // without ".local"
    QMC_PROPERTY(std::string, deviceName, setDeviceName)
    QMC_PROPERTY(std::string, snmp_ver, setSnmp_ver)
    QMC_PROPERTY(std::shared_ptr<QMCMDNS>, mDNSInfo, setMDNSInfo)
    QMC_PROPERTY(std::shared_ptr<QMCSLP>, SLPInfo, setSLPInfo)
    QMC_PROPERTY(std::shared_ptr<QMCSNMP>, SNMPInfo, setSNMPInfo)
public:
    nlohmann::ordered_json describe() const override;
};

} // namespace qmc
