// The privileged step of the full removal (kelmar-uninstall, started by the
// series' uninstall.sh with administrator rights):
//
//   uninstall.sh <resource folder> [queue...]
//
// 1. What is installed: the suite's Debian packages when this program came
//    from one of them (dpkg-query -S), else the files the install manifest
//    lists (written by `cmake --install` beside the uninstall script).
//    Nothing of either, or packages dpkg would not remove (another package
//    depends on them, the database is locked): nothing is done.
// 2. The suite's processes of every user (their executable is one of those
//    files) are ended by pid: SIGTERM, then SIGKILL after a bound.
// 3. The packages are removed with dpkg (listed first), or the manifest's
//    files one by one without following a symbolic link, then the suite's
//    folders they leave empty. A failure stops here: no queue is deleted.
// 4. The product's scanner lock files in /tmp (regular files only).
// 5. Each queue named, with lpadmin -x (no terminal, no input).
//
// Where it works comes from the Layout alone; the installed program takes
// its layout from the build (Layout::installed()) and clears its
// environment first, so nothing of the caller's (KELMAR_ROOT, CUPS_SERVER,
// PATH) and no argument but the queue names changes what it does.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace uninstaller::removal {

// Exit statuses.
enum Status : int {
    kRemoved = 0, // the suite and every queue named are gone
    kRefused = 1, // arguments no caller of ours gives: nothing done
    kNotInstalled = 2, // neither the suite's packages nor its install manifest: nothing done
    kRemovalFailed = 3, // the package manager or a file refused: no queue deleted
    kQueuesLeft = 4, // the suite is gone; some queues stayed
};
// Standard output holds "queue-left\t<name>\t<reason>" for each queue that stayed.
inline constexpr const char *kQueueLeftMark = "queue-left\t";

struct Layout
{
    std::string root = "/"; // every path below lies in it
    std::string manifest; // the install manifest (a path under root)
    std::vector<std::string> packages; // the suite's Debian packages
    std::string self; // this program, as dpkg would name it; empty: /proc/self/exe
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
