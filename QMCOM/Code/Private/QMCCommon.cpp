#include "QMCOM/Code/Private/QMCCommon.h"

#include <sys/random.h>

#include <random>

#include <fmt/format.h>

#include "QMCOM/Code/Private/QMCServer+Net.h"
#include "QMCOM/Code/Private/QMCServer+USB.h"
#include "QMCOM/Code/Public/NSString+QMC.h"

namespace qmc {

QMCCommon::QMCCommon()
    : library_(makeRealQMCLibrary())
    , usbSearchService_(makeUSBSearchService())
    , netSearchService_(makeNetSearchService())
{
}

QMCCommon &QMCCommon::shared()
{
    // Never destroyed: worker threads may still reach it while the process ends.
    static QMCCommon *instance = new QMCCommon();
    return *instance;
}

std::shared_ptr<platform::dispatch::Timer> QMCCommon::slpTimer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return slpTimer_;
}
void QMCCommon::setSlpTimer(std::shared_ptr<platform::dispatch::Timer> timer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    slpTimer_ = std::move(timer);
}
std::vector<std::string> QMCCommon::localIPs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return localIPs_;
}
void QMCCommon::setLocalIPs(std::vector<std::string> ips)
{
    std::lock_guard<std::mutex> lock(mutex_);
    localIPs_ = std::move(ips);
}
VIDPIDFilter QMCCommon::VID_PIDs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return VID_PIDs_;
}
void QMCCommon::setVID_PIDs(VIDPIDFilter filter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    VID_PIDs_ = std::move(filter);
}
std::shared_ptr<const nlohmann::ordered_json> QMCCommon::cfgDic() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cfgDic_;
}
void QMCCommon::setCfgDic(std::shared_ptr<const nlohmann::ordered_json> cfg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cfgDic_ = std::move(cfg);
}
std::string QMCCommon::modulePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return modulePath_;
}
void QMCCommon::setModulePath(std::string path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    modulePath_ = std::move(path);
}
std::shared_ptr<QMCLibrary> QMCCommon::library() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return library_;
}
void QMCCommon::setLibrary(std::shared_ptr<QMCLibrary> library)
{
    std::lock_guard<std::mutex> lock(mutex_);
    library_ = library ? std::move(library) : makeRealQMCLibrary();
}
std::shared_ptr<QMCUSBSearchService> QMCCommon::usbSearchService() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usbSearchService_;
}
void QMCCommon::setUSBSearchService(std::shared_ptr<QMCUSBSearchService> service)
{
    std::lock_guard<std::mutex> lock(mutex_);
    usbSearchService_ = service ? std::move(service) : makeUSBSearchService();
}

std::shared_ptr<QMCNetSearchService> QMCCommon::netSearchService() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return netSearchService_;
}
void QMCCommon::setNetSearchService(std::shared_ptr<QMCNetSearchService> service)
{
    std::lock_guard<std::mutex> lock(mutex_);
    netSearchService_ = service ? std::move(service) : makeNetSearchService();
}

std::shared_ptr<QMCRequestService> QMCCommon::requestService() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requestService_;
}
void QMCCommon::setRequestService(std::shared_ptr<QMCRequestService> service)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requestService_ = std::move(service);
}

std::string QMCCommon::randomUUID()
{
    uint8_t b[16];
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        std::random_device device;
        for (auto &byte : b)
            byte = static_cast<uint8_t>(device());
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

uint64_t QMCCommon::startTime()
{
    std::shared_ptr<const BudgetClock> clock;
    {
        QMCCommon &common = shared();
        std::lock_guard<std::mutex> lock(common.mutex_);
        clock = common.budgetClock_;
    }
    if (clock)
        return (*clock)();
    return static_cast<uint64_t>(platform::dispatch::nowNanos(platform::dispatch::Clock::Boot));
}

void QMCCommon::setBudgetClock(BudgetClock clock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    budgetClock_ = clock ? std::make_shared<const BudgetClock>(std::move(clock)) : nullptr;
}

uint64_t QMCCommon::remainTime(uint64_t stamp, uint32_t total)
{
    const uint64_t now = startTime();
    // A stamp from the future counts as no time spent.
    const uint64_t elapsedMs = now > stamp ? (now - stamp) / 1000000 : 0;
    return elapsedMs >= total ? 0 : total - elapsedMs;
}

std::optional<QMCError> QMCCommon::errorFromQMCOMError(uint32_t code)
{
    if (code == 0)
        return std::nullopt;
    auto name = qmc_stringFromCString(shared().library()->getErrorStr(code));
    return QMCError {name.value_or(std::string()), static_cast<int64_t>(code)};
}

} // namespace qmc
