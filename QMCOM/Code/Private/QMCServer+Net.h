// The network printer search of the server: Bonjour browsing of the four
// printer service types and an SLP search through the library every 6
// seconds, merged into one list for the delegate.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Private/QMCNetPrinterList.h"
#include "platform/dnssd/dnssd.h"

namespace qmc {

struct QMCNetSearchOptions
{
    // Connects to the system's Bonjour service; null (with the reason) when
    // none runs, and the search goes on with SLP alone.
    std::function<std::shared_ptr<platform::dnssd::Session>(std::string &error)> openSession
        = platform::dnssd::createSession;
    // The machine's own addresses, compared at every SLP tick.
    std::function<std::vector<std::string>()> localAddresses;
    std::chrono::milliseconds slpInterval {6000};
    uint32_t slpTimeout = 5000; // milliseconds of each library search
    std::chrono::milliseconds resolveTimeout {5000};
    std::chrono::milliseconds restartDelay {1000};
    // Without the timer nothing ticks by itself (tests call slpTick()).
    bool runTimer = true;
};

class QMCNetSearch : public QMCNetSearchService, public std::enable_shared_from_this<QMCNetSearch>
{
public:
    // Service types browsed, in this order.
    static const std::vector<std::string> &serviceTypes();

    explicit QMCNetSearch(QMCNetSearchOptions options = {});
    ~QMCNetSearch() override;

    // Browses the four types and, unless onlyBonjour, starts the SLP timer.
    void start(bool onlyBonjour) override;
    // Ends browsing and every resolution; searches in flight are void.
    void stop() override;

    // One SLP round: checks the machine's addresses (a change restarts the
    // search), runs the library's SLP search, rebuilds the SLP dictionary
    // and reports. Blocks for the search's time-out.
    void slpTick();
    // Merges the two dictionaries and reports the list to the delegate when
    // forced or when it differs from the one reported last.
    void refreshNetPrinterListForce(bool force);

    // The machine's IPv4 and IPv6 address texts in the system's order,
    // without loopback and the virtual interfaces of enableInterface().
    static std::vector<std::string> getLocalIPAddrs();
    static bool enableInterface(const std::string &name);

private:
    struct Browse
    {
        std::string key;
        std::unique_ptr<platform::dnssd::Operation> op;
    };
    struct Service
    {
        std::string key, browserKey, name, type, domain;
        std::unique_ptr<platform::dnssd::Operation> op;
    };

    void onBrowse(uint64_t generation, const std::string &browserKey, const platform::dnssd::BrowseEvent &e);
    void onFound(uint64_t generation, const std::string &browserKey, const platform::dnssd::BrowseEvent &e);
    void onRemoved(uint64_t generation, const std::string &browserKey, const platform::dnssd::BrowseEvent &e);
    void onResolved(const std::string &serviceKey, const platform::dnssd::ServiceInfo &service);
    void onTXTUpdated(const std::string &serviceKey, const platform::dnssd::ServiceInfo &service);
    void recordAddress(const std::string &serviceKey, const std::string &ip);
    bool current(uint64_t generation) const { return generation_ == generation; }
    void startTimer();
    // Stops the search and starts it again after restartDelay, unless the
    // application stopped or started it in the meantime.
    void restart(bool onlyBonjour);
    void updateDeviceList(const std::vector<std::shared_ptr<QMCNetPrinter>> &list, bool update);

    QMCNetSearchOptions options_;
    std::atomic<uint64_t> generation_ {0};
    std::atomic<uint64_t> keys_ {0};

    std::mutex mutex_;
    std::shared_ptr<platform::dnssd::Session> session_;
    std::vector<Browse> browsers_;
    std::vector<Service> services_;

    // Serialises merge, change test and report; the facts of the list
    // reported last.
    std::mutex refreshMutex_;
    std::vector<QMCNetPrinterFacts> reportedFacts_;
};

std::shared_ptr<QMCNetSearchService> makeNetSearchService();

} // namespace qmc
