// The queue watch: every 2 seconds it reads the CUPS queues and keeps one
// registration per supported queue; a print signal of a registered queue
// makes a QMPrinter one second later and starts its polling. Beside that it
// keeps the Bonjour host names of network printers by device URI.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lookout/QMPrinter.h"

namespace lookout {

// Where queues and their print signals come from (CUPS in the program).
class QueueSource
{
public:
    virtual ~QueueSource() = default;
    // Every queue; nullopt when CUPS cannot be asked.
    virtual std::optional<std::vector<QueueRecord>> queues() = 0;
    // Starts or ends the print signals of one queue; false when refused.
    virtual bool registerQueue(const std::string &name) = 0;
    virtual void cancelQueue(const std::string &name) = 0;
    // Names of the registered queues on which a job started since the last
    // call, in order (one name per job start).
    virtual std::vector<std::string> takeSignals() = 0;
    // Why the last queues() gave no list, for the log.
    virtual std::string listError() const { return {}; }
};

// A Bonjour printer as the framework reports it.
struct BonjourPrinter
{
    std::string URI, hostName, printerType, deviceName;
};

class QMServer
{
public:
    // Makes a printer's context (its removePrinter is set by the server).
    using ContextMaker = std::function<PrinterContext()>;
    ~QMServer();
    QMServer(std::shared_ptr<QMApp> app, std::shared_ptr<QueueSource> source, std::shared_ptr<PollRuntime> runtime,
        ContextMaker makeContext);

    // The watch: the queue list every 2 s and cupsd's print signals every
    // second, on a serial queue of the runtime, until stopMonitor().
    void startMonitor();
    // Returns at once: a tick in progress (it may wait on a cupsd that hangs)
    // ends on its own, holding what it works on; no tick starts afterwards.
    void stopMonitor();
    // Whether a tick is in progress.
    bool ticking() const;
    // One pass of the queue poll: reconcile the registrations with the list.
    void registerOrRemovePrintingNotifyWithPrinterList(const std::optional<std::vector<QueueRecord>> &list);
    void pollQueues();
    // Takes the source's print signals and handles each.
    void pollSignals();
    // A print signal of a registered queue.
    void printSignal(const std::string &name);
    // The framework's Bonjour printers.
    void refreshNetPrinterList(const std::vector<BonjourPrinter> &printers);

    void removePrinterWithKey(const std::string &name, const QMPrinter *printer);
    void removePrintingNotifyWithKey(const std::string &name);
    void removeAllPrintingNotify();

    // For the log and tests.
    std::vector<std::string> registeredQueues() const;
    std::shared_ptr<QMPrinter> printer(const std::string &name) const;
    std::optional<std::string> hostNameFor(const std::string &uri) const;

    // Whether a queue can never be ours: IPP-over-USB and loopback queues.
    static bool isSkippedURI(const std::string &uri);

private:
    // Whether the watch runs, and whether a tick is in progress.
    struct Watch
    {
        std::atomic<bool> on = false;
        std::atomic<int> ticks = 0;
    };
    // The tables with the queue source and what else the watch works on. A
    // tick holds them, so a tick in progress when the server goes finishes
    // on them. Printers and the printer starts pending on the main queue
    // reach them through weak references: a printer that ends, or a start
    // that comes, after the server has gone finds nothing and does nothing.
    struct Tables;
    static void tick(const std::shared_ptr<Tables> &tables, const std::shared_ptr<Watch> &watch,
        const std::shared_ptr<PollQueue> &queue, uint64_t count);

    std::shared_ptr<PollQueue> watchQueue_;
    std::shared_ptr<Watch> watching_ = std::make_shared<Watch>();
    std::shared_ptr<Tables> tables_;
};

} // namespace lookout
