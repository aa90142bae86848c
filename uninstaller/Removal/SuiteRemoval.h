// The privileged step of the full removal (kelmar-uninstall, started by the
// series' uninstall.sh with administrator rights):
//
//   uninstall.sh <resource folder> [queue...]
//
// 0. The arguments: the installed resource folder, then names a CUPS queue
//    can have. Anything else is refused with the usage, nothing done.
// 1. What is installed: the suite's Debian packages when this program came
//    from one of them (dpkg-query -S), else the files the install manifest
//    lists (written by `cmake --install` beside the uninstall script).
//    Nothing of either: nothing is done.
// 2. Packages: dpkg's locks are taken as apt takes them and held to the end,
//    so no other program changes packages meanwhile; a package system in
//    use, or packages dpkg would not remove (another package depends on
//    them), end the run with nothing done.
// 3. Each queue named is deleted from the system's CUPS when it is the
//    suite's there (its PPD runs commandtoqm); others are left alone and
//    reported. A queue of the suite's that stays keeps the suite too, so
//    that the window can run the whole removal again.
// 4. The suite's processes of every user (their executable is one of the
//    suite's files) are ended by pid: SIGTERM, then SIGKILL after a bound.
// 5. The packages are removed with dpkg, or the manifest's files one by one
//    without following a symbolic link, then the suite's folders they leave
//    empty.
// 6. The product's scanner lock files in /tmp (regular files only).
// 7. Processes that started again from the suite's files before they went
//    (a supervisor restarting one) are ended as well.
//
// Standard output reports each step; "queue-left\t<name>\t<reason>" and
// "warning\t<text>" lines are for the window. Where it works comes from the
// Layout alone; the installed program takes its layout from the build
// (Layout::installed()) and clears its environment first, so nothing of the
// caller's (KELMAR_ROOT, CUPS_SERVER, PATH) and no argument but the queue
// names changes what it does.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace uninstaller::removal {

// Exit statuses.
enum Status : int {
    kRemoved = 0, // the suite and the suite's queues named are gone (or: the usage was asked for)
    kRefused = 1, // arguments no caller of ours gives: nothing done
    kNotInstalled = 2, // neither the suite's packages nor its install manifest: nothing done
    kRemovalFailed = 3, // the package manager or a file refused (before the queues: nothing done)
    kQueuesLeft = 4, // some of the suite's queues stayed: the suite and its processes too
    kPackagesBusy = 5, // another program holds the package system: nothing done
};
// A queue of the suite's that stayed: "queue-left\t<name>\t<reason>".
inline constexpr const char *kQueueLeftMark = "queue-left\t";
// Something that did not go as it should, on a removal that went on:
// "warning\t<text>".
inline constexpr const char *kWarningMark = "warning\t";

struct Layout
{
    std::string root = "/"; // every path below lies in it
    std::string resources; // the installed resource folder, the first argument
    std::string manifest; // the install manifest (a path under root)
    std::vector<std::string> packages; // the suite's Debian packages
    std::string self; // this program, as dpkg would name it; empty: /proc/self/exe
    std::string dpkgAdmin = "/var/lib/dpkg"; // dpkg's database (its locks), under root
    std::string lockFolder = "/tmp"; // under root
    std::vector<std::string> lockNames; // the product's lock files in it
    std::chrono::milliseconds endBound {2000}; // SIGTERM to SIGKILL

    // The installed suite's, from the build.
    static Layout installed();
};

struct Plan
{
    enum class Source { none, packages, manifest };
    Source source = Source::none;
    std::vector<std::string> packages; // installed suite packages (packages)
    std::vector<std::string> files; // what goes, as paths under root
    std::string why; // none: why not
};
Plan planRemoval(const Layout &layout);

// The whole step; `arguments` are the script's (resource folder, queues).
int removeSuite(const Layout &layout, const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

} // namespace uninstaller::removal
