#include "lookout/QMServer.h"

#include <spdlog/spdlog.h>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "appkit/QMUtility.h"
#include "lookout/UriHost.h"

namespace lookout {

QMServer::QMServer(std::shared_ptr<QMApp> app, std::shared_ptr<QueueSource> source,
    std::shared_ptr<PollRuntime> runtime, ContextMaker makeContext)
    : app_(std::move(app))
    , source_(std::move(source))
    , runtime_(std::move(runtime))
    , makeContext_(std::move(makeContext))
{
}

void QMServer::startMonitor()
{
    spdlog::info("状态监视器：开始监控");
    spdlog::info(" 👉 开启轮询系统的打印机列表，并使用 URI 为标记注册 Filter 发过来的打印通知");
    {
        std::lock_guard guard(watching_->lock);
        if (watching_->on)
            return;
        watching_->on = true;
    }
    watchQueue_ = runtime_->makeSerialQueue("com.kelmar.lookout.queues");
    watchQueue_->async([this, watch = watching_] {
        std::lock_guard guard(watch->lock);
        if (watch->on)
            tick(0);
    });
}

void QMServer::stopMonitor()
{
    std::lock_guard guard(watching_->lock);
    watching_->on = false;
}

void QMServer::tick(uint64_t count)
{
    if (count % 2 == 0)
        pollQueues();
    pollSignals();
    watchQueue_->after(Millis(1000), [this, watch = watching_, count] {
        std::lock_guard guard(watch->lock);
        if (watch->on)
            tick(count + 1);
    });
}

bool QMServer::isSkippedURI(const std::string &uri)
{
    if (uri.starts_with("ippusb://"))
        return true;
    const std::string host = uriHost(uri);
    if (host == "127.0.0.1")
        return true;
    return qmc::_isIPv6(host) && host.ends_with("::1");
}

void QMServer::registerOrRemovePrintingNotifyWithPrinterList(const std::optional<std::vector<QueueRecord>> &list)
{
    std::vector<std::shared_ptr<QMPrinter>> ended;
    if (!list || list->empty()) {
        spdlog::warn("打印机列表异常：{}", list ? "()" : "(null)");
        bool any;
        {
            std::lock_guard lock(mutex_);
            any = !notifyDic_.empty();
            records_.clear();
            // With no queue left, no printer of ours can go on.
            if (list)
                for (auto &[name, slot] : printerDic_)
                    if (slot.printer)
                        ended.push_back(slot.printer);
            if (list)
                printerDic_.clear();
        }
        if (any) {
            spdlog::warn("移除全部打印通知!");
            removeAllPrintingNotify();
        }
        for (auto &printer : ended)
            printer->cancelTimer();
        return;
    }

    // Queues that are gone: their printer stops and their registration ends.
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex_);
        records_.clear();
        for (const auto &record : *list)
            records_[record.name] = record;
        for (const auto &name : notifyDic_)
            if (!records_.count(name))
                gone.push_back(name);
        for (auto it = printerDic_.begin(); it != printerDic_.end();)
            if (!records_.count(it->first)) {
                if (it->second.printer)
                    ended.push_back(it->second.printer);
                it = printerDic_.erase(it);
            } else {
                ++it;
            }
    }
    for (auto &printer : ended)
        printer->cancelTimer();
    for (const auto &name : gone)
        removePrintingNotifyWithKey(name);

    for (const auto &record : *list) {
        if (isSkippedURI(record.deviceURI))
            continue;
        {
            std::lock_guard lock(mutex_);
            if (notifyDic_.count(record.name))
                continue;
        }
        if (!QMPrinter::isSupportedWithPrinterType(record.makeAndModel, *app_)) {
            spdlog::info("🚨 不支持的打印机型号: {}", record.makeAndModel);
            continue;
        }
        if (!source_->registerQueue(record.name)) {
            spdlog::error("notify_register_dispatch 失败！status: {}", -1);
            continue;
        }
        spdlog::info("🗼🗼🗼 注册打印通知：{} URI：{} 🗼🗼🗼", record.name, record.deviceURI);
        std::lock_guard lock(mutex_);
        notifyDic_.insert(record.name);
    }
}

void QMServer::pollSignals()
{
    for (const auto &name : source_->takeSignals())
        printSignal(name);
}

