#include "lanyard/Manager/QMManager.h"

#include <filesystem>

#include "QMCOM/Code/Public/QMCServer.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMProductList.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"
#include "platform/settings/settings.h"

namespace lanyard {

QMManager &QMManager::shared()
{
    static QMManager instance;
    return instance;
}

QMManager::QMManager()
    : delegate_(std::make_shared<qmc::QMCServerDelegate>())
    , discovery_(platform::dispatch::makeSerialQueue("lanyard.discovery"))
{
    delegate_->refreshUSBPrinterList
        = [this](std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> list) { refreshUSBPrinterList(list); };
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    modulePath_ = ec ? std::string() : (exe.parent_path().parent_path() / "lib").string();
    getInstallList();
}

std::string QMManager::cfgPath() { return platform::resolve(qm::QMProductConfig::kInstalledPath); }

std::string QMManager::printerVendorID()
{
    return platform::Settings::instance().getString("PrinterUSBVendorID", "0x34fa");
}

std::vector<qm::QMCFGModel> QMManager::installFileList() const
{
    std::lock_guard lock(mutex_);
    return installFileList_;
}

void QMManager::getInstallList()
{
    auto list = loadProductList(cfgPath());
    std::lock_guard lock(mutex_);
    installFileList_ = std::move(list);
}

bool QMManager::isVaildFile(const std::string &model) const { return lanyard::isVaildFile(installFileList(), model); }
bool QMManager::isWifiPrinter(const std::string &model) const
{
    return lanyard::isWifiPrinter(installFileList(), model);
}
bool QMManager::oldAclPrinter(const std::string &model) const
{
    return lanyard::oldAclPrinter(installFileList(), model);
}

std::vector<std::shared_ptr<QMPrinter>> QMManager::printerList() const
{
    std::lock_guard lock(mutex_);
    return printerList_;
}

void QMManager::setPrinterList(std::vector<std::shared_ptr<QMPrinter>> list)
{
    std::lock_guard lock(mutex_);
    printerList_ = std::move(list);
}

std::string QMManager::logPath() const
{
    std::lock_guard lock(mutex_);
    return logPath_;
}

void QMManager::setLogPath(const std::string &path)
{
    {
        std::lock_guard lock(mutex_);
        logPath_ = path;
    }
    qmLog().debug("设置中间日志的路径：{}", path);
}

void QMManager::setModulePath(const std::string &path)
{
    std::lock_guard lock(mutex_);
    modulePath_ = path;
}

void QMManager::setOnPrinterListChanged(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    onListChanged_ = std::move(listener);
}

void QMManager::qm_startDiscoverPrinter(std::function<void()> done)
{
    setPrinterList({});
    qmLog().info("qm_startDiscoverPrinter");
    std::string log, modules;
    {
        std::lock_guard lock(mutex_);
        log = logPath_;
        modules = modulePath_;
    }
    discovery_.async([this, log, modules, done = std::move(done)] {
        const std::string cfg = cfgPath();
        qmLog().debug("logPath:{}", log);
        qmLog().debug("cfgPath:{}", cfg);
        qmLog().debug("modulePath:{}", modules);
        qmc::QMCServer::sharedWithDelegate(delegate_, 255, log, cfg, modules);
        qmc::QMCServer::shared().registerUSBSearchServiceWithVIDs({printerVendorID()});
        if (done)
            platform::dispatch::mainQueue().async(done);
    });
}

void QMManager::qm_stopDiscoverPrinter(std::function<void()> done)
{
    qmLog().info("qm_stopDiscoverPrinter");
    discovery_.async([done = std::move(done)] {
        qmc::QMCServer::shared().removeUSBSearchService();
        if (done)
            platform::dispatch::mainQueue().async(done);
    });
}

void QMManager::waitForDiscoveryCalls()
{
    discovery_.sync([] {});
}

void QMManager::refreshUSBPrinterList(const std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> &list)
{
    std::string names;
    for (const auto &usb : list)
        names += (names.empty() ? "" : ", ") + usb->printerType() + " " + usb->URI();
    qmLog().info("USB Printers count:{}, [{}]", list.size(), names);
    const std::string cfg = cfgPath();
    std::vector<std::shared_ptr<QMPrinter>> kept;
    for (const auto &usb : list) {
        auto printer = QMPrinter::fromUSBPrinter(*usb, cfg);
        if (isVaildFile(printer->printerType()) && isWifiPrinter(printer->printerType()))
            kept.push_back(printer);
    }
    {
        std::lock_guard lock(mutex_);
        printerList_ = std::move(kept);
    }
    platform::dispatch::mainQueue().async([this] {
        std::function<void()> listener;
        {
            std::lock_guard lock(mutex_);
            listener = onListChanged_;
        }
        if (listener)
            listener();
    });
}

} // namespace lanyard
