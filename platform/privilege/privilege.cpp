#include "platform/privilege/privilege.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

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

// Written by the step pkexec starts once rights were granted.
constexpr std::string_view kStartedMark = "kelmar-privilege-granted\n";

AdminResult viaPkexec(const std::string &pkexec, const std::vector<std::string> &argv)
{
    // The step's text is fixed; the program and its arguments stay separate words.
    std::vector<std::string> wrapped {
        pkexec, "/bin/sh", "-c", "printf '%s\\n' kelmar-privilege-granted && exec \"$@\"", "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    system::RunResult run = system::runProgram(wrapped);
    const bool granted = run.out.compare(0, kStartedMark.size(), kStartedMark) == 0;
    if (granted)
        run.out.erase(0, kStartedMark.size());
    else
        run.out.clear(); // nothing of the program ran
    if (!granted && run.started && !run.timedOut && run.status == kPkexecDismissed)
        return {false, kUserCancelled, "the user cancelled", {}};
    if (!granted && run.started && !run.timedOut && run.status == kPkexecNotAuthorised)
        return {false, kNoAuthorisation, run.err.empty() ? "not authorised" : run.err, {}};
    if (!granted && run.started && !run.timedOut && run.status != 0)
        return {false, kNoAuthorisation, run.err.empty() ? system::describe(run) : run.err, {}};
    return fromRun(run);
}

bool absoluteProgram(const std::vector<std::string> &argv)
{
    return !argv.empty() && !argv[0].empty() && argv[0][0] == '/';
}

const AdminResult kRelativeProgram {false, -1, "the program must be named by an absolute path", {}};

// The administrator runs the program as it is.
class DirectPrivilege final : public Privilege
{
public:
    AdminResult runAsAdministrator(const std::vector<std::string> &argv) override
    {
        return absoluteProgram(argv) ? fromRun(system::runProgram(argv)) : kRelativeProgram;
    }
};

class PkexecPrivilege final : public Privilege
{
public:
    explicit PkexecPrivilege(std::string pkexec)
        : pkexec_(std::move(pkexec))
    {
    }

    AdminResult runAsAdministrator(const std::vector<std::string> &argv) override
    {
        if (!absoluteProgram(argv))
            return kRelativeProgram;
        if (pkexec_.empty())
            return {false, kNoAuthorisation, "pkexec is not installed: administrator rights cannot be asked for", {}};
        return viaPkexec(pkexec_, argv);
    }

private:
    std::string pkexec_;
};

// This process's user, asked at each run.
class SystemPrivilege final : public Privilege
{
public:
    AdminResult runAsAdministrator(const std::vector<std::string> &argv) override
    {
        return privilegeFor(::geteuid(), system::findProgram("pkexec").value_or(""))->runAsAdministrator(argv);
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

std::shared_ptr<Privilege> pkexecPrivilege(std::string pkexec)
{
    return std::make_shared<PkexecPrivilege>(std::move(pkexec));
}

std::shared_ptr<Privilege> privilegeFor(unsigned euid, std::string pkexec)
{
    if (euid == 0)
        return std::make_shared<DirectPrivilege>();
    return std::make_shared<PkexecPrivilege>(std::move(pkexec));
}

} // namespace platform::privilege
