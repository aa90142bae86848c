// kelmar-uninstall <resource folder> [queue...]: the privileged step of the
// uninstaller's full removal, started by the series' uninstall.sh.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "uninstaller/Removal/SuiteRemoval.h"

int main(int argc, char **argv)
{
    // Nothing of the caller's environment reaches the removal or the
    // programs it runs (pkexec clears it; a caller who is root already may
    // not have): they find the system's CUPS and dpkg by their own defaults.
    ::clearenv();
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (::geteuid() != 0) {
        std::cerr << "kelmar-uninstall: administrator rights are needed\n";
        return uninstaller::removal::kRefused;
    }
    ::umask(022);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return uninstaller::removal::removeSuite(
        uninstaller::removal::Layout::installed(), arguments, std::cout, std::cerr);
}
