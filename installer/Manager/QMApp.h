// The installer's application object: the product configuration and its
// paths, an installation run (project walk, install script, agent reload,
// print queues), and the application's and the machine's state (versions,
// language, free space, close policy, the machine's Wi-Fi).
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

#include "appkit/QMHostWiFi.h"
#include "appkit/QMProductConfig.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Queues/QueueRequest.h"
#include "platform/privilege/privilege.h"
#include "platform/settings/settings.h"
#include "platform/system/process.h"
#include "platform/system/system.h"
#include "platform/wlan/wlan.h"

namespace installer {

// Window-close policy (status_quit).
enum : uint64_t {
    kQuitAtOnce = 0,
    kQuitIgnored = 1, // work that must not be interrupted
    kQuitAsk = 2,
};

// What an install script run reports to its completion.
struct ScriptError
{
    // The script's exit status, or platform::privilege's kUserCancelled (the
    // prompt dismissed or ended), kNotAuthorised, kNoAuthenticationAgent;
    // -1 when it was not run.
    int errorNumber = 0;
    std::string message;
    bool empty() const { return errorNumber == 0 && message.empty(); }
};

// A printer's queue as the installation run asks for it, or why none can be.
struct QueuePlan
{
    std::shared_ptr<QMPrinter> printer;
    std::optional<queues::QueueRequest> request; // none: no queue can be made
    std::string error; // why not
};

class QMApp
{
public:
    static QMApp &shared();
    QMApp(const QMApp &) = delete;
    QMApp &operator=(const QMApp &) = delete;

    // ---- Product configuration and its paths ----
    // The resource folder (qm::Bundle::main()'s until set), its "Projects"
    // folder, and the working copy of product.cfg in the user's private
    // temporary folder. Setting the resource folder forgets what was
    // computed from it.
    std::string path_resources();
    void setPath_resources(std::string path);
    std::string path_projects();
    std::string path_cfg();
    // Folder of the model modules handed to the framework: "lib" beside the
    // program's folder until set.
    std::string path_frameworks();
    void setPath_frameworks(std::string path);
    std::vector<qm::QMCFGModel> list_product();
    std::vector<qm::QMCFGModel> qm_fetchAllSeriesDeviceList();
    // series_name of the first model; nullopt when the list is empty.
    std::optional<std::string> seriesName();
    static bool qm_updateCFG(const std::string &src, const std::string &dst);

    // ---- Installation run (QMApp+Install.cpp) ----
    // The install script: "install.sh" in the resource folder.
    std::string path_install();
    // Walks every project: merges each product.cfg into the working copy and
    // records the agents (unit files) the projects install.
    void qm_handleResourceFiles();
    void saveInstalledPath(const std::string &projectPath);
    // Absolute paths of the recorded agents.
    std::vector<std::string> plists();
    // Names each printer's queue (its realDest and realDesc are set) against
    // one reading of the queue list, each name chosen counting for the next
    // printer; a printer without a PPD of the installer gets no queue. When
    // the list cannot be read no queue is planned: nullopt, and `listError`
    // says why (never the wanted names used blindly).
    std::optional<std::vector<QueuePlan>> qm_planQueues(const QMPrinterList &printers, std::string &listError);
    // The one run with administrator rights of an installation: install.sh
    // with the resource folder, the working copy and every project folder,
    // then the queues asked for (made by root), after checking that each
    // path can be trusted. The program itself is run (pkexec's prompt names
    // its step); `complete` runs on the calling thread, also when nothing
    // ran, with whether the driver is in place and what became of each
    // queue, in order (a queue the run did not report carries its error).
    using InstallCompletion
        = std::function<void(bool ok, const ScriptError &error, const std::vector<queues::QueueResult> &queues)>;
    void qm_runInstallScript(const std::vector<queues::QueueRequest> &queues, const InstallCompletion &complete);
    // Whether a privileged run waits now (its prompt may be up), and ending
    // it: the prompt is ended (the run comes back cancelled); a program
    // that already runs as root goes on to its end. qm_exitApp ends it too.
    bool privilegedRunPending() const;
    void endPrivilegedRun();
    // After a successful install script, on a global queue: each recorded
    // agent that exists is reloaded (the user's own units, no rights
    // needed); `done` then runs on the main queue.
    void reloadPlists(std::function<void()> done = {});

