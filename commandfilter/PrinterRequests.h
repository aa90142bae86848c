// The filter's way to the printer: the framework's set-up and its two status
// requests. The program uses the framework (FrameworkRequests); tests put
// their own printer behind it.
#pragma once

#include <memory>
#include <string>

#include "QMCOM/Code/Public/QMCCallbacks.h"
#include "commandfilter/FilterSettings.h"

namespace qmc {
class QMCSNMP;
}

namespace commandtoqm {

class PrinterRequests
{
public:
    virtual ~PrinterRequests() = default;
    // Log level 255, configuration, module folder and log file, in that order.
    virtual void setUpFramework(const FilterPaths &paths) = 0;
    // The dynamic status of the USB printer of a "usb://" device URI.
    virtual void requestUSBStatus(const std::string &uri, qmc::QMCInfoCallback callback) = 0;
    // The dynamic status of a network printer at `address` over SNMP.
    virtual void requestNetworkStatus(const std::string &address, const std::shared_ptr<qmc::QMCSNMP> &snmp,
        const std::string &OID, const std::string &model, qmc::QMCInfoCallback callback)
        = 0;
};

// The communication framework (QMCOM).
class FrameworkRequests : public PrinterRequests
{
public:
    void setUpFramework(const FilterPaths &paths) override;
    void requestUSBStatus(const std::string &uri, qmc::QMCInfoCallback callback) override;
    void requestNetworkStatus(const std::string &address, const std::shared_ptr<qmc::QMCSNMP> &snmp,
        const std::string &OID, const std::string &model, qmc::QMCInfoCallback callback) override;
};

} // namespace commandtoqm
