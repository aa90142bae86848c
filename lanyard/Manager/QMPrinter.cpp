#include "lanyard/Manager/QMPrinter.h"

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "lanyard/Manager/QMProductList.h"
#include "lanyard/Manager/QMText.h"

namespace lanyard {

QMPrinter::QMPrinter(const std::string &printerType, const std::string &cfgPath)
{
    setPrinterType(printerType);
    configPrinter(cfgPath);
}

void QMPrinter::setPrinterType(const std::string &name) { printerType_ = qmc::qmc_extractPrinterType(name); }

void QMPrinter::configPrinter(const std::string &cfgPath)
{
    if (printerType_.empty())
        return;
    for (const auto &entry : loadProductList(cfgPath)) {
        if (!qmc::_isSafe(entry.device_name) || entry.device_name != printerType_)
            continue;
        wifiCode = entry.supportWifi;
        return;
    }
}

std::shared_ptr<QMPrinter> QMPrinter::fromUSBPrinter(const qmc::QMCUSBPrinter &usb, const std::string &cfgPath)
{
    auto printer = std::make_shared<QMPrinter>(usb.printerType(), cfgPath);
    printer->setPrinterType(usb.printerType());
    printer->serialNumber = usb.SN();
    printer->connectionType = 1;
    printer->usbObj.PID = usb.PID() & 0xFFFF;
    printer->usbObj.VID = usb.VID() & 0xFFFF;
    printer->usbObj.locationID = usb.locationID();
    printer->usbObj.printerName = usb.printerType();
    printer->usbObj.serialNumber = usb.serialNumber();
    printer->usbObj.manufacturer = usb.manufacturer();
    printer->usbObj.URI = usb.URI();
    return printer;
}

std::string QMWiFi::authModeKey() const
{
    static const char *const kLabels[] = {"Other", "Open", "WEP", "WPA-Personal", "WPA-Enterprise", "WPA/WPA2-Personal",
        "WPA/WPA2-Enterprise", "WPA2-Personal", "WPA2-Enterprise", "WPA2/WPA3-Personal", "WPA2/WPA3-Enterprise",
        "WPA3-Personal", "WPA3-Enterprise", "OWE"};
    return security < std::size(kLabels) ? kLabels[security] : std::string();
}

std::string QMWiFi::authModeLabel() const
{
    const std::string key = authModeKey();
    return key.empty() ? key : text(key);
}

} // namespace lanyard
