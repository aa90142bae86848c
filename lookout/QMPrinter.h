// One printer being watched: its model's entry and display resources, the
// polling of its dynamic status (QMPrinter.cpp) and the status rules that
// turn each reply into what the window shows (QMPrinter+Status.cpp).
//
// Threads: requests start on the printer's own serial queue, and every reply
// is moved onto that queue before it is handled, so replies are handled one
// after another and the next request cannot start while one is handled. The
// fields are guarded by one lock because the queue watch clears the message
// memory from its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QMCOM/Code/Public/QMCError.h"
#include "appkit/QMProductConfig.h"
#include "lookout/LookoutServices.h"
#include "lookout/QMApp.h"

namespace lookout {

class QMPrinter;

// Everything a printer reaches outside itself.
struct PrinterContext
{
    std::shared_ptr<QMApp> app;
    std::shared_ptr<StatusRequests> requests;
    std::shared_ptr<StatusView> view;
    std::shared_ptr<PollRuntime> runtime;
    // Drops this printer from the queue watch's table (only when it is still the one stored).
    std::function<void(const std::string &PPDName, const QMPrinter *printer)> removePrinter;
    // Localised texts of the application.
    std::function<std::string(const std::string &key)> localized;
    // Default dynamic-status OID.
    std::string defaultDynamicOID = "1.3.6.1.4.1.99999.10.4.2";
};

// One CUPS queue as the queue watch reads it.
struct QueueRecord
{
    std::string makeAndModel; // printer-make-and-model
    std::string info; // printer-info
    std::string deviceURI; // device-uri
    std::string name; // printer-name
};

using UsbRequestParameters = qm::QMUsbRequestParameters;

using StatusTable = std::map<std::string, std::string, std::less<>>;

class QMPrinter : public std::enable_shared_from_this<QMPrinter>
{
public:
    static constexpr int32_t kBudget = 30;
    static constexpr uint32_t kPeriodMs = 2000;
    static constexpr uint16_t kAuthDataPort = 9120;

    // The model name of a printer-make-and-model text: cut after "Kelmar "
    // and before " Series", case ignored.
    static std::string printerTypeFromModel(const std::string &makeAndModel);
    // Whether the monitor serves the model (an entry of this series in product.cfg).
    static bool isSupportedWithPrinterType(const std::string &makeAndModel, const QMApp &app);
    // A loaded printer, or nullptr when the queue, the model or its resources are missing.
    static std::shared_ptr<QMPrinter> initWithPrinterInfo(const QueueRecord &record, PrinterContext context);
    // Path of the model's string table in {folder}/{language}.lproj.
    static std::string getStringsPathFromDir(const std::string &folder, const std::string &language);
    ~QMPrinter();

    // Polling.
    void start();
    void refreshPrinterStatus();
    void handleCallbackWithData(const std::optional<qmc::Bytes> &data, uint64_t format, Millis start,
        const std::optional<qmc::QMCError> &error);
    void cancelTimer();
    void cleanUpCache();

    // The status rules for one reply (force: restore the budget first).
    void handleJSONData(const std::optional<qmc::Bytes> &data, bool force);

    // The host a network request goes to.
    std::string requestHost() const;

    // Read-only views for the queue watch, the log and tests.
    struct Snapshot
    {
        int32_t num, hibernate_num, failed_num, ready_num;
        std::optional<std::string> cStatusID, cStatusArg;
        int64_t cyan, magenta, yellow, black;
        bool polling;
    };
    Snapshot snapshot() const;
    const std::string &printerType() const { return printerType_; }
    const std::string &printerName() const { return printerName_; }
    const std::string &URI() const { return URI_; }
    const std::string &PPDName() const { return PPDName_; }
    const std::string &printerIconPath() const { return printerIconPath_; }
    const std::string &gifDri() const { return gifDri_; }
    const std::string &dynamic_oid() const { return dynamicOID_; }
    const std::string &buyButtonTitle() const { return buyButtonTitle_; }
    uint64_t lkDynamicVersion() const { return lkDynamicVersion_; }
    const UsbRequestParameters &parameters() const { return parameters_; }
    const StatusTable &errorCodeDic() const { return errorCodeDic_; }
    void setHostName(std::string hostName);
    std::string description() const;

private:
    explicit QMPrinter(PrinterContext context);

    // Under mutex_.
    void cancelTimerLocked();
    void updateTimerLocked();
    void removeStatusIDAndCloseViewLocked();
    void handleJSONDataLocked(const std::optional<qmc::Bytes> &data, bool force);
    void showDisconnectedLocked();
    void showPrinterStatusLocked(Json &reply, const std::vector<std::string> &showList);
    void showModelLocked(const std::string &title, const std::string &help, const std::string &gif);
    QMMessageModel createMessageModelLocked(const std::string &title, const std::string &help, const std::string &gif);
    std::string table(const std::string &key) const; // "" when absent
    std::string localized(const std::string &key) const;

    PrinterContext context_;
    mutable std::mutex mutex_;
    int32_t num_ = 0, hibernateNum_ = 0, failedNum_ = 0, readyNum_ = 0;
    std::string hostName_;
    uint64_t lkDynamicVersion_ = 0;
    UsbRequestParameters parameters_;
    std::string dynamicOID_;
    std::optional<std::string> cStatusID_, cStatusArg_;
    int64_t cyan_ = 0, magenta_ = 0, yellow_ = 0, black_ = 0;
    std::string printerIconPath_;
    StatusTable errorCodeDic_;
    std::string gifDri_;
    std::shared_ptr<PollQueue> queue_;
    std::string buyButtonTitle_, printerType_, printerName_, URI_, PPDName_;

    friend struct StatusRulesAccess;
};

// Pure pieces of the status rules.
std::vector<Json> sortStatusList(const Json &list);
// Drops entries whose status_id is on the ignore list.
std::vector<Json> ignoreStatusID(std::vector<Json> list, const IdList &ignore);
// The message ids with a usable title; titleless message ids are removed from `list`.
std::vector<std::string> filterOutInvalid(std::vector<Json> &list, const StatusTable &table);
// The colour (1 cyan .. 4 black) a toner id forces to 0, else 0.
int specialHandlingTypeBy(const std::string &statusID);
// Replaces every occurrence of the first placeholder found ("%Text%", "%@",
// "%txeT%", "@%") by `replacement`.
std::string replacePlaceholder(const std::string &help, const std::string &replacement);
// "{length = N, bytes = 0x0011 2233 ...}".
std::string hexadecimaString(const qmc::Bytes &bytes);
// A JSON value read as an integer as the rules do (numbers, numeric texts; else 0).
int64_t integerValue(const Json &value);

} // namespace lookout