    // ---- The application and the machine (QMApp+State.cpp) ----
    static std::string appVersion();
    static std::string appBuildVersion();
    static std::string appBundleID();
    // "version (build)".
    static std::string appFullVersion();
    // The machine's overview as key/value pairs, computed once.
    std::map<std::string, std::string> deviceInfo();
    // Pairs of "Key: Value" lines of a machine profile; a line with more than one
    // colon or without a value gives nothing; an earlier line wins over a later one.
    static std::map<std::string, std::string> deviceInfoFromProfile(const std::string &profile);
    // "System Version" of deviceInfo, else the kernel's name and release; computed once.
    std::string systemVersion();
    // The interface language: currentLocale() activated through the language
    // switch on first use; nullopt when the switch refused it.
    std::optional<std::string> appLanguage();
    // An empty code changes nothing.
    void setAppLanguage(const std::string &code);
    static std::string currentLocale() { return "zh-Hans"; }
    // Signal quality 0-100 of a strength in dBm: 0 below -99, 100 above -51, else 2 x dBm + 200.
    static int64_t _qualityStringWithRSSI(int64_t rssi);
    // More than 200 MB free on the home folder's file system; otherwise the
    // low-space tip is shown (without waiting for it) and the answer is false.
    static bool qm_enoughFreeSpace();
    static bool enoughFreeSpace(std::optional<uint64_t> freeBytes);
    // Logs the leave-taking banner and ends the application.
    static void qm_exitApp();
    // Logs the system version, the application's full version and the language.
    static void qm_systemLog();

    // Window-close policy (kQuitAtOnce, kQuitIgnored, kQuitAsk).
    uint64_t status_quit() const { return statusQuit_.load(); }
    void setStatus_quit(uint64_t status) { statusQuit_.store(status); }

    // What the pages supply: the tip for too little space (shown with the one
    // button "确定") and the application's end; until set, only logged / exit(0).
    void setTipPresenter(std::function<void(const std::string &text, const std::string &button)> presenter);
    void setTerminator(std::function<void()> terminate);

    // ---- The machine's Wi-Fi (the kit's QMHostWiFi) ----
    bool isMacWiFiConnected() const;
    bool powerOnWifi() const;
    // The network the machine is joined to; the pages may put the user's choice here.
    std::string selectedSSID() const;
    void setSelectedSSID(std::string ssid);
    platform::Secret selectedPassword() const;
    void setSelectedPassword(platform::Secret password);
    // Reads the default Wi-Fi interface's state into the fields above; without
    // an interface (or a Wi-Fi service) they stay as they are.
    void qm_checkPCNetState();
    // The saved password of selectedSSID (also stored as selectedPassword), or
    // empty; never logged.
    platform::Secret checkPassword();
    // The machine's Wi-Fi service (NetworkManager until set; tests set a fake).
    std::shared_ptr<platform::wlan::Client> wlan();
    void setWlan(std::shared_ptr<platform::wlan::Client> client);

    // The system services used (the machine's until set; tests set fakes).
    std::shared_ptr<platform::system::System> system();
    void setSystem(std::shared_ptr<platform::system::System> system);
    // Who runs the installer decides how administrator rights are had: root
    // runs the install script itself, any other user through pkexec, which
    // asks once. This process's effective user and /usr/bin/pkexec (when
    // installed) until set; tests set another user with a stand-in pkexec.
    struct Identity
    {
        unsigned euid = 0;
        std::string pkexec; // absolute path; empty when none is installed
    };
    Identity identity();
    void setIdentity(std::optional<Identity> identity);
    // The way to administrator rights: the one set, else the identity's.
    std::shared_ptr<platform::privilege::Privilege> privilege();
    void setPrivilege(std::shared_ptr<platform::privilege::Privilege> privilege);

private:
    QMApp() = default;
    template <typename T> T locked(const T &field) const
    {
        std::lock_guard lock(mutex_);
        return field;
    }
    template <typename T, typename V> void setLocked(T &field, V &&value)
    {
        std::lock_guard lock(mutex_);
        field = std::forward<V>(value);
    }

    mutable std::mutex mutex_;
    std::optional<std::string> pathResources_;
    std::optional<std::string> pathFrameworks_;
    std::optional<std::vector<qm::QMCFGModel>> listProduct_;
    std::optional<std::optional<std::string>> seriesName_;
    std::vector<std::string> plists_;
    std::shared_ptr<platform::system::System> system_;
    std::shared_ptr<platform::privilege::Privilege> privilege_;
    std::optional<Identity> identity_;
    std::shared_ptr<platform::system::RunStop> runStop_; // of the privileged run pending
    std::optional<std::map<std::string, std::string>> deviceInfo_;
    std::optional<std::string> systemVersion_;
    std::optional<std::string> appLanguage_;
    std::atomic<uint64_t> statusQuit_ {kQuitAtOnce};
    std::function<void(const std::string &, const std::string &)> tipPresenter_;
    std::function<void()> terminator_;
    qm::QMHostWiFi hostWiFi_;
};

} // namespace installer
