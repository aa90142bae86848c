// The suite's Debian packages as dpkg knows them, and their removal through
// dpkg (its maintainer scripts run; nothing of theirs is deleted by hand).
#pragma once

#include <string>
#include <vector>

namespace uninstaller::removal {

// The one of `packages` that owns the file (dpkg-query -S), or empty when
// none of them does or dpkg is not there.
std::string owningPackage(const std::string &file, const std::vector<std::string> &packages);

// Those of `packages` dpkg has installed (in any state but not-installed
// and config-files), in the list's order.
std::vector<std::string> installedPackages(const std::vector<std::string> &packages);

// Every path the packages installed (dpkg-query -L).
std::vector<std::string> packageFiles(const std::vector<std::string> &packages);

// dpkg --remove of the packages (configuration files stay until a purge),
// run as a frontend's dpkg: the caller holds dpkg's frontend lock
// (PackageLock, its database lock let go) and dpkg is told so
// (DPKG_FRONTEND_LOCKED). `output` gets what dpkg wrote. False when dpkg
// refused, e.g. another package depends on one of them. With `simulate` dpkg
// only says whether it would (--simulate), changing nothing.
bool removePackages(const std::vector<std::string> &packages, std::string &output, bool simulate = false);

} // namespace uninstaller::removal
