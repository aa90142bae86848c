#include "uninstaller/Removal/SuiteRemoval.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

#include "uninstaller/Removal/PackageLock.h"
#include "uninstaller/Removal/Packages.h"
#include "uninstaller/Removal/QMProcessList.h"
#include "uninstaller/Removal/RootFolder.h"
#include "uninstaller/Removal/SuiteQueues.h"

namespace uninstaller::removal {

namespace {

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

void usage(const Layout &layout, std::ostream &to)
{
    to << "usage: uninstall.sh <resource folder> [queue...]\n"
          "  Removes the suite and the named queues of its driver. The resource folder is the\n"
          "  installed one, "
       << layout.resources << ".\n";
}

// The first argument names the installed resource folder (a trailing "/"
// aside), and that is a folder.
bool isResourceFolder(const Layout &layout, const RootFolder &root, std::string given)
{
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    std::string why;
    const auto st = given == layout.resources ? root.entry(given, why) : std::nullopt;
    return st && S_ISDIR(st->st_mode);
}

// The files of the suite that processes may run: the listed entries that
// are regular files themselves (no link followed, on the way or at the end).
std::set<FileId> programFiles(const RootFolder &root, const std::vector<std::string> &files)
{
    std::set<FileId> programs;
    for (const auto &f : files) {
        std::string why;
        if (const auto st = root.entry(f, why); st && S_ISREG(st->st_mode))
            programs.insert({st->st_dev, st->st_ino});
    }
    return programs;
}

// Ends the suite's processes of every user but those already found
// resisting (in `resisting`); reports each. True when it found any to end.
bool endSuiteProcesses(
    const ProcessQuery &query, std::chrono::milliseconds bound, std::set<pid_t> &resisting, std::ostream &out)
{
    auto processes = relatedProcesses(query);
    if (!processes) {
        out << kWarningMark << "the process list cannot be read: the suite's programs may still run\n";
        return false;
    }
    std::erase_if(*processes, [&](const QMProcess &p) { return resisting.count(p.pid) != 0; });
    if (processes->empty())
        return false;
    const EndResult ended = endProcesses(*processes, bound);
    for (const auto &p : ended.ended)
        out << "ended: " << p.ProcessName << " (" << p.pid << ", user " << p.uid << ")\n";
    for (const auto &p : ended.left) {
        resisting.insert(p.pid);
        out << kWarningMark << "still running: " << p.ProcessName << " (pid " << p.pid << ", user " << p.uid << ")\n";
    }
    out.flush();
    return true;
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
    layout.resources = KELMAR_REMOVAL_RESOURCES;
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
    RootFolder root(layout.root);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        usage(layout, out);
        return kRemoved;
    }
    if (arguments.empty() || !isResourceFolder(layout, root, arguments[0])) {
        usage(layout, err);
        return kRefused;
    }
    const std::vector<std::string> queues(arguments.begin() + 1, arguments.end());
    for (const auto &q : queues) {
        if (!validQueueName(q)) {
            err << "refused: a CUPS queue name has no blank, control character, @, /, #, ?, quote or backslash;"
                   " nothing was done\n";
            usage(layout, err);
            return kRefused;
        }
    }

    const Plan plan = planRemoval(layout);
    if (plan.source == Plan::Source::none) {
        err << plan.why << "\n";
        return kNotInstalled;
    }
    // Held to the end: nobody changes packages while the suite goes.
    std::optional<PackageLock> packageLock;
    if (plan.source == Plan::Source::packages) {
        out << "packages:";
        for (const auto &p : plan.packages)
            out << " " << p;
        out << "\n";
        packageLock.emplace(root.outside(layout.dpkgAdmin));
        if (!packageLock->held()) {
            err << packageLock->why() << "; nothing was done\n";
            return kPackagesBusy;
        }
        // Nothing is touched before dpkg says it will remove them.
        std::string refusal;
        if (!removePackages(plan.packages, refusal, true)) {
            err << refusal << "the suite's packages cannot be removed; nothing was done\n";
            return kRemovalFailed;
        }
    } else {
        out << "manifest: " << layout.manifest << ": " << plan.files.size() << " files\n";
    }
    out.flush();

    // The queues before the suite: while one of its queues stays, so does
    // the uninstaller, and the removal can be run again.
    bool queuesLeft = false;
    for (const auto &q : queues) {
        const QueueDeletion deletion = deleteSuiteQueue(q);
        switch (deletion.outcome) {
        case QueueDeletion::Outcome::deleted:
            out << "queue deleted\t" << q << "\n";
            break;
        case QueueDeletion::Outcome::notSuite:
            out << kWarningMark << "queue not deleted: " << q << ": " << deletion.why << "\n";
            break;
        case QueueDeletion::Outcome::left:
            out << kQueueLeftMark << q << "\t" << deletion.why << "\n";
            queuesLeft = true;
            break;
        }
    }
    if (queuesLeft) {
        err << "queues of the suite stayed: the suite stays too, so that its removal can be run again\n";
        return kQueuesLeft;
    }
    out.flush();

    // The programs go only after their processes: every user's, never the
    // chain that started this step.
    ProcessQuery query;
    query.programs = programFiles(root, plan.files);
    query.anyUser = true;
    query.spared = ancestors();
    std::set<pid_t> resisting;
    endSuiteProcesses(query, layout.endBound, resisting, out);

    bool removed = false;
    if (plan.source == Plan::Source::packages) {
        std::string output;
        packageLock->releaseDatabase();
        removed = removePackages(plan.packages, output);
        (removed ? out : err) << output;
    } else {
        removed = removeListedFiles(root, plan, layout.manifest, out, err);
    }
    if (!removed) {
        err << "the suite could not be removed" << (queues.empty() ? "" : " (the suite's queues among those named were deleted)")
            << "; the removal can be run again\n";
        return kRemovalFailed;
    }

    for (const auto &name : layout.lockNames) {
        const std::string lock = layout.lockFolder + "/" + name;
        std::string why;
        if (root.removeRegularFile(lock, why))
            out << "lock file removed: " << lock << "\n";
        else if (root.entry(lock, why))
            out << kWarningMark << "lock file kept: " << lock << ": " << why << "\n";
    }

    // A process started again from a program before it went (a service
    // manager restarting an agent) runs the deleted file: it ends too. Its
    // file cannot start anything any more, so this settles within a round
    // or two.
    for (int round = 0; round < 3; ++round)
        if (!endSuiteProcesses(query, layout.endBound, resisting, out))
            break;
    return kRemoved;
}

} // namespace uninstaller::removal
