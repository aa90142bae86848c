// kelmar-install-queues --queue NAME DESCRIPTION URI PPD UUID [--queue ...]:
// the queues of an installation, made as root at the end of install.sh.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "installer/Queues/QueueMaker.h"
#include "installer/Queues/QueueRequest.h"

int main(int argc, char **argv)
{
    // Nothing of the caller's environment reaches the step or lpadmin
    // (pkexec clears it; a caller who is root already may not have): they
    // find the system's CUPS by its own defaults.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // A window closed meanwhile takes our output with it; the queues are
    // still made.
    ::signal(SIGPIPE, SIG_IGN);
    if (::geteuid() != 0) {
        std::cerr << "kelmar-install-queues: administrator rights are needed\n";
        return installer::queues::kRefused;
    }
    ::umask(022);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return installer::queues::makeQueues(installer::queues::Layout::installed(), arguments, std::cout, std::cerr);
}
