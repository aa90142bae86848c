// A root for the filter (KELMAR_ROOT): product.cfg and the model module in
// the module folder, the log folder, the settings file and a queue's PPD.
// Readable, and the log folder writable, by the user CUPS runs filters as.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "QueuePPD.h"
#include "TempDir.h"

namespace commandtoqm::test {

namespace fs = std::filesystem;

// The user cupsd runs filters as, when there is one.
inline std::optional<uid_t> lpUser()
{
    const passwd *pw = getpwnam("lp");
    return pw ? std::optional<uid_t>(pw->pw_uid) : std::nullopt;
}

// True when `program` starts for that user (its libraries are reachable):
// run as "lp" with no arguments, the filter ends with 1 at once.
inline bool lpCanRun(const std::string &program)
{
    const passwd *pw = getpwnam("lp");
    if (!pw)
        return false;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(126);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class FilterRoot
{
public:
    // settingsJson: the settings file of the filter.
    explicit FilterRoot(const std::string &settingsJson)
    {
        chmod(dir_.path().c_str(), 0755);
        const fs::path modules = root() + "/Library/Printers/Kelmar/Agents/ProductModules";
        fs::create_directories(modules);
        fs::copy_file(KELMAR_PRODUCT_CFG, modules / "product.cfg");
        fs::copy_file(KELMAR_MODULE_FILE, modules / fs::path(KELMAR_MODULE_FILE).filename());
        fs::create_directories(logFolder());
        fs::create_directories(dir_ / "root/etc/kelmar");
        qmc::test::writeFile(settingsFile(), settingsJson);
        qmc::test::writeFile(dir_ / "queue.ppd", "");
        for (auto &entry : fs::recursive_directory_iterator(dir_.path()))
            chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        // The filter writes its logs as "lp" under cupsd.
        if (auto lp = lpUser())
            (void)!chown(logFolder().c_str(), *lp, static_cast<gid_t>(-1));
    }

    std::string root() const { return dir_ / "root"; }
    std::string settingsFile() const { return dir_ / "root/etc/kelmar/settings.json"; }
    std::string logFolder() const { return dir_ / "root/Library/Caches"; }
    std::string folder() const { return dir_.path(); }
    // A PPD in the root's folder, readable by all.
    std::string writePPD(const std::string &name, const std::string &deviceID) const
    {
        const std::string path = dir_ / name;
        qmc::test::writeFile(path, ppdText(deviceID));
        chmod(path.c_str(), 0644);
        return path;
    }
    // Every log the filter and the framework wrote, one after the other.
    std::string logs() const
    {
        std::string all;
        for (auto &entry : fs::directory_iterator(logFolder()))
            all += qmc::test::readFile(entry.path());
        return all;
    }

private:
    qmc::test::TempDir dir_;
};

} // namespace commandtoqm::test
