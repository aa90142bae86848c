// The installer's one connection to the communication framework: configures
// it once, starts and stops the network and USB searches, and hands every
// new list of found printers, as installer records, to the page that asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QMCOM/Code/Public/QMCServer.h"
#include "installer/Manager/QMPrinter.h"

namespace installer {

using DiscoveryCompletion = std::function<void(uint64_t kind, const QMPrinterList &printers)>;

// What the manager asks of the framework's server to start and stop searches
// (the shared QMCServer until set; tests set a recorder, since a real search
// would browse the machine's own network).
struct SearchControl
{
    std::function<void()> registerNetSearchService;
    std::function<void(const std::vector<std::string> &vendorIDs)> registerUSBSearchServiceWithVIDs;
    std::function<void()> removeNetSearchService;
    std::function<void()> removeUSBSearchService;
};

class QMPrinterManager
{
public:
    static QMPrinterManager &sharedManager();
    QMPrinterManager(const QMPrinterManager &) = delete;
    QMPrinterManager &operator=(const QMPrinterManager &) = delete;

    // The library's log file; set at start-up before the framework is configured.
    std::string path_log() const;
    void setPath_log(std::string path);
    // product.cfg handed to the framework: the installer's working copy.
    std::string path_CFG() const;
    void setPath_CFG(std::string path);

    // Hands the framework this manager as delegate, log level 255, the log
    // file, the configuration and the model-module folder.
    void qm_discoveryPrinterServiceConfiguration();
    // Stores the completion for the kinds given (2 network, 4 USB; an empty
    // completion changes nothing), then starts those searches.
    void qm_startDiscoveryPrinter(uint64_t kinds, DiscoveryCompletion complete);
    void qm_startSearchPrinterService(uint64_t kinds);
    // Stops the searches; the stored completions stay.
    void qm_stopDiscoveryPrinter(uint64_t kinds);

    // The framework's lists (its delegate); called on the framework's queue.
    void refreshNetPrinterList(const std::vector<std::shared_ptr<qmc::QMCNetPrinter>> &list);
    void refreshUSBPrinterList(const std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> &list);

    template <typename T> static QMPrinterList qm_handlePrinter(const std::vector<std::shared_ptr<T>> &list)
    {
        QMPrinterList records;
        for (const auto &p : list)
            records.push_back(wrap(p));
        return records;
    }

    void setSearchControl(std::optional<SearchControl> control);

    // The printers' USB vendor id as the framework takes it ("0x34fa";
    // setting "PrinterUSBVendorID").
    static std::string printerVendorID();

private:
    QMPrinterManager();
    static std::shared_ptr<QMPrinter> wrap(const std::shared_ptr<qmc::QMCPrinter> &printer);
    // Hands a wrapped list to the receiver of its kind, if any.
    void deliver(uint64_t kind, const QMPrinterList &printers);

    mutable std::mutex mutex_;
    std::string pathLog_;
    mutable std::optional<std::string> pathCFG_;
    DiscoveryCompletion discoverNet_;
    DiscoveryCompletion discoverUSB_;
    std::shared_ptr<qmc::QMCServerDelegate> delegate_;
    std::optional<SearchControl> control_;
    SearchControl control() const;
};

} // namespace installer
