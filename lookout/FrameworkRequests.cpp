#include "lookout/FrameworkRequests.h"

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

namespace lookout {

void FrameworkRequests::usbStatus(const std::string &uri, qmc::QMCInfoCallback callback)
{
    qmc::QMCUSBPrinter::IOKit_getPrinterInfoWithURI(uri, qmc::QMCInfoTypeDynamic, std::move(callback));
}

void FrameworkRequests::networkStatus(const std::string &host, uint16_t authDataPort, const std::string &oid,
    const std::string &printerType, qmc::QMCInfoCallback callback)
{
    qmc::QMCNetPrinter::getPrinterInfoWithHostNameOrIP(
        host, authDataPort, std::nullopt, oid, qmc::QMCInfoTypeDynamic, printerType, std::move(callback));
}

std::optional<qmc::Bytes> FrameworkRequests::decode(const qmc::Bytes &raw, const std::string &printerType)
{
    return qmc::QMCUSBPrinter::decodeDataFromRAW(raw, qmc::QMCInfoTypeDynamic, printerType);
}

} // namespace lookout
