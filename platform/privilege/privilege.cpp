#include "platform/privilege/privilege.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system/process.h"

namespace platform::privilege {

namespace {

// pkexec's own exit statuses.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

AdminResult fromRun(const system::RunResult &run)
{
    AdminResult result;
    result.output = run.out;
    if (!run.started) {
        result.errorNumber = -1;
        result.message = "could not start the program";
        return result;
    }
    result.ok = run.succeeded();
    result.errorNumber = result.ok ? 0 : (run.status > 0 ? run.status : -1);
    result.message = run.err.empty() && !result.ok ? system::describe(run) : run.err;
    return result;
}

class SystemPrivilege final : public Privilege
{
public:
    AdminResult runAsAdministrator(const std::vector<std::string> &argv) override
    {
        if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
            return {false, -1, "the program must be named by an absolute path", {}};
        if (::geteuid() == 0)
            return fromRun(system::runProgram(argv));

        auto pkexec = system::findProgram("pkexec");
        if (!pkexec)
            return {false, kNoAuthorisation, "pkexec is not installed: administrator rights cannot be asked for", {}};
        std::vector<std::string> wrapped {*pkexec};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        system::RunResult run = system::runProgram(wrapped);
        if (run.started && !run.timedOut && run.status == kPkexecDismissed)
            return {false, kUserCancelled, "the user cancelled", run.out};
        if (run.started && !run.timedOut && run.status == kPkexecNotAuthorised)
            return {false, kNoAuthorisation, run.err.empty() ? "not authorised" : run.err, run.out};
        return fromRun(run);
    }
};

} // namespace

bool trustedForAdministrator(const std::string &path, std::string &reason)
{
    auto check = [&reason](const std::string &p, const char *what) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            reason = std::string(what) + " missing: " + p;
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            reason = std::string(what) + " is a symbolic link: " + p;
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            reason = std::string(what) + " belongs to another user: " + p;
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))) {
            reason = std::string(what) + " can be written by others: " + p;
            return false;
        }
        return true;
    };
    return check(path, "file") && check(std::filesystem::path(path).parent_path().string(), "folder");
}

std::shared_ptr<Privilege> systemPrivilege()
{
    static const std::shared_ptr<Privilege> instance = std::make_shared<SystemPrivilege>();
    return instance;
}

} // namespace platform::privilege
