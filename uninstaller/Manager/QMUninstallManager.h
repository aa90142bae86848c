// What the uninstaller removes and how: the queues of its product series, the
// busy tests (active print jobs, a held scanner lock) and the full removal
// (the series' uninstall script with administrator rights, which deletes
// the listed queues, ends the suite's processes and removes the suite).
// Everything here that asks CUPS or runs a program blocks: the pages call it
// on a worker and come back through the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appkit/QMProductConfig.h"
#include "platform/cups/cups.h"
#include "platform/privilege/privilege.h"
#include "uninstaller/Manager/QMPrinter.h"

namespace uninstaller {

// Window-close policies (closeEnable).
enum : std::int64_t {
    kCloseAsk = 0,
    kCloseQuit = 1,
    kCloseIgnore = 2,
};

// Why the queues cannot go now.
enum class Busy {
    none,
    printing, // a queue has active jobs
    scanning, // another process holds a scanner lock
    unknown, // CUPS could not say whether a queue prints
};

struct BusyResult
{
    Busy busy = Busy::none;
    std::string queue; // the queue concerned (printing, unknown)
    std::string error; // CUPS's error (unknown)
};

struct RemovalResult
{
    enum class Outcome {
        done, // the suite removed, its processes ended, its queues deleted
        cancelled, // the user dismissed the password prompt: nothing done
        packagesBusy, // another program is changing packages: nothing done
        scriptFailed, // the suite could not be removed (the message says what was done)
        queuesLeft, // some of the suite's queues stayed, and so did the suite: Delete all can run again
    };
    Outcome outcome = Outcome::done;
    std::string message; // the script's error or the queues left, for the alert and the log
    std::vector<std::string> queuesLeft;
    // What did not go as it should on a removal that went on (a process
    // still running, a lock file kept, a named queue that was not the
    // suite's on the system's CUPS).
    std::vector<std::string> warnings;
};

class QMUninstallManager
{
public:
    static QMUninstallManager &shared();

    std::int64_t closeEnable() const { return closeEnable_.load(); }
    void setCloseEnable(std::int64_t value) { closeEnable_.store(value); }

    // The last "."-separated component of the application identifier.
    static constexpr const char *kBundleIdentifier = "com.kelmar.uninstaller.9346";
    std::string seriesName() const;
    void setBundleIdentifier(std::string identifier);

    // The installed product.cfg (a fixed path under platform::resolve) and the
    // application's resource folder holding Projects/<series>/uninstall.sh.
    void setConfigPath(std::string path);
    void setResourcePath(std::string path);
    std::string resourcePath() const;
    std::string uninstallScriptPath() const;
    void setPrivilege(std::shared_ptr<platform::privilege::Privilege> privilege);

    // The parsed configuration, read once (empty when missing or malformed).
    qm::Json dic_cfg();
    // The entries of this series.
    std::vector<qm::Json> fetchSupportedDeviceSeries();

    // The queues of the series: AirPrint queues dropped, the model cut and
    // compared with the series' device names, and only queues that use the
    // suite's driver (their PPD runs its filter): a driverless queue of the
    // same model is the system's. A CUPS error is returned as such.
    platform::cups::Result<std::vector<QMPrinter>> configUninstallPrinters();
    bool isVaildPrinter(const std::string &makeAndModel);
    // Cuts everything up to the end of the first prefix found and everything
    // from the first suffix found (case ignored, one of each).
    static std::string deleteString(
        const std::string &text, const std::vector<std::string> &prefixes, const std::vector<std::string> &suffixes);

    // Another process holds one of the configuration's scanner locks (read-only probe).
    bool isScaning();
    // The queue has active jobs; a CUPS error is an error, never "idle".
    platform::cups::Result<bool> isPrinterWorking(const std::string &queue);
    // Whether the queues may all go now (every listed queue, then the locks).
    BusyResult availableUninstallAll(const std::vector<QMPrinter> &list);
    // Whether one queue may go now.
    BusyResult availableUninstallOne(const QMPrinter &printer);

    // lpadmin -x <queue> with this user's rights, away from any terminal (a
    // password CUPS would ask for is never waited for); true when CUPS no
    // longer has the queue.
    bool qm_deletePrinter(const std::string &queue, std::string *error = nullptr);

    // The full removal: one run of the uninstall script with administrator
    // rights, given the listed queues' names. It deletes the queues, ends
    // the suite's processes and removes the suite; a cancelled prompt or a
    // package system in use changes nothing, queues that stay keep the
    // suite and are reported, warnings of a removal that went on are kept.
    RemovalResult removeAll(const std::vector<QMPrinter> &list);

private:
    QMUninstallManager();

    mutable std::mutex mutex_;
    std::atomic<std::int64_t> closeEnable_ {kCloseAsk};
    std::string bundleIdentifier_ = kBundleIdentifier;
    std::string configPath_;
    std::string resourcePath_;
    std::optional<qm::Json> dicCfg_;
    std::shared_ptr<platform::privilege::Privilege> privilege_;
};

} // namespace uninstaller
