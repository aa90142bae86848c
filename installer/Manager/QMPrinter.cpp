#include "installer/Manager/QMPrinter.h"

#include <atomic>

#include <fmt/format.h>

#include "appkit/QMUtility.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"

namespace installer {

std::shared_ptr<QMPrinter> QMPrinter::initWithQMCPrinter(const std::shared_ptr<qmc::QMCPrinter> &printer)
{
    auto record = std::make_shared<QMPrinter>();
    record->qm_configBy(printer);
    return record;
}

void QMPrinter::qm_configBy(const std::shared_ptr<qmc::QMCPrinter> &printer)
{
    if (!printer)
        return;
    if (auto net = std::dynamic_pointer_cast<qmc::QMCNetPrinter>(printer)) {
        setM_net(net);
        setChannel(kChannelNet);
        setPrinterName(QMCommonUtils::qm_nameByPrinter(*this));
        setIsWIFIPrinter(!QMCommonUtils::qm_isWiredMACAddr(net->MAC()));
        setPrinterType(QMCommonUtils::qm_filterPrinterType(net->printerType()));
    } else if (auto usb = std::dynamic_pointer_cast<qmc::QMCUSBPrinter>(printer)) {
        setM_USB(usb);
        setChannel(kChannelUSB);
        setPrinterName(usb->manufacturer() + " " + usb->product() + " " + usb->serialNumber());
        setPrinterType(usb->printerType());
    }
    setSN(printer->SN());
    setURI(printer->URI());
    setUUID(printer->UUID());
    setIEEE_1284_Device_ID(printer->IEEE_1284_Device_ID());
}

bool QMPrinter::hasSerialNumber() const { return qm::isSafe(SN()); }

std::string QMPrinter::identityKey() const
{
    if (hasSerialNumber())
        return "sn:" + SN();
    // Printers without a serial number are told apart by where they are plugged in.
    if (auto usb = m_USB(); usb && usb->locationID() != 0)
        return fmt::format("usb:{:x}", usb->locationID());
    return {};
}

uint64_t QMPrinter::nextRecordNumber()
{
    static std::atomic<uint64_t> last {0};
    return ++last;
}

std::string QMPrinter::hostName() const
{
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = hostName_;
    }
    if (name.empty())
        if (auto net = m_net())
            name = net->hostName();
    qmLog().info("p.hostName:{}", name);
    return name;
}

void QMPrinter::setHostName(std::string hostName)
{
    std::lock_guard lock(mutex_);
    hostName_ = std::move(hostName);
}

uint64_t QMPrinter::type_supportWIFI() const
{
    const int64_t support = m_cfg().supportWifi;
    const uint64_t type = support == 1 ? 1 : support == 0 ? 2 : 3;
    qmLog().info("p.type_supportWIFI:{}", type);
    return type;
}

qm::QMCFGModel QMPrinter::m_cfg() const
{
    return QMCommonUtils::qm_modelByPrinterType(printerType());
}

std::string QMPrinter::pDesc() const
{
    std::string desc = QMCommonUtils::qm_descriptionByPrinter(*this);
    qmLog().info("p.pDesc:{}", desc);
    return desc;
}

std::string QMPrinter::destination() const
{
    std::string dest = QMCommonUtils::qm_destinationByPrinter(*this);
    qmLog().info("p.destination:{}", dest);
    return dest;
}

std::string QMPrinter::ppdPath() const
{
    std::string path = QMCommonUtils::qm_PPDPath(*this);
    qmLog().info("p.ppdPath:{}", path);
    return path;
}

nlohmann::ordered_json QMPrinter::describe() const
{
    nlohmann::ordered_json j = QMCPrinter::describe();
    j["channel"] = channel();
    j["printerName"] = printerName();
    j["isWIFIPrinter"] = isWIFIPrinter();
    j["enableWIFIConfig"] = enableWIFIConfig();
    j["type_install"] = type_install();
    j["realDest"] = realDest();
    j["realDesc"] = realDesc();
    if (auto net = m_net())
        j["m_net"] = net->describe();
    if (auto usb = m_USB())
        j["m_USB"] = usb->describe();
    return j;
}

} // namespace installer
