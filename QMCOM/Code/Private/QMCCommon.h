// Process-wide shared state of the framework: the lists and caches of the
// searches and printer requests, the parsed product configuration and module
// folder, the library seam, time budgets and the conversion of library
// result codes into errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QMCOM/Code/Private/QMCLibrary.h"
#include "QMCOM/Code/Private/QMCSafeContainers.h"
#include "QMCOM/Code/Public/QMCCallbacks.h"
#include "QMCOM/Code/Public/QMCError.h"
#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "platform/dispatch/dispatch.h"

namespace qmc {

// USB filter: vendor id text -> product id texts (empty: any product).
using VIDPIDFilter = std::map<std::string, std::vector<std::string>>;

// What the server needs of the USB search, which lives with the USB device
// access code and registers itself here.
class QMCUSBSearchService
{
public:
    virtual ~QMCUSBSearchService() = default;
    // Stops a running search, then starts one with this filter.
    virtual void start(const VIDPIDFilter &filter) = 0;
    // Stops the search and clears its list; nothing when none runs.
    virtual void stop() = 0;
};

// What the server needs of the network search (Bonjour browsing and the
// repeated SLP search), which registers itself here.
class QMCNetSearchService
{
public:
    virtual ~QMCNetSearchService() = default;
    // Starts Bonjour browsing and, unless onlyBonjour, the SLP timer.
    virtual void start(bool onlyBonjour) = 0;
    // Stops browsing and the timer.
    virtual void stop() = 0;
};

// What the printer requests reach below the public calls: the exchanges of
// the framework's own USB device access and the network status query. None
// is installed normally (the framework does the work itself); a test
// installs one to answer in the printer's place. Each call must answer its
// callback exactly once, on the queue named, now or later.
class QMCRequestService
{
public:
    virtual ~QMCRequestService() = default;
    // One ACL exchange (packet out, heads and data back), called on
    // printer->queue(); the callbacks as IOKit_sendACLWithData gives them.
    virtual void usbACL(const std::shared_ptr<QMCUSBPrinter> &printer, const Bytes &packet, uint32_t headSize,
        uint32_t timeoutMs, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
        = 0;
    // One control request, called on printer->queue(): the reply as raw
    // bytes (format 1) or an error, on that queue.
    virtual void usbControl(const std::shared_ptr<QMCUSBPrinter> &printer, const usb_request_parameters &request,
        uint32_t timeoutMs, QMCInfoCallback callback)
        = 0;
    // The status request of getPrinterInfoWithHostNameOrIP for a usable
    // host, called on the global queue before the host is resolved; answers
    // on the global queue.
    virtual void netStatus(const std::string &hostNameOrIP, uint16_t authDataPort, const std::optional<Bytes> &cmdData,
        const std::string &oid, uint64_t infoType, const std::string &printerType, QMCInfoCallback callback)
        = 0;
};

class QMCCommon
{
public:
    static QMCCommon &shared();

    QMCCommon(const QMCCommon &) = delete;
    QMCCommon &operator=(const QMCCommon &) = delete;

    // Network search state.
    std::atomic<bool> isOnlyBonjour {false};
    std::atomic<bool> isFirstSLP {false};
    SafeArray<std::shared_ptr<QMCNetPrinter>> deviceList;
    // browser key -> (service key -> address texts)
    SafeDictionary<std::string, std::map<std::string, std::vector<std::string>>> browserDic;
    SafeDictionary<std::string, std::shared_ptr<QMCNetPrinter>> bonjourDic;
    SafeArray<std::string> slpUUIDs;
    SafeDictionary<std::string, std::shared_ptr<QMCNetPrinter>> slpDic;

    // USB search state.
    SafeArray<std::shared_ptr<QMCUSBPrinter>> usbList;

    // Caches of the printer requests, per printer address or host name.
    SafeDictionary<std::string, std::shared_ptr<QMCSNMP>> authDataDic;
    SafeDictionary<std::string, std::string> routeInterfaceNameDic;
    SafeDictionary<std::string, std::string> hostNameToIPDic;

    // Plain fields, read and replaced as a whole.
    std::shared_ptr<platform::dispatch::Timer> slpTimer() const;
    void setSlpTimer(std::shared_ptr<platform::dispatch::Timer> timer);
    std::vector<std::string> localIPs() const;
    void setLocalIPs(std::vector<std::string> ips);
    VIDPIDFilter VID_PIDs() const;
    void setVID_PIDs(VIDPIDFilter filter);
    // The parsed product.cfg; null when none is loaded or it did not parse.
    std::shared_ptr<const nlohmann::ordered_json> cfgDic() const;
    void setCfgDic(std::shared_ptr<const nlohmann::ordered_json> cfg);
    std::string modulePath() const;
    void setModulePath(std::string path);

    // The libqmcom seam (the real library unless a test installed another).
    std::shared_ptr<QMCLibrary> library() const;
    void setLibrary(std::shared_ptr<QMCLibrary> library);

    // The USB and network searches (the framework's own unless a test
    // installed others; null puts the framework's back).
    std::shared_ptr<QMCUSBSearchService> usbSearchService() const;
    void setUSBSearchService(std::shared_ptr<QMCUSBSearchService> service);
    std::shared_ptr<QMCNetSearchService> netSearchService() const;
    void setNetSearchService(std::shared_ptr<QMCNetSearchService> service);

    // The printer requests' stand-in; null (the framework's own work) unless
    // a test installed one.
    std::shared_ptr<QMCRequestService> requestService() const;
    void setRequestService(std::shared_ptr<QMCRequestService> service);

    // A new random UUID text (upper-case 8-4-4-4-12): the identifiers of SLP
    // rounds and USB searches.
    static std::string randomUUID();

    // A stamp of the budget clock in nanoseconds: the clock that goes on
    // through suspend, unless a test set another.
    static uint64_t startTime();
    // Milliseconds left of `total` since `stamp`; 0 once used up.
    static uint64_t remainTime(uint64_t stamp, uint32_t total);
    // The clock of every time budget (transfers, exchanges); tests drive the
    // budgets with one of their own, null puts the real one back.
    using BudgetClock = std::function<uint64_t()>;
    void setBudgetClock(BudgetClock clock);
    // No error for 0; else the code's name (qmc_stringFromCString of the
    // library's text, "(null)" for a code without one) and number.
    static std::optional<QMCError> errorFromQMCOMError(uint32_t code);

private:
    QMCCommon();

    mutable std::mutex mutex_;
    std::shared_ptr<platform::dispatch::Timer> slpTimer_;
    std::vector<std::string> localIPs_;
    VIDPIDFilter VID_PIDs_;
    std::shared_ptr<const nlohmann::ordered_json> cfgDic_;
    std::string modulePath_;
    std::shared_ptr<QMCLibrary> library_;
    std::shared_ptr<QMCUSBSearchService> usbSearchService_;
    std::shared_ptr<QMCNetSearchService> netSearchService_;
    std::shared_ptr<QMCRequestService> requestService_;
    std::shared_ptr<const BudgetClock> budgetClock_;
};

} // namespace qmc
