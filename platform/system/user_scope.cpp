#include <sys/stat.h>

#include <cstdlib>

#include "platform/system/process.h"

namespace platform::system {

std::vector<std::string> inOwnUserScope(
    const std::vector<std::string> &argv, const std::string &runtimeDir, const std::string &systemdRun)
{
    if (argv.empty() || runtimeDir.empty() || runtimeDir[0] != '/' || systemdRun.empty())
        return argv;
    // The manager's own socket: systemd-run --user reaches the manager there.
    struct stat st
    {
    };
    if (::stat((runtimeDir + "/systemd/private").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return argv;
    // --collect: the scope goes once its program ends, also after a failure.
    std::vector<std::string> wrapped = {systemdRun, "--user", "--scope", "--collect", "--quiet", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::vector<std::string> inOwnUserScope(const std::vector<std::string> &argv)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto systemdRun = findProgram("systemd-run");
    return inOwnUserScope(argv, runtime ? runtime : "", systemdRun ? *systemdRun : "");
}

} // namespace platform::system
