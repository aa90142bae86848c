// The installer's printer record: a framework printer (network or USB)
// wrapped with what the installer needs to show, configure and install it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "appkit/QMProductConfig.h"

namespace installer {

// Discovery kinds and printer channels (bits).
enum : uint64_t {
    kChannelNet = 2,
    kChannelUSB = 4,
};

// How a printer is to be installed (type_install).
enum : uint64_t {
    kInstallWiFi = 1, // network printer on Wi-Fi
    kInstallUSB = 2,
    kInstallWired = 3, // network printer on a cable
    kInstallByAddress = 4, // printer given by address or host name
};

class QMPrinter : public qmc::QMCPrinter
{
    QMC_PROPERTY(std::shared_ptr<qmc::QMCNetPrinter>, m_net, setM_net)
    QMC_PROPERTY(std::shared_ptr<qmc::QMCUSBPrinter>, m_USB, setM_USB)
    QMC_PROPERTY(uint64_t, channel, setChannel)
    QMC_PROPERTY(std::string, printerName, setPrinterName)
    QMC_PROPERTY(bool, isWIFIPrinter, setIsWIFIPrinter)
    QMC_PROPERTY(bool, enableWIFIConfig, setEnableWIFIConfig)
    QMC_PROPERTY(uint64_t, type_install, setType_install)
    QMC_PROPERTY(std::string, realDest, setRealDest) // queue name used when it was added
    QMC_PROPERTY(std::string, realDesc, setRealDesc) // queue description used likewise
public:
    // A record filled from a framework printer (qm_configBy).
    static std::shared_ptr<QMPrinter> initWithQMCPrinter(const std::shared_ptr<qmc::QMCPrinter> &printer);

    // Network printer: the record keeps it, is named by its Bonjour or
    // device name, is Wi-Fi unless its MAC lies in the printers' wired
    // blocks, and takes the last word of its model name. USB printer: named
    // "manufacturer product serial", model name unchanged. Any printer: SN,
    // URI, UUID and device id copied.
    void qm_configBy(const std::shared_ptr<qmc::QMCPrinter> &printer);

    // Whether the record carries a serial number (empty or only white space is none).
    bool hasSerialNumber() const;
    // What tells this printer apart from the other printers of a list: "sn:"
    // and its serial number; for a USB printer without one "usb:" and its
    // USB location id (hexadecimal). Empty when it has neither: such a
    // printer is nobody's twin and matches no other record.
    std::string identityKey() const;
    // A number that no other record made in this process carries (records
    // of printers without an identity key are told apart by it).
    uint64_t recordNumber() const { return recordNumber_; }

    // The stored host name when not empty, else that of the network printer.
    std::string hostName() const;
    void setHostName(std::string hostName);

    // 1 when the model's supportWifi is 1, 2 when it is 0, 3 otherwise (ask the printer).
    uint64_t type_supportWIFI() const;
    // The product-list entry of printerType; an empty record when unsupported.
    qm::QMCFGModel m_cfg() const;
    // Proposed queue description and name, and the PPD to install with.
    std::string pDesc() const;
    std::string destination() const;
    std::string ppdPath() const;

    nlohmann::ordered_json describe() const override;

private:
    std::string hostName_;
    uint64_t recordNumber_ = nextRecordNumber();

    static uint64_t nextRecordNumber();
};

using QMPrinterList = std::vector<std::shared_ptr<QMPrinter>>;

} // namespace installer
