#include "uninstaller/Removal/SuiteRemoval.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/system/process.h"
#include "uninstaller/Removal/Packages.h"
#include "uninstaller/Removal/QMProcessList.h"
#include "uninstaller/Removal/RootFolder.h"

namespace uninstaller::removal {

namespace {

constexpr const char *kLpadmin = "/usr/sbin/lpadmin";
constexpr std::size_t kLargestManifest = 16u << 20;

std::vector<std::string> words(const char *text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string selfPath(const Layout &layout)
{
    if (!layout.self.empty())
        return layout.self;
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    buf.resize(n > 0 && static_cast<std::size_t>(n) < buf.size() ? static_cast<std::size_t>(n) : 0);
    return buf;
}

// A CUPS queue name lpadmin may be given: CUPS's own limit of 127 bytes, no
// control character (they would also break the report's lines).
bool plausibleQueueName(const std::string &name)
{
    return !name.empty() && name.size() <= 127
        && std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Folders the suite made for itself: a component named "kelmar" on the way.
bool suiteFolder(const std::vector<std::string> &components, std::size_t depth)
{
    return std::find(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(depth), "kelmar")
        != components.begin() + static_cast<std::ptrdiff_t>(depth);
}

// Removes the manifest's files (the manifest itself last, only when every
// other went, so a failed removal can be run again) and the suite's folders
// left empty. False when a file stayed (each reported on err).
bool removeListedFiles(const RootFolder &root, const Plan &plan, const std::string &manifest, std::ostream &out,
    std::ostream &err)
{
    std::size_t removed = 0;
    bool all = true;
    std::set<std::pair<std::size_t, std::string>, std::greater<>> folders; // deepest first
    for (const auto &file : plan.files) {
        if (file == manifest)
            continue;
        std::string why;
        if (!root.removeFile(file, why)) {
            err << "left: " << file << ": " << why << "\n";
            all = false;
            continue;
        }
        ++removed;
        const auto parts = pathComponents(file);
        std::string folder;
        for (std::size_t depth = 1; parts && depth < parts->size(); ++depth) {
            folder += "/" + (*parts)[depth - 1];
            if (suiteFolder(*parts, depth))
                folders.insert({depth, folder});
        }
    }
    std::string why;
    if (all && !root.removeFile(manifest, why)) {
        err << "left: " << manifest << ": " << why << "\n";
        all = false;
    }
    for (const auto &[depth, folder] : folders)
        root.removeEmptyFolder(folder);
    out << "removed: " << removed + (all ? 1 : 0) << " files\n";
    return all;
}

} // namespace

Layout Layout::installed()
{
    Layout layout;
    layout.manifest = KELMAR_REMOVAL_MANIFEST;
    layout.packages = words(KELMAR_REMOVAL_PACKAGES);
    layout.lockNames = words(KELMAR_REMOVAL_LOCKS);
    return layout;
}

Plan planRemoval(const Layout &layout)
{
    Plan plan;
    const std::string self = selfPath(layout);
    if (!owningPackage(self, layout.packages).empty()) {
        plan.packages = installedPackages(layout.packages);
        if (!plan.packages.empty()) {
            plan.source = Plan::Source::packages;
            plan.files = packageFiles(plan.packages);
            return plan;
        }
    }
    RootFolder root(layout.root);
    std::string why = "the root cannot be opened";
    const auto text = root.ok() ? root.readRootsFile(layout.manifest, kLargestManifest, why) : std::nullopt;
    if (!text) {
        plan.why = "none of the suite's packages is installed and its install manifest " + layout.manifest
            + " cannot be used: " + why;
        return plan;
    }
    plan.source = Plan::Source::manifest;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            plan.files.push_back(line);
    return plan;
}

int removeSuite(const Layout &layout, const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    if (arguments.empty()) {
        err << "usage: uninstall.sh <resource folder> [queue...]\n";
        return kRefused;
    }
    const std::vector<std::string> queues(arguments.begin() + 1, arguments.end());
    for (const auto &q : queues) {
        if (!plausibleQueueName(q)) {
            err << "refused: no CUPS queue can have the name given\n";
            return kRefused;
        }
    }

    const Plan plan = planRemoval(layout);
    if (plan.source == Plan::Source::none) {
        err << plan.why << "\n";
        return kNotInstalled;
    }
    RootFolder root(layout.root);
    if (plan.source == Plan::Source::packages) {
        out << "packages:";
        for (const auto &p : plan.packages)
            out << " " << p;
        out << "\n";
        // Nothing is ended before dpkg says it will remove them.
        std::string refusal;
        if (!removePackages(plan.packages, refusal, true)) {
            err << refusal << "the suite's packages cannot be removed; nothing was done\n";
            return kRemovalFailed;
        }
    } else {
        out << "manifest: " << layout.manifest << ": " << plan.files.size() << " files\n";
    }
    out.flush();

    // The programs go only after their processes: every user's, never the
    // chain that started this step.
    ProcessQuery query;
    for (const auto &f : plan.files)
        query.programs.push_back(root.outside(f));
    query.anyUser = true;
    query.spared = ancestors();
    if (auto processes = relatedProcesses(query)) {
        const EndResult ended = endProcesses(*processes, layout.endBound);
        for (const auto &p : ended.ended)
            out << "ended: " << p.ProcessName << " (" << p.pid << ", user " << p.uid << ")\n";
        for (const auto &p : ended.left)
            err << "still running: " << p.ProcessName << " (" << p.pid << ", user " << p.uid << ")\n";
    } else {
        err << "the process list cannot be read\n";
    }

    bool removed = false;
    if (plan.source == Plan::Source::packages) {
        std::string output;
        removed = removePackages(plan.packages, output);
        (removed ? out : err) << output;
    } else {
        removed = removeListedFiles(root, plan, layout.manifest, out, err);
    }
    if (!removed) {
        err << "the suite could not be removed; no queue was deleted\n";
        return kRemovalFailed;
    }

    for (const auto &name : layout.lockNames) {
        const std::string lock = layout.lockFolder + "/" + name;
        std::string why;
        if (root.removeRegularFile(lock, why))
            out << "lock file removed: " << lock << "\n";
        else if (root.entry(lock, why))
            err << "lock file kept: " << lock << ": " << why << "\n";
    }

    bool allQueues = true;
    for (const auto &q : queues) {
        platform::system::RunOptions options;
        options.limit = std::chrono::seconds(60);
        options.newSession = true;
        const auto run = platform::system::runProgram({kLpadmin, "-x", q}, options);
        if (run.succeeded()) {
            out << "queue deleted\t" << q << "\n";
            continue;
        }
        std::string why = run.err.empty() ? platform::system::describe(run) : run.err;
        std::replace_if(why.begin(), why.end(), [](unsigned char c) { return c < 0x20; }, ' ');
        while (!why.empty() && why.back() == ' ')
            why.pop_back();
        out << kQueueLeftMark << q << "\t" << why << "\n";
        allQueues = false;
    }
    return allQueues ? kRemoved : kQueuesLeft;
}

} // namespace uninstaller::removal