void QMServer::printSignal(const std::string &name)
{
    QueueRecord record;
    std::shared_ptr<QMPrinter> current;
    bool duplicate = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        auto known = records_.find(name);
        if (!notifyDic_.count(name) || known == records_.end())
            return; // not (or no longer) registered
        record = known->second;
        // The check and the claim of the queue's place are one step.
        auto it = printerDic_.find(name);
        if (it != printerDic_.end()) {
            duplicate = true;
            current = it->second.printer;
        } else {
            generation = nextGeneration_++;
            printerDic_[name] = Slot {nullptr, generation};
        }
    }
    if (duplicate) {
        if (current)
            current->cleanUpCache();
        spdlog::warn("🚨 重复信号！忽略 ==> 打印机名: {} URI: {}, 打印机型号: {}, Token:{}", name, record.deviceURI,
            record.makeAndModel, 0);
        return;
    }
    spdlog::info("🚨 收到打印信号！打印机名: {} URI: {}, 打印机型号: {}, Token:{}", name, record.deviceURI,
        record.makeAndModel, 0);
    spdlog::info("为了等待打印机，1秒后开始！");
    runtime_->afterOnMain(Millis(1000), [this, record, generation] { createPrinter(record, generation); });
}

void QMServer::createPrinter(const QueueRecord &record, uint64_t generation)
{
    PrinterContext context = makeContext_();
    context.removePrinter
        = [this](const std::string &name, const QMPrinter *printer) { removePrinterWithKey(name, printer); };
    auto printer = QMPrinter::initWithPrinterInfo(record, std::move(context));
    std::unique_lock lock(mutex_);
    auto it = printerDic_.find(record.name);
    const bool ours = it != printerDic_.end() && it->second.generation == generation && !it->second.printer;
    if (!printer) {
        spdlog::error("QMPrinter 初始化失败！");
        if (ours)
            printerDic_.erase(it);
        return;
    }
    if (!ours)
        return; // the queue went away during the second
    if (auto host = hostNameDic_.find(record.deviceURI); host != hostNameDic_.end())
        printer->setHostName(host->second);
    it->second.printer = printer;
    lock.unlock();
    printer->start();
}

void QMServer::removePrinterWithKey(const std::string &name, const QMPrinter *printer)
{
    std::lock_guard lock(mutex_);
    auto it = printerDic_.find(name);
    if (it != printerDic_.end() && it->second.printer.get() == printer)
        printerDic_.erase(it);
}

void QMServer::removePrintingNotifyWithKey(const std::string &name)
{
    spdlog::info("移除打印通知:{}", name);
    {
        std::lock_guard lock(mutex_);
        if (!notifyDic_.erase(name)) {
            spdlog::warn("self.notifyDic 中未找到 URI：{}", name);
            return;
        }
    }
    source_->cancelQueue(name);
}

void QMServer::removeAllPrintingNotify()
{
    for (const auto &name : registeredQueues())
        removePrintingNotifyWithKey(name);
}

void QMServer::refreshNetPrinterList(const std::vector<BonjourPrinter> &printers)
{
    for (const auto &p : printers) {
        auto log = [&] {
            spdlog::info("<------------------ Bonjour 👇🏻👇🏻👇🏻 ------------------>");
            spdlog::info("型　号：--> {}", p.printerType);
            spdlog::info("设备名：--> {}", p.deviceName);
            spdlog::info("主机名：--> {}", p.hostName);
            spdlog::info("URI：--> {}", p.URI);
            spdlog::info("<------------------ Bonjour 👆🏻👆🏻👆🏻 ------------------>");
        };
        if (!qm::isSafe(p.URI) || !qm::isSafe(p.hostName) || !qm::isSafe(p.printerType)) {
            spdlog::warn("Bonjour "
                         "返回异常！👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻"
                         "👇"
                         "🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻👇🏻");
            log();
            continue;
        }
        if (!QMPrinter::isSupportedWithPrinterType(p.printerType, *app_))
            continue;
        {
            std::lock_guard lock(mutex_);
            auto it = hostNameDic_.find(p.URI);
            if (it != hostNameDic_.end() && it->second == p.hostName)
                continue;
            hostNameDic_[p.URI] = p.hostName;
        }
        log();
    }
}

std::vector<std::string> QMServer::registeredQueues() const
{
    std::lock_guard lock(mutex_);
    return {notifyDic_.begin(), notifyDic_.end()};
}

std::shared_ptr<QMPrinter> QMServer::printer(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    auto it = printerDic_.find(name);
    return it == printerDic_.end() ? nullptr : it->second.printer;
}

std::optional<std::string> QMServer::hostNameFor(const std::string &uri) const
{
    std::lock_guard lock(mutex_);
    auto it = hostNameDic_.find(uri);
    return it == hostNameDic_.end() ? std::nullopt : std::optional(it->second);
}

} // namespace lookout
