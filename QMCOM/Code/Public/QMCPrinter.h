// Printer records of the framework. They are shared (std::shared_ptr) between
// the searches that fill them and the applications that read them; every
// property is safe to read and write from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QMCOM/Code/Public/QMCACLDefines.h"
#include "QMCOM/Code/Public/QMCCallbacks.h"
#include "QMCOM/Code/Public/QMCError.h"
#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "QMCOM/Code/Public/QMCProperty.h"

// A printer found by libqmcom's network discovery (qmcom.h).
struct _NET_Device_st;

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

    // --- Filling from discovery (QMCNetPrinter+Private.cpp) ---

    // Fills the record from a discovery record of the library (protocol 4:
    // SLP). Fixed fields only when the record has no printer type yet; the
    // host name, SLP facts and MAC always; a URI when it has none.
    void _updateDevice(const _NET_Device_st &device, uint32_t protocol);
    // Fills the record from a resolved Bonjour service and one of its
    // addresses: Bonjour facts, address, host name, MAC, then the TXT facts
    // and the "dnssd://" URI when the TXT record parses.
    void _updateService(const QMCBonjourService &service, const std::string &IP);
    // The MAC of a numeric address from the neighbour caches, or nullopt.
    static std::optional<std::string> _MACFromIP(const std::string &IP);
    // "00-11-22-aa-bb-cc" and "001122aabbcc" become "00:11:22:AA:BB:CC";
    // other texts come back unchanged; nullopt for a blank text.
    static std::optional<std::string> _handleMAC(const std::string &text);
    // "PRN-1" and "PRN-1.local." become "PRN-1.local"; other names unchanged.
    static std::string _handleHostNameAppendingLocal(const std::string &hostName);
    // Everything from the first ".local" (case ignored) is cut off.
    static std::string _handleHostNameRemoveLocal(const std::string &hostName);
    // Runs the program named by the first element with the others as its
    // arguments (no shell) for at most 2 seconds; its standard output as
    // UTF-8 text ("" when it wrote nothing or could not start).
    static std::string _qmc_runScript(const std::vector<std::string> &arguments);

    // --- ACL over TCP (QMCNetPrinter+ACL.cpp) ---

    // sendACLWithIP on the ACL port with heads of kACLHeadSize bytes.
    static void sendACLWithWithIP(const std::string &IP, const std::vector<uint8_t> &data, uint32_t timeout,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);
    // Sends one PJL-wrapped ACL packet and reads the reply head (headSize
    // bytes) and then as many data bytes as the head callback asks for, all
    // within `timeout` ms. Returns at once; the exchange and both callbacks
    // run on the global queue.
    static void sendACLWithIP(const std::string &IP, uint16_t port, const std::vector<uint8_t> &data, uint32_t headSize,
        uint32_t timeout, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback);

    // --- Printer information over SNMP (QMCNetPrinter+PrinterInfo.cpp) ---

    // The next form with the credentials port 9120, no command, the
    // status type's default OID and no printer type.
    static void getPrinterInfoWithHostNameOrIP(
        const std::string &hostNameOrIP, uint64_t infoType, QMCInfoCallback callback);
    // Reads one SNMP value of a printer named by address or host name. The
    // SNMP credentials come from the cache, else from the printer over TCP
    // on `authDataPort` (no `cmdData`) or through the library with
    // `cmdData` as the command. infoType 0 gives the raw value, 1 and 2 the
    // dynamic status as JSON. A blank host is answered with code 6 before
    // the call returns; everything else runs on the global queue, where the
    // callback is called.
    static void getPrinterInfoWithHostNameOrIP(const std::string &hostNameOrIP, uint16_t authDataPort,
        const std::optional<std::vector<uint8_t>> &cmdData, const std::string &OID, uint64_t infoType,
        const std::string &printerType, QMCInfoCallback callback);
    // The same with the caller's credentials and no credentials query.
    static void getPrinterInfoWithHostNameOrIP(const std::string &hostNameOrIP,
        const std::shared_ptr<QMCSNMP> &snmpInfo, uint64_t infoType, QMCInfoCallback callback);
    static void getPrinterInfoWithHostNameOrIP(const std::string &hostNameOrIP,
        const std::shared_ptr<QMCSNMP> &snmpInfo, const std::string &OID, uint64_t infoType,
        const std::string &printerType, QMCInfoCallback callback);
    // The two forms for an address, run on the calling thread: the callback
    // is called before they return.
    static void getPrinterInfoWithIP(const std::string &IP, uint16_t port,
        const std::optional<std::vector<uint8_t>> &CMDData, const std::string &OID, uint64_t infoType,
        const std::string &printerType, QMCInfoCallback callback);
    static void getPrinterInfoWithIP(const std::string &IP, const std::shared_ptr<QMCSNMP> &snmpInfo,
        const std::string &OID, uint64_t infoType, const std::string &printerType, QMCInfoCallback callback);
    // The address to use for a host name: an IPv6 literal in brackets or
    // with "+" for "%", the cached address, or the first resolved one that
    // a link test on port 9100 reaches; nullopt when there is none.
    static std::optional<std::string> handleHostName(const std::string &hostName);
    // The addresses of a host name from the system's resolver (a name
    // without a dot is looked up in ".local"), IPv4 first; nullopt when
    // there are none.
    static std::optional<std::vector<std::string>> IPFromeHostName(const std::string &hostName);
    // No error for 0; else the library's name of the code and the code.
    static std::optional<QMCError> errorFromQMCOMError(uint32_t code);
};

} // namespace qmc
