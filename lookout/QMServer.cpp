#include "lookout/QMServer.h"

#include <spdlog/spdlog.h>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "appkit/QMUtility.h"
#include "lookout/FailureEpisodes.h"
#include "lookout/UriHost.h"

namespace lookout {

struct QMServer::Tables
{
    std::shared_ptr<QMApp> app;
    std::shared_ptr<QueueSource> source;
    std::shared_ptr<PollRuntime> runtime;
    ContextMaker makeContext;
    FailureEpisodes episodes;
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

    void reconcile(const std::optional<std::vector<QueueRecord>> &list);
    static void pollSignals(const std::shared_ptr<Tables> &self);
    static void printSignal(const std::shared_ptr<Tables> &self, const std::string &name);
    void removeNotify(const std::string &name);
    void removeAllNotify();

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
    : tables_(std::make_shared<Tables>())
{
    tables_->app = std::move(app);
    tables_->source = std::move(source);
    tables_->runtime = std::move(runtime);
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
    if (watching_->on.exchange(true))
        return;
    watchQueue_ = tables_->runtime->makeSerialQueue("com.kelmar.lookout.queues");
    watchQueue_->async([tables = tables_, watch = watching_, queue = std::weak_ptr(watchQueue_)] {
        if (auto q = queue.lock())
            tick(tables, watch, q, 0);
    });
}

void QMServer::stopMonitor() { watching_->on = false; }

bool QMServer::ticking() const { return watching_->ticks > 0; }

void QMServer::tick(const std::shared_ptr<Tables> &tables, const std::shared_ptr<Watch> &watch,
    const std::shared_ptr<PollQueue> &queue, uint64_t count)
{
    ++watch->ticks;
    struct Done
    {
        Watch &w;
        ~Done() { --w.ticks; }
    } done {*watch};
    if (!watch->on)
        return;
    if (count % 2 == 0)
        tables->reconcile(tables->source->queues());
    if (!watch->on)
        return;
    tables->pollSignals(tables);
    queue->after(Millis(1000), [tables, watch, weak = std::weak_ptr(queue), count] {
        if (auto q = weak.lock())
            tick(tables, watch, q, count + 1);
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

void QMServer::Tables::reconcile(const std::optional<std::vector<QueueRecord>> &list)
{
    // No answer from CUPS says nothing about the queues: registrations,
    // printers and the jobs signalled stay until it answers again. A
    // failure that lasts is logged when it starts and when it ends.
    if (!list) {
        if (episodes.failed("list")) {
            const std::string why = source->listError();
            spdlog::warn("打印机列表异常：{}", why.empty() ? "no answer" : why);
        }
        return;
    }
    if (episodes.succeeded("list"))
        spdlog::info("the queue list is back: {} queues", list->size());
    std::vector<std::shared_ptr<QMPrinter>> ended;
    if (list->empty()) {
        if (episodes.failed("empty"))
            spdlog::warn("打印机列表异常：{}", "()");
        bool any;
        {
            std::lock_guard lock(mutex);
            any = !notifyDic.empty();
            records.clear();
            // With no queue left, no printer of ours can go on.
            for (auto &[name, slot] : printerDic)
                if (slot.printer)
                    ended.push_back(slot.printer);
            printerDic.clear();
        }
        if (any) {
            spdlog::warn("移除全部打印通知!");
            removeAllNotify();
        }
        for (auto &printer : ended)
            printer->cancelTimer();
        return;
    }
    if (episodes.succeeded("empty"))
        spdlog::info("the queue list is back: {} queues", list->size());

    // Queues that are gone: their printer stops and their registration ends.
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex);
        records.clear();
        for (const auto &record : *list)
            records[record.name] = record;
        for (const auto &name : notifyDic)
            if (!records.count(name))
                gone.push_back(name);
        for (auto it = printerDic.begin(); it != printerDic.end();)
            if (!records.count(it->first)) {
                if (it->second.printer)
                    ended.push_back(it->second.printer);
                it = printerDic.erase(it);
            } else {
                ++it;
            }
    }
    for (auto &printer : ended)
        printer->cancelTimer();
    for (const auto &name : gone)
        removeNotify(name);

    for (const auto &record : *list) {
        if (isSkippedURI(record.deviceURI))
            continue;
        {
            std::lock_guard lock(mutex);
            if (notifyDic.count(record.name))
                continue;
        }
        if (!QMPrinter::isSupportedWithPrinterType(record.makeAndModel, *app)) {
            spdlog::info("🚨 不支持的打印机型号: {}", record.makeAndModel);
            continue;
        }
        if (!source->registerQueue(record.name)) {
            if (episodes.failed("register " + record.name))
                spdlog::error("notify_register_dispatch 失败！status: {}", -1);
            continue;
        }
        episodes.succeeded("register " + record.name);
        spdlog::info("🗼🗼🗼 注册打印通知：{} URI：{} 🗼🗼🗼", record.name, record.deviceURI);
        std::lock_guard lock(mutex);
        notifyDic.insert(record.name);
    }
}

void QMServer::Tables::pollSignals(const std::shared_ptr<Tables> &self)
{
    for (const auto &name : self->source->takeSignals())
        printSignal(self, name);
}

void QMServer::Tables::printSignal(const std::shared_ptr<Tables> &self, const std::string &name)
{
    QueueRecord record;
    std::shared_ptr<QMPrinter> current;
    bool duplicate = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(self->mutex);
        auto known = self->records.find(name);
        if (!self->notifyDic.count(name) || known == self->records.end())
            return; // not (or no longer) registered
        record = known->second;
        // The check and the claim of the queue's place are one step.
        auto it = self->printerDic.find(name);
        if (it != self->printerDic.end()) {
            duplicate = true;
            current = it->second.printer;
        } else {
            generation = self->nextGeneration++;
            self->printerDic[name] = Slot {nullptr, generation};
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
    self->runtime->afterOnMain(Millis(1000), [weak = std::weak_ptr<Tables>(self), record, generation] {
        if (auto tables = weak.lock())
            createPrinter(tables, record, generation);
    });
}

void QMServer::Tables::removeNotify(const std::string &name)
{
    spdlog::info("移除打印通知:{}", name);
    {
        std::lock_guard lock(mutex);
        if (!notifyDic.erase(name)) {
            spdlog::warn("self.notifyDic 中未找到 URI：{}", name);
            return;
        }
    }
    source->cancelQueue(name);
}

void QMServer::Tables::removeAllNotify()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex);
        names.assign(notifyDic.begin(), notifyDic.end());
    }
    for (const auto &name : names)
        removeNotify(name);
}

void QMServer::registerOrRemovePrintingNotifyWithPrinterList(const std::optional<std::vector<QueueRecord>> &list)
{
    tables_->reconcile(list);
}

void QMServer::pollQueues() { tables_->reconcile(tables_->source->queues()); }

void QMServer::pollSignals() { Tables::pollSignals(tables_); }

void QMServer::printSignal(const std::string &name) { Tables::printSignal(tables_, name); }

void QMServer::removePrintingNotifyWithKey(const std::string &name) { tables_->removeNotify(name); }

void QMServer::removeAllPrintingNotify() { tables_->removeAllNotify(); }

void QMServer::removePrinterWithKey(const std::string &name, const QMPrinter *printer)
{
    tables_->removePrinter(name, printer);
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
        if (!QMPrinter::isSupportedWithPrinterType(p.printerType, *tables_->app))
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
