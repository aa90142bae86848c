#include "installer/Manager/QMPrinterManager.h"

#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "platform/settings/settings.h"

namespace installer {

QMPrinterManager &QMPrinterManager::sharedManager()
{
    static QMPrinterManager instance;
    return instance;
}

QMPrinterManager::QMPrinterManager()
    : delegate_(std::make_shared<qmc::QMCServerDelegate>())
{
    delegate_->refreshNetPrinterList = [this](std::vector<std::shared_ptr<qmc::QMCNetPrinter>> list) {
        refreshNetPrinterList(list);
    };
    delegate_->refreshUSBPrinterList = [this](std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> list) {
        refreshUSBPrinterList(list);
    };
}

std::string QMPrinterManager::path_log() const
{
    std::lock_guard lock(mutex_);
    return pathLog_;
}

void QMPrinterManager::setPath_log(std::string path)
{
    std::lock_guard lock(mutex_);
    pathLog_ = std::move(path);
}

std::string QMPrinterManager::path_CFG() const
{
    {
        std::lock_guard lock(mutex_);
        if (pathCFG_)
            return *pathCFG_;
    }
    std::string path = QMApp::shared().path_cfg();
    std::lock_guard lock(mutex_);
    if (!pathCFG_)
        pathCFG_ = path;
    return *pathCFG_;
}

void QMPrinterManager::setPath_CFG(std::string path)
{
    std::lock_guard lock(mutex_);
    pathCFG_ = std::move(path);
}

std::string QMPrinterManager::printerVendorID()
{
    return platform::Settings::instance().getString("PrinterUSBVendorID", "0x34fa");
}

void QMPrinterManager::qm_discoveryPrinterServiceConfiguration()
{
    const uint64_t level = 255;
    const std::string log = path_log(), cfg = path_CFG();
    qmLog().info("log.level:{}, log.path:{}, cfg.path:{}", level, log, cfg);
    qmc::QMCServer::sharedWithDelegate(delegate_, level, log, cfg, QMApp::shared().path_frameworks());
}

void QMPrinterManager::qm_startDiscoveryPrinter(uint64_t kinds, DiscoveryCompletion complete)
{
    if (complete) {
        std::lock_guard lock(mutex_);
        if (kinds & kChannelNet)
            discoverNet_ = complete;
        if (kinds & kChannelUSB)
            discoverUSB_ = complete;
    }
    qm_startSearchPrinterService(kinds);
}

void QMPrinterManager::setSearchControl(std::optional<SearchControl> control)
{
    std::lock_guard lock(mutex_);
    control_ = std::move(control);
}

SearchControl QMPrinterManager::control() const
{
    {
        std::lock_guard lock(mutex_);
        if (control_)
            return *control_;
    }
    return {[] { qmc::QMCServer::shared().registerNetSearchService(); },
        [](const std::vector<std::string> &vids) { qmc::QMCServer::shared().registerUSBSearchServiceWithVIDs(vids); },
        [] { qmc::QMCServer::shared().removeNetSearchService(); },
        [] { qmc::QMCServer::shared().removeUSBSearchService(); }};
}

void QMPrinterManager::qm_startSearchPrinterService(uint64_t kinds)
{
    const SearchControl server = control();
    if (kinds & kChannelNet)
        server.registerNetSearchService();
    if (kinds & kChannelUSB)
        server.registerUSBSearchServiceWithVIDs({printerVendorID()});
}

void QMPrinterManager::qm_stopDiscoveryPrinter(uint64_t kinds)
{
    const SearchControl server = control();
    if (kinds & kChannelNet)
        server.removeNetSearchService();
    if (kinds & kChannelUSB)
        server.removeUSBSearchService();
}

std::shared_ptr<QMPrinter> QMPrinterManager::wrap(const std::shared_ptr<qmc::QMCPrinter> &printer)
{
    auto record = QMPrinter::initWithQMCPrinter(printer);
    qmLog().info("qm_handlePrinter:{}", record->description());
    return record;
}

void QMPrinterManager::deliver(uint64_t kind, const QMPrinterList &printers)
{
    DiscoveryCompletion complete;
    {
        std::lock_guard lock(mutex_);
        complete = kind == kChannelNet ? discoverNet_ : discoverUSB_;
    }
    qmLog().info("refreshPrinterList net:{}, usb:{}", kind == kChannelNet ? printers.size() : 0,
        kind == kChannelUSB ? printers.size() : 0);
    if (complete)
        complete(kind, printers);
    else
        qmLog().info("refreshPrinterList: no receiver for kind {}, list dropped", kind);
}

void QMPrinterManager::refreshNetPrinterList(const std::vector<std::shared_ptr<qmc::QMCNetPrinter>> &list)
{
    deliver(kChannelNet, qm_handlePrinter(list));
}

void QMPrinterManager::refreshUSBPrinterList(const std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> &list)
{
    deliver(kChannelUSB, qm_handlePrinter(list));
}

} // namespace installer
