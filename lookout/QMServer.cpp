#include "lookout/QMServer.h"

#include <spdlog/spdlog.h>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "appkit/QMUtility.h"
#include "lookout/UriHost.h"

namespace lookout {

struct QMServer::Tables
{
    ContextMaker makeContext;
    std::mutex mutex;
    bool ended = false; // the server has gone: no printer starts any more
    std::set<std::string> notifyDic; // registered queue names
    // A queue's printer; a null entry holds the place during the second
    // between the signal and the printer's start, so a queue never gets two.
    struct Slot
    {
        std::shared_ptr<QMPrinter> printer;
        uint64_t generation = 0;
    };
    std::map<std::string, Slot> printerDic;
    uint64_t nextGeneration = 1;
    std::map<std::string, QueueRecord> records; // the last list, by queue name
    std::map<std::string, std::string> hostNameDic;

    // Drops the queue's printer, only while it is still the one stored.
    void removePrinter(const std::string &name, const QMPrinter *printer)
    {
        std::lock_guard lock(mutex);
        auto it = printerDic.find(name);
        if (it != printerDic.end() && it->second.printer.get() == printer)
            printerDic.erase(it);
    }

    // The printer of a print signal, one second later on the main queue.
    static void createPrinter(const std::shared_ptr<Tables> &self, const QueueRecord &record, uint64_t generation)
    {
        PrinterContext context = self->makeContext();
        context.removePrinter = [weak = std::weak_ptr<Tables>(self)](const std::string &name, const QMPrinter *p) {
            if (auto tables = weak.lock())
                tables->removePrinter(name, p);
        };
        auto printer = QMPrinter::initWithPrinterInfo(record, std::move(context));
        std::unique_lock lock(self->mutex);
        auto it = self->printerDic.find(record.name);
        const bool ours = it != self->printerDic.end() && it->second.generation == generation && !it->second.printer;
        if (!printer) {
            spdlog::error("QMPrinter 初始化失败！");
            if (ours)
                self->printerDic.erase(it);
            return;
        }
        if (!ours || self->ended)
            return; // the queue went away during the second, or the server did
        if (auto host = self->hostNameDic.find(record.deviceURI); host != self->hostNameDic.end())
            printer->setHostName(host->second);
        it->second.printer = printer;
        lock.unlock();
        printer->start();
    }
};

QMServer::QMServer(std::shared_ptr<QMApp> app, std::shared_ptr<QueueSource> source,
    std::shared_ptr<PollRuntime> runtime, ContextMaker makeContext)
    : app_(std::move(app))
    , source_(std::move(source))
    , runtime_(std::move(runtime))
    , tables_(std::make_shared<Tables>())
{
    tables_->makeContext = std::move(makeContext);
}

QMServer::~QMServer()
{
    stopMonitor();
    std::lock_guard lock(tables_->mutex);
    tables_->ended = true;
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
            std::lock_guard lock(tables_->mutex);
            any = !tables_->notifyDic.empty();
            tables_->records.clear();
            // With no queue left, no printer of ours can go on.
            if (list)
                for (auto &[name, slot] : tables_->printerDic)
                    if (slot.printer)
                        ended.push_back(slot.printer);
            if (list)
                tables_->printerDic.clear();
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
        std::lock_guard lock(tables_->mutex);
        auto &records = tables_->records;
        records.clear();
        for (const auto &record : *list)
            records[record.name] = record;
        for (const auto &name : tables_->notifyDic)
            if (!records.count(name))
                gone.push_back(name);
        for (auto it = tables_->printerDic.begin(); it != tables_->printerDic.end();)
            if (!records.count(it->first)) {
                if (it->second.printer)
                    ended.push_back(it->second.printer);
                it = tables_->printerDic.erase(it);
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
            std::lock_guard lock(tables_->mutex);
            if (tables_->notifyDic.count(record.name))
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
        std::lock_guard lock(tables_->mutex);
        tables_->notifyDic.insert(record.name);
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
        std::lock_guard lock(tables_->mutex);
        auto known = tables_->records.find(name);
        if (!tables_->notifyDic.count(name) || known == tables_->records.end())
            return; // not (or no longer) registered
        record = known->second;
        // The check and the claim of the queue's place are one step.
        auto it = tables_->printerDic.find(name);
        if (it != tables_->printerDic.end()) {
            duplicate = true;
            current = it->second.printer;
        } else {
            generation = tables_->nextGeneration++;
            tables_->printerDic[name] = Tables::Slot {nullptr, generation};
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
    runtime_->afterOnMain(Millis(1000), [weak = std::weak_ptr<Tables>(tables_), record, generation] {
        if (auto tables = weak.lock())
            Tables::createPrinter(tables, record, generation);
    });
}

void QMServer::removePrinterWithKey(const std::string &name, const QMPrinter *printer)
{
    tables_->removePrinter(name, printer);
}

void QMServer::removePrintingNotifyWithKey(const std::string &name)
{
    spdlog::info("移除打印通知:{}", name);
    {
        std::lock_guard lock(tables_->mutex);
        if (!tables_->notifyDic.erase(name)) {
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
            std::lock_guard lock(tables_->mutex);
            auto &hosts = tables_->hostNameDic;
            auto it = hosts.find(p.URI);
            if (it != hosts.end() && it->second == p.hostName)
                continue;
            hosts[p.URI] = p.hostName;
        }
        log();
    }
}

std::vector<std::string> QMServer::registeredQueues() const
{
    std::lock_guard lock(tables_->mutex);
    return {tables_->notifyDic.begin(), tables_->notifyDic.end()};
}

std::shared_ptr<QMPrinter> QMServer::printer(const std::string &name) const
{
    std::lock_guard lock(tables_->mutex);
    auto it = tables_->printerDic.find(name);
    return it == tables_->printerDic.end() ? nullptr : it->second.printer;
}

std::optional<std::string> QMServer::hostNameFor(const std::string &uri) const
{
    std::lock_guard lock(tables_->mutex);
    auto it = tables_->hostNameDic.find(uri);
    return it == tables_->hostNameDic.end() ? std::nullopt : std::optional(it->second);
}

} // namespace lookout
