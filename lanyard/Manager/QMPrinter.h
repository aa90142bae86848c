// The Wi-Fi tool's records: the USB printer it configures (model, Wi-Fi
// capability of the model, USB identity) and a Wi-Fi network with the label
// of its security kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/settings/settings.h"

namespace qmc {
class QMCUSBPrinter;
}

namespace lanyard {

// The USB identity of a printer; every command goes to URI.
struct QMUSB
{
    uint64_t VID = 0;
    uint64_t PID = 0;
    uint32_t locationID = 0;
    std::string printerName; // the framework printer's model name
    std::string serialNumber;
    std::string manufacturer;
    std::string URI;
};

// supportWifi values of product.cfg.
enum : int64_t {
    kWifiNone = 0, // no Wi-Fi
    kWifiConfigure = 1, // configure at once
    kWifiAskFirst = -1, // ask the printer first (0xFF81)
};

class QMPrinter
{
public:
    QMPrinter() = default;
    // A record of the given model name (stored cut) with its wifiCode looked
    // up in the product configuration at cfgPath.
    QMPrinter(const std::string &printerType, const std::string &cfgPath);

    // A record for a printer the framework found on USB: the model and serial
    // number of the framework printer, connection type 1, its USB identity.
    static std::shared_ptr<QMPrinter> fromUSBPrinter(const qmc::QMCUSBPrinter &usb, const std::string &cfgPath);

    const std::string &printerType() const { return printerType_; }
    // Stores the name cut by qmc_extractPrinterType.
    void setPrinterType(const std::string &name);

    std::string serialNumber;
    uint64_t connectionType = 1;
    QMUSB usbObj;
    int64_t wifiCode = kWifiNone;
    std::string ip;

    // wifiCode from the first product.cfg entry whose device_name equals the
    // model name; a missing file, a file that does not parse or no such entry
    // changes nothing.
    void configPrinter(const std::string &cfgPath);

private:
    std::string printerType_;
};

// A Wi-Fi network as the pages hand it on. The password is a secret: it
// prints as "***".
struct QMWiFi
{
    std::string SSID;
    platform::Secret password;
    uint64_t security = 0; // the system's numbering, 0 Other .. 13 OWE
    uint64_t quality = 0; // 0..100
    bool connected = false;

    // The untranslated label of security ("Other" .. "OWE"); empty for 14 and up.
    std::string authModeKey() const;
    // The label looked up in the string tables.
    std::string authModeLabel() const;
};

} // namespace lanyard
