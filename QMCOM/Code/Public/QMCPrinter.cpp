#include "QMCOM/Code/Public/QMCPrinter.h"

namespace qmc {

nlohmann::ordered_json QMCPrinter::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"printerType", printerType_}, {"SN", SN_}, {"URI", URI_}, {"UUID", UUID_},
        {"IEEE_1284_Device_ID", IEEE_1284_Device_ID_}};
}

nlohmann::ordered_json QMCNetPrinter::describe() const
{
    nlohmann::ordered_json j = QMCPrinter::describe();
    std::shared_ptr<QMCMDNS> mdns;
    std::shared_ptr<QMCSLP> slp;
    std::shared_ptr<QMCSNMP> snmp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        j["IPAddrFamily"] = IPAddrFamily_;
        j["IP"] = IP_;
        j["MAC"] = MAC_;
        j["hostName"] = hostName_;
        j["deviceName"] = deviceName_;
        j["snmp_ver"] = snmp_ver_;
        mdns = mDNSInfo_;
        slp = SLPInfo_;
        snmp = SNMPInfo_;
    }
    // The carried records take their own locks, outside ours.
    j["mDNSInfo"] = mdns ? mdns->describe() : nlohmann::ordered_json();
    j["SLPInfo"] = slp ? slp->describe() : nlohmann::ordered_json();
    j["SNMPInfo"] = snmp ? snmp->describe() : nlohmann::ordered_json();
    return j;
}

} // namespace qmc
