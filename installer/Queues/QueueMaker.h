// The queues of an installation made with administrator rights
// (kelmar-install-queues, started by install.sh at the end of the one
// privileged run):
//
//   kelmar-install-queues --queue NAME DESCRIPTION URI PPD UUID [--queue ...]
//
// For each request, in order: its fields are checked (QueueRequest.h); the
// PPD must be one the installed driver holds (a regular file of root's that
// nobody else can write, below the installed projects' PPDs folders or the
// driver's PPD folder, named as it really is); an existing queue of the
// name is changed only when it runs the same driver (its make-and-model is
// the PPD's NickName). Then root's lpadmin makes the queue, enabled, not
// shared, against the system's CUPS (a session of its own, no terminal,
// bounded); a scanner UUID goes into a private copy of the PPD first. One
// result line per request on standard output.
//
// Where the driver lies comes from the Layout alone; the installed program
// takes it from the build (Layout::installed()) and clears its environment
// first, so nothing of the caller's changes what it does.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace installer::queues {

struct Layout
{
    // The installed projects ("<resources>/Projects"): their
    // "<series>/PPDs" folders hold the driver's PPDs.
    std::string projects;
    // The driver's PPD folder ("<prefix>/share/ppd/kelmar").
    std::string ppdFolder;
    // Root's lpadmin and how long it may take.
    std::string lpadmin = "/usr/sbin/lpadmin";
    std::chrono::milliseconds lpadminLimit {60000};
    // Where scanner PPD copies are made (a private folder in it, removed again).
    std::string tempFolder = "/tmp";

    // The installed driver's, from the build.
    static Layout installed();
};

// Empty when `ppd` is a PPD of the driver the layout names; otherwise why not.
std::string ppdProblem(const Layout &layout, const std::string &ppd);

// The whole step; `arguments` are the program's. Returns a Status.
int makeQueues(const Layout &layout, const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err);

} // namespace installer::queues
