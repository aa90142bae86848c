// A root for the filter (KELMAR_ROOT): the filter's packages installed into a
// staging root (product.cfg, the model module, the filter in CUPS's folder),
// the log folder, the settings file, and a folder for queues' PPDs. Readable,
// and the log folder writable, by the user CUPS runs filters as, wherever the
// checkout lies.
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
#include "commandfilter/FilterSettings.h"
#include "testenv/staged_install.h"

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
        if (!stage_.ok())
            return;
        fs::create_directories(logFolder());
        fs::create_directories(fs::path(settingsFile()).parent_path());
        qmc::test::writeFile(settingsFile(), settingsJson);
        chmod(settingsFile().c_str(), 0644);
        // The filter writes its logs as "lp" under cupsd (the package's
        // postinst gives them the folder).
        if (auto lp = lpUser())
            (void)!chown(logFolder().c_str(), *lp, static_cast<gid_t>(-1));
    }

    // False (with the reason) when the suite could not be installed.
    bool installed() const { return stage_.ok(); }
    const std::string &installError() const { return stage_.error(); }
    // The staging root: KELMAR_ROOT of the filter.
    std::string root() const { return stage_.root(); }
    // The installed filter in CUPS's filter folder of the root, and that folder.
    std::string filter() const { return stage_.cupsServerBin() + "/filter/commandtoqm"; }
    std::string cupsServerBin() const { return stage_.cupsServerBin(); }
    std::string settingsFile() const { return stage_.path("/etc/kelmar/settings.json"); }
    std::string logFolder() const { return stage_.path(fs::path(kLogFilePath).parent_path().string()); }
    std::string folder() const { return dir_.path(); }
    // A PPD in the test's folder, readable by all.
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
    // What the packages of the filter install: product.cfg, the model
    // module, the libraries and the filter in CUPS's folder.
    kelmar::testenv::StagedInstall stage_ {{"common", "libs", "cupsfilter"}};
};

} // namespace commandtoqm::test
