#include "QMCOM/Code/Private/QMCUSBDeviceName.h"

#include <cstring>
#include <optional>
#include <string>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/QMCLog/QMCLog.h"

namespace qmc {

namespace {

constexpr size_t kMaxURILength = 256;

// The URI the selector names: the printer's own, else the one its string
// descriptors make. A printer without all three descriptors has none (the
// "(null)" parts of a made URI would name no device).
std::optional<std::string> selectorURI(const QMCUSBPrinter &printer)
{
    std::string uri = printer.URI();
    if (uri.empty() && !printer.manufacturer().empty() && !printer.product().empty()
        && !printer.serialNumber().empty()) {
        uri = QMCUSBPrinter::_URIFromManufacturer(printer.manufacturer(), printer.product(), printer.serialNumber())
                  .value_or(std::string());
    }
    if (uri.empty())
        return std::nullopt;
    return uri;
}

} // namespace

bool hasUsableIdentity(const QMCUSBPrinter &printer)
{
    if (printer.VID() && printer.PID() && printer.locationID())
        return true;
    const std::string uri = printer.URI();
    if (_isSafe(uri) && uri.rfind("usb", 0) == 0)
        return true;
    return !printer.manufacturer().empty() && !printer.product().empty() && !printer.serialNumber().empty();
}

void logIdentityHelp(const QMCUSBPrinter &printer, std::string_view tag)
{
    QMCLogError("{}QMCUSBPrinter 可用参数异常:{}", tag, printer.description());
    QMCLogError("{}向打印机发送ACL指令（EP1）", tag);
    QMCLogError("{}1、通过 QMCServer 搜索获取的 QMCUSBPrinter 对象可以直接使用。", tag);
    QMCLogError("{}2、开发者也可以自己创建 QMCUSBPrinter 对象，但是需要满足下面 3 种情况的其中 1 种。", tag);
    QMCLogError("{}  2.1、VID、PID、locationID，都有值。", tag);
    QMCLogError("{}  2.2、manufacturer、product、serialNumber，都有值。", tag);
    QMCLogError("{}  2.3、父类中的 URI，有值。", tag);
}

uint32_t fillDeviceName(const QMCUSBPrinter &printer, _USB_Device_Name_st &name, uint32_t monopolize,
    uint32_t timeoutMs, std::string_view tag)
{
    std::memset(&name, 0, sizeof name);
    name.Size = sizeof name;
    name.Monopolize = monopolize;
    name.Timeout = timeoutMs;
    name.LocationID = printer.locationID();

    auto uri = selectorURI(printer);
    if (uri && uri->size() > kMaxURILength) {
        QMCLogWarn("{}URI 超过 {} 个字符，不使用: {}", tag, kMaxURILength, *uri);
        uri.reset();
    }
    if (uri) {
        name.Type = USBDeviceNameType_URI;
        std::memcpy(name.u.URI, uri->data(), uri->size());
        QMCLogInfo("{}URI:{}", tag, *uri);
    } else if (printer.VID() && printer.PID() && printer.locationID()) {
        name.Type = USBDeviceNameType_VIDPID;
        name.u.VIDPID.VID = printer.VID();
        name.u.VIDPID.PID = printer.PID();
        QMCLogInfo("{}VID:0x{:04x} PID:0x{:04x} locationID:0x{:08x}", tag, printer.VID(), printer.PID(),
            printer.locationID());
    } else {
        QMCLogError("{}QMCUSBPrinter 异常: {}", tag, printer.description());
    }
    return name.Type;
}

} // namespace qmc
