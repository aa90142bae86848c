// The installer's application object: the product configuration and its
// paths, an installation run (project walk, install script, agent reload,
// print queues), and the application's and the machine's state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appkit/QMProductConfig.h"
#include "installer/Manager/QMPrinter.h"
#include "platform/privilege/privilege.h"
#include "platform/system/system.h"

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
    int errorNumber = 0; // kUserCancelled when the user cancelled the prompt
    std::string message;
    bool empty() const { return errorNumber == 0 && message.empty(); }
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
    // Runs install.sh with administrator rights with the resource folder,
    // the working copy and every project folder as its arguments, after
    // checking that each can be trusted. The completion runs on the calling
    // thread, also when there is nothing to run.
    void qm_runInstallScript(const std::function<void(bool ok, const ScriptError &error)> &complete);
    // On the main queue: each recorded agent that exists is reloaded, then
    // CUPS is stopped so that it starts afresh.
    void reloadPlists();
    // On the main queue: chooses the queue's name and description, stores
    // them in the printer and adds (or updates) the queue. The completion,
    // when given, receives whether lpadmin succeeded, on the main queue.
    void qm_addPrinter(const std::shared_ptr<QMPrinter> &printer,
        std::function<void(bool ok, const std::string &error)> complete = {});

    // The system services used (the machine's until set; tests set fakes).
    std::shared_ptr<platform::system::System> system();
    void setSystem(std::shared_ptr<platform::system::System> system);
    std::shared_ptr<platform::privilege::Privilege> privilege();
    void setPrivilege(std::shared_ptr<platform::privilege::Privilege> privilege);

private:
    QMApp() = default;

    std::mutex mutex_;
    std::optional<std::string> pathResources_;
    std::optional<std::string> pathFrameworks_;
    std::optional<std::vector<qm::QMCFGModel>> listProduct_;
    std::optional<std::optional<std::string>> seriesName_;
    std::vector<std::string> plists_;
    std::shared_ptr<platform::system::System> system_;
    std::shared_ptr<platform::privilege::Privilege> privilege_;
};

} // namespace installer
