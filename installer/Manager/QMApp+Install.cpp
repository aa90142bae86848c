// An installation run: the project walk with the configuration merge, the
// queues named, the one run with administrator rights (install.sh, which
// also makes the queues), and the agent reload.
#include <algorithm>
#include <filesystem>

#include "installer/Manager/IPP_private.h"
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

std::optional<std::vector<QueuePlan>> QMApp::qm_planQueues(const QMPrinterList &printers, std::string &listError)
{
    std::vector<QueuePlan> plans;
    if (printers.empty())
        return plans;
    auto existing = IPP_private::getSystemPrinterList(&listError);
    if (!existing) {
        qmLog().error("no queue is made: the print queues cannot be listed: {}", listError);
        return std::nullopt;
    }
    for (const auto &printer : printers) {
        const std::string dest = printer->destination(), desc = printer->pDesc(), ppd = printer->ppdPath();
        std::string uri = printer->URI();
        if (uri.empty())
            uri = QMCommonUtils::qm_URIByPrinter(*printer);
        const DestChoice choice = QMScript::getCurrentDest(dest, desc, uri, ppd, *existing);
        printer->setRealDest(choice.realDest);
        printer->setRealDesc(choice.realDesc);
        qmLog().info("🏷 addP dest:{}, desc:{}, URI:{}, ppdPath:{},realPrinterName: {} ,realDesc: {}", dest, desc,
            uri, ppd, choice.realDest, choice.realDesc);
        QueuePlan plan {printer, std::nullopt, ""};
        const queues::QueueRequest request {
            choice.realDest, choice.realDesc, uri, ppd, QMCommonUtils::qm_scannerUUID(*printer)};
        // Without a driver no queue can work; say why in the installer's words.
        if (ppd.empty())
            plan.error = "no PPD of the installer fits the printer " + printer->printerType();
        else
            plan.error = queues::requestProblem(request);
        if (plan.error.empty())
            plan.request = request;
        else
            qmLog().error("no queue for {}: {}", printer->printerType(), plan.error);
        plans.push_back(std::move(plan));
        // The name chosen counts for the next printer.
        existing->push_back({{"printer-name", choice.realDest}, {"printer-info", choice.realDesc}, {"device-uri", uri},
            {"printer-make-and-model", ""}});
    }
    return plans;
}

void QMApp::qm_runInstallScript(const std::vector<queues::QueueRequest> &requests, const InstallCompletion &complete)
{
    // Every queue asked for gets a result: the run's, else why it has none.
    auto finish = [&requests, &complete](bool ok, ScriptError error, const std::vector<queues::QueueResult> &reported) {
        std::vector<queues::QueueResult> results;
        for (const auto &request : requests) {
            auto it = std::find_if(reported.begin(), reported.end(),
                [&request](const queues::QueueResult &r) { return r.name == request.name; });
            if (it != reported.end())
                results.push_back(*it);
            else
                results.push_back({request.name, false,
                    ok ? "the install run did not report the queue"
                       : "the driver was not installed: " + error.message});
        }
        if (complete)
            complete(ok, error, results);
    };
    const std::string projects = path_projects();
    std::error_code ec;
    if (projects.empty() || !fs::is_directory(projects, ec)) {
        qmLog().error("No Projects Dir:{}", projects);
        return finish(false, {-1, "No Projects Dir"}, {});
    }
    // The script in its folder's real name: the path pkexec's policy names.
    const fs::path install = path_install();
    const fs::path folder = fs::canonical(install.parent_path(), ec);
    std::vector<std::string> argv {
        ec ? install.string() : (folder / install.filename()).string(), path_resources(), path_cfg()};
    for (const auto &entry : sortedEntries(projects))
        argv.push_back(entry.string());
    for (const auto &path : argv) {
        std::string reason;
        if (!platform::privilege::trustedForAdministrator(path, reason)) {
            qmLog().error("install script not run: {}", reason);
            return finish(false, {-1, reason}, {});
        }
    }
    const auto queueArguments = queues::toArguments(requests);
    argv.insert(argv.end(), queueArguments.begin(), queueArguments.end());

    auto stop = std::make_shared<platform::system::RunStop>();
    setLocked(runStop_, stop);
    const auto result = privilege()->runAsAdministrator(argv, stop);
    setLocked(runStop_, nullptr);
    qmLog().info("install script:{} result:{} output:{} error:{} ({})", argv[0], result.ok ? "✅" : "❌", result.output,
        result.message, result.errorNumber);
    // Some queue not made: the driver is in place all the same.
    const bool ok = result.ok || result.errorNumber == queues::kSomeNotMade;
    finish(
        ok, ok ? ScriptError {} : ScriptError {result.errorNumber, result.message}, queues::resultsIn(result.output));
}

bool QMApp::privilegedRunPending() const { return locked(runStop_) != nullptr; }

void QMApp::endPrivilegedRun()
{
    if (auto stop = locked(runStop_)) {
        qmLog().info("the privileged run is ended");
        stop->request();
    }
}

void QMApp::reloadPlists(std::function<void()> done)
{
    qmLog().info("reloadPlists");
    // systemctl may take seconds: never on the UI thread.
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
        if (done)
            platform::dispatch::mainQueue().async(done);
    });
}

} // namespace installer
