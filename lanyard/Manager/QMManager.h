// The Wi-Fi tool's shared state: the product list of product.cfg, the USB
// printers of the latest discovery report (filtered by that list), the
// window-close policy, and the five ACL operations with which the pages talk
// to a printer over USB.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appkit/QMProductConfig.h"
#include "lanyard/Manager/QMACLReply.h"
#include "lanyard/Manager/QMPrinter.h"
#include "platform/dispatch/dispatch.h"

namespace qmc {
class QMCUSBPrinter;
struct QMCServerDelegate;
} // namespace qmc

namespace lanyard {

// Window-close policies (closeEnable).
enum : int64_t {
    kCloseAsk = 0, // ask before quitting
    kCloseQuit = 1, // quit at once
    kCloseIgnore = 2, // a configuration runs: the close button does nothing
};

// Time limits of the commands, in milliseconds.
inline constexpr uint32_t kWakeTimeoutMs = 6000;
inline constexpr uint32_t kCapabilityTimeoutMs = 60000;
inline constexpr uint32_t kSetWiFiTimeoutMs = 180000;
inline constexpr uint32_t kAddressTimeoutMs = 60000;
inline constexpr uint32_t kPrintPageTimeoutMs = 60000;

class QMManager
{
public:
    // The one manager; made on first call, which reads the product list.
    static QMManager &shared();

    // The installed product.cfg, resolved under the root.
    static std::string cfgPath();

    // ---- product list ----
    std::vector<qm::QMCFGModel> installFileList() const;
    // Reads product.cfg again (the tool does so once, when it starts).
    void getInstallList();
    bool isVaildFile(const std::string &model) const;
    bool isWifiPrinter(const std::string &model) const;
    bool oldAclPrinter(const std::string &model) const;

    // ---- discovery ----
    std::vector<std::shared_ptr<QMPrinter>> printerList() const;
    void setPrinterList(std::vector<std::shared_ptr<QMPrinter>> list);
    std::string logPath() const;
    void setLogPath(const std::string &path);
    // The folder of the model modules handed to the framework.
    void setModulePath(const std::string &path);
    // Empties the list and starts the framework's USB search for the
    // printers' vendor id; stops it. Both return at once: the framework's
    // part runs on the manager's discovery queue, in the order asked
    // (stopping, also the stop before a start, joins the search's listener
    // thread, which may be reading a device's descriptors for seconds).
    // `done`, when given, runs on the main queue once that part has run.
    void qm_startDiscoverPrinter(std::function<void()> done = {});
    void qm_stopDiscoverPrinter(std::function<void()> done = {});
    // Waits until the starts and stops asked so far have run. Blocks: not
    // for the UI thread (the end of a program, tests).
    void waitForDiscoveryCalls();
    // The framework's report: the list becomes the supported printers of it.
    void refreshUSBPrinterList(const std::vector<std::shared_ptr<qmc::QMCUSBPrinter>> &list);
    // Called on the main queue after each report (the start page listens).
    // The listener is looked up when the call runs: once it is replaced or
    // cleared, reports already on their way no longer reach it.
    void setOnPrinterListChanged(std::function<void()> listener);

    // ---- close policy ----
    int64_t closeEnable() const { return closeEnable_.load(); }
    void setCloseEnable(int64_t value) { closeEnable_.store(value); }

    // ---- ACL operations (QMManager+ACL.cpp) ----
    // Each sends one command through the framework's USB exchange and answers
    // on the main queue. The location id only goes into log lines.
    using WakeCompletion = std::function<void(bool ok, const std::string &message)>;
    using ResultCompletion = std::function<void(CodeResult)>;
    using TextCompletion = std::function<void(CodeText)>;
    // A blank URI answers (false, "invalid URI!") at once on the calling thread.
    static void qm_wakeUpPrinter(const std::string &uri, uint32_t locationID, WakeCompletion complete);
    static void checkWiFiCapabilityFromPrinter(const std::string &uri, uint32_t locationID, ResultCompletion callBack);
    // The network must fit (checkFits); one that does not is refused: logged,
    // nothing sent, no completion.
    static void wifiConfigForPrinter(const std::string &uri, uint32_t locationID, const std::string &ssid,
        const platform::Secret &password, ResultCompletion callBack);
    static void getIPAddressFromPrinter(const std::string &uri, uint32_t locationID, TextCompletion callBack);
    void printingWiFiInfoFromPrinter(
        const std::string &uri, uint32_t locationID, const std::string &model, ResultCompletion callBack) const;

    // The printers' USB vendor id as the framework's search takes it.
    static std::string printerVendorID();

private:
    QMManager();

    mutable std::mutex mutex_;
    std::vector<qm::QMCFGModel> installFileList_;
    std::vector<std::shared_ptr<QMPrinter>> printerList_;
    std::string logPath_;
    std::string modulePath_;
    std::function<void()> onListChanged_;
    std::atomic<int64_t> closeEnable_ {kCloseAsk};
    std::shared_ptr<qmc::QMCServerDelegate> delegate_;
    platform::dispatch::Queue discovery_;
};

} // namespace lanyard
