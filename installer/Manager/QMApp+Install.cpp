// An installation run: the project walk with the configuration merge, the
// install script with administrator rights, the agent reload, and one CUPS
// queue per printer.
#include <algorithm>
#include <filesystem>

#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMScript.h"
#include "installer/Manager/QMText.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"

namespace installer {

namespace {

namespace fs = std::filesystem;

// Agents are systemd user units: a service, or what starts one.
bool isAgentUnit(const std::string &path)
{
    for (const char *kind : {".service", ".timer", ".socket", ".path"})
        if (endsWith(path, kind))
            return true;
    return false;
}

// Every descendant of folder as a path relative to it, a folder before its
// contents, each level in name order; links are listed, never followed.
void listDescendants(const fs::path &folder, const fs::path &relative, std::vector<fs::path> &out, int depth = 0)
{
    if (depth > 64)
        return;
    for (const auto &entry : sortedEntries(folder / relative)) {
        fs::path rel = relative / entry.filename();
        out.push_back(rel);
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(entry, ec)))
            listDescendants(folder, rel, out, depth + 1);
    }
}

} // namespace

std::string QMApp::path_install()
{
    const std::string resources = path_resources();
    std::string path = resources.empty() ? std::string() : resources + "/install.sh";
    qmLog().info("path_install:{}", path);
    return path;
}

std::vector<std::string> QMApp::plists()
{
    std::lock_guard lock(mutex_);
    return plists_;
}

void QMApp::qm_handleResourceFiles()
{
    qmLog().info("qm_handleResourceFiles");
    const std::string projects = path_projects();
    std::error_code ec;
    if (projects.empty() || !fs::is_directory(projects, ec)) {
        qmLog().error("No Projects Dir:{}", projects);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        plists_.clear();
    }
    for (const auto &entry : sortedEntries(projects))
        saveInstalledPath(entry.string());
}

void QMApp::saveInstalledPath(const std::string &projectPath)
{
    if (projectPath.empty()) {
        qmLog().error("path:{}", projectPath);
        return;
    }
    std::vector<fs::path> relatives;
    listDescendants(projectPath, {}, relatives);
    std::vector<std::string> agents;
    std::string skippedBundle;
    const std::string cfg = path_cfg();
    for (const auto &rel : relatives) {
        const std::string relText = rel.string();
        const std::string full = projectPath + "/" + relText;
        if (!skippedBundle.empty() && relText.rfind(skippedBundle + "/", 0) == 0)
            continue;
        // Application and driver bundles are taken whole by the script.
        if (endsWith(full, ".app") || endsWith(full, ".ds")) {
            skippedBundle = relText;
            continue;
        }
        std::error_code ec;
        auto status = fs::symlink_status(full, ec);
        if (fs::is_directory(status))
            continue;
        skippedBundle.clear();
        if (relText.rfind("PPDs", 0) == 0)
            continue;
        if (isAgentUnit(relText))
            agents.push_back("/" + relText);
        else if (rel.filename() == "product.cfg" && fs::is_regular_file(status))
            qm_updateCFG(full, cfg);
    }
    std::lock_guard lock(mutex_);
    // The agents of every project are gathered (each once), so that all of them are reloaded.
    for (auto &agent : agents)
        if (std::find(plists_.begin(), plists_.end(), agent) == plists_.end())
            plists_.push_back(std::move(agent));
}

void QMApp::qm_runInstallScript(const std::function<void(bool, const ScriptError &)> &complete)
{
    auto finish = [&complete](bool ok, ScriptError error) {
        if (complete)
            complete(ok, error);
    };
    const std::string projects = path_projects();
    std::error_code ec;
    if (projects.empty() || !fs::is_directory(projects, ec)) {
        qmLog().error("No Projects Dir:{}", projects);
        return finish(false, {-1, "No Projects Dir"});
    }
    std::vector<std::string> argv {"/bin/sh", path_install(), path_resources(), path_cfg()};
    for (const auto &entry : sortedEntries(projects))
        argv.push_back(entry.string());

    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string reason;
        if (!platform::privilege::trustedForAdministrator(argv[i], reason)) {
            qmLog().error("install script not run: {}", reason);
            return finish(false, {-1, reason});
        }
    }
    auto result = privilege()->runAsAdministrator(argv);
    qmLog().info("install script:{} result:{} output:{} error:{} ({})", argv[1], result.ok ? "✅" : "❌", result.output,
        result.message, result.errorNumber);
    finish(result.ok, result.ok ? ScriptError {} : ScriptError {result.errorNumber, result.message});
}

void QMApp::reloadPlists(std::function<void()> done)
{
    qmLog().info("reloadPlists");
    // systemctl and the wait for CUPS may take seconds: never on the UI thread.
    platform::dispatch::globalQueue().async([this, done = std::move(done)] {
        auto sys = system();
        for (const auto &agent : plists()) {
            std::string path;
            try {
                path = platform::resolve(agent);
            } catch (const platform::PathError &e) {
                qmLog().error("reloadPlists: {}: {}", agent, e.what());
                continue;
            }
            std::error_code ec;
            if (!fs::exists(path, ec))
                continue;
            auto outcome = sys->reloadAgent(path);
            (outcome.ok ? qmLog().info("{}", outcome.message) : qmLog().error("{}", outcome.message));
        }
        // The install script had CUPS reload with the rights it ran with;
        // queues are added once the scheduler answers again.
        if (cupsReady()())
            qmLog().info("CUPS answers");
        else
            qmLog().error("CUPS does not answer");
        if (done)
            platform::dispatch::mainQueue().async(done);
    });
}

void QMApp::qm_addPrinter(
    const std::shared_ptr<QMPrinter> &printer, std::function<void(bool, const std::string &)> complete)
{
    // Naming and lpadmin run off the UI thread, one queue at a time so that
    // two additions never choose the same free name.
    static const platform::dispatch::Queue queues = platform::dispatch::makeSerialQueue("installer.queues");
    queues.async([printer, complete = std::move(complete)] {
        const std::string dest = printer->destination(), desc = printer->pDesc(), ppd = printer->ppdPath();
        std::string uri = printer->URI();
        if (uri.empty())
            uri = QMCommonUtils::qm_URIByPrinter(*printer);
        DestChoice choice = QMScript::getCurrentDest(dest, desc, uri, ppd);
        printer->setRealDest(choice.realDest);
        printer->setRealDesc(choice.realDesc);
        qmLog().info("🏷 addP dest:{}, desc:{}, URI:{}, ppdPath:{},realPrinterName: {} ,realDesc: {}", dest, desc,
            uri, ppd, choice.realDest, choice.realDesc);
        // Without a driver lpadmin can only fail; say why in the installer's words.
        CommandResult result = ppd.empty()
            ? CommandResult {false, "", "no PPD of the installer fits the printer " + printer->printerType()}
            : QMScript::qm_addPrinter(choice.realDest, choice.realDesc, uri, ppd);
        if (!result.ok)
            qmLog().error("queue {} not added: {}", choice.realDest, result.error);
        if (complete)
            platform::dispatch::mainQueue().async([complete, result] { complete(result.ok, result.error); });
    });
}

} // namespace installer
