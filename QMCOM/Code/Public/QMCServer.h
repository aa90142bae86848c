// Entry of the framework: one server per process. The application sets the
// log level and file, hands over product.cfg (a path or the JSON text) and
// the folder of the model modules, starts the printer searches and receives
// the printers found through its delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCUSBPrinter.h"

namespace qmc {

// The receiver of the printer lists. Either callback may be empty. They run
// on a framework queue, never on the main queue; the lists hold the
// framework's own records, which later searches may still update.
struct QMCServerDelegate
{
    std::function<void(std::vector<std::shared_ptr<QMCNetPrinter>>)> refreshNetPrinterList;
    std::function<void(std::vector<std::shared_ptr<QMCUSBPrinter>>)> refreshUSBPrinterList;
};

class QMCServer
{
public:
    // The server, made on first use with both logs off.
    static QMCServer &shared();

    // The application's one-call set-up: delegate, level, log path, cfg path
    // and module folder, in that order, each as its setter does; then the
    // configuration file, when readable, is parsed once to log whether it is
    // valid JSON.
    static QMCServer &sharedWithDelegate(std::shared_ptr<QMCServerDelegate> delegate, uint64_t logLevel,
        const std::string &logFilePath, const std::string &cfgPath, const std::string &modulePath);

    QMCServer(const QMCServer &) = delete;
    QMCServer &operator=(const QMCServer &) = delete;

    // Version text of the communication library.
    std::string version();

    // Log levels: 0 off, 1 error, 3 warning, 7 info, 15 debug, 255 all; any
    // other value goes to the library as it is, while the framework then
    // logs nothing. Each setter stores its value and redoes the log set-up.
    uint64_t logLevel() const;
    void setLogLevel(uint64_t level);
    std::string logFilePath() const;
    void setLogFilePath(const std::string &path);
    // The log set-up on the stored path and level; `path` only chooses the
    // folder of the framework's own log file "QMCOM_framework.log": an
    // existing folder itself, an existing file's folder, the folder of a
    // missing path with an extension, else the path made as a folder.
    void setLogFilePath(const std::string &path, uint64_t level);
    // Full path of the framework's log file; empty while it logs to no file.
    std::string frameworkLogFile() const;

    // product.cfg (a file path or the JSON text itself) and the module
    // folder; once both are set the configuration is loaded into the
    // framework and handed to the library.
    std::string cfgPath() const;
    void setCfgPath(const std::string &cfgPath);
    std::string modulePath() const;
    void setModulePath(const std::string &modulePath);
    void setCfgPath(const std::string &cfgPath, const std::string &modulePath);

    // Held weakly: the application keeps the delegate alive.
    std::shared_ptr<QMCServerDelegate> delegate() const;
    void setDelegate(std::shared_ptr<QMCServerDelegate> delegate);

    // Network search: Bonjour browsing and an SLP search every 6 seconds,
    // or Bonjour only; each first stops a running search. Found printers
    // reach the delegate's refreshNetPrinterList.
    void registerNetSearchService();
    void registerNetSearchServiceOnlyBonjour();
    // Stops the network search and clears its lists.
    void removeNetSearchService();

    // USB search with the filter of product.cfg's usb_printer.vid_pids, or
    // the built-in vendors when the configuration has none.
    void registerUSBSearchServiceFromCfg();
    // USB search for these vendor id texts ("0x34fa"), any product; the
    // built-in vendors when the list is empty.
    void registerUSBSearchServiceWithVIDs(const std::vector<std::string> &vids);
    // Stops any USB search, then starts one with this filter.
    void registerUSBSearchServiceWithVID_PIDs(const std::map<std::string, std::vector<std::string>> &vidPids);
    void removeUSBSearchService();

    // The built-in USB filter: four vendors, any product.
    static std::map<std::string, std::vector<std::string>> builtInVIDPIDs();

    // For the framework's searches: hand a list to the delegate, on the
    // framework's delegate queue.
    void deliverNetPrinterList(std::vector<std::shared_ptr<QMCNetPrinter>> list);
    void deliverUSBPrinterList(std::vector<std::shared_ptr<QMCUSBPrinter>> list);

private:
    QMCServer();
    void loadConfiguration();
    void startNetSearch(bool onlyBonjour);

    mutable std::mutex mutex_;
    std::string version_;
    uint64_t logLevel_ = 0;
    std::string logFilePath_;
    std::string frameworkLogFile_;
    std::string cfgPath_;
    std::string modulePath_;
    std::weak_ptr<QMCServerDelegate> delegate_;
};

} // namespace qmc
