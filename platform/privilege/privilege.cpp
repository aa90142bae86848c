#include "platform/privilege/privilege.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace platform::privilege {

namespace {

// pkexec's own exit statuses.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;
// What pkexec writes when no authentication agent could be asked.
constexpr std::string_view kNoAgentText = "No authentication agent found";

// The outcome of a program that ran (or could not be started).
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

AdminResult viaPkexec(
    const std::string &pkexec, const std::vector<std::string> &argv, std::shared_ptr<system::RunStop> stop)
{
    // The program itself, by its own path: pkexec finds the polkit action
    // whose exec.path it is, and the prompt names that step.
    std::vector<std::string> command {pkexec, "--disable-internal-agent"};
    command.insert(command.end(), argv.begin(), argv.end());
    system::RunOptions options;
    options.newSession = true;
    options.stop = std::move(stop);
    const system::RunResult run = system::runProgram(command, options);
    // Ended before the program ran: pkexec (still ours to signal) was
    // ended while it waited for the prompt.
    if (run.stopped && run.signal != 0)
        return {false, kUserCancelled, "the prompt was ended", {}};
    if (run.started && run.signal == 0 && run.status == kPkexecDismissed)
        return {false, kUserCancelled, "the user cancelled", {}};
    if (run.started && run.signal == 0 && run.status == kPkexecRefused) {
        const bool noAgent = run.err.find(kNoAgentText) != std::string::npos;
        return {
            false, noAgent ? kNoAuthenticationAgent : kNotAuthorised, run.err.empty() ? "not authorised" : run.err, {}};
    }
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
    AdminResult runAsAdministrator(const std::vector<std::string> &argv, std::shared_ptr<system::RunStop>) override
    {
        // Nothing waits for a password here: the program runs to its end.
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

    AdminResult runAsAdministrator(const std::vector<std::string> &argv, std::shared_ptr<system::RunStop> stop) override
    {
        if (!absoluteProgram(argv))
            return kRelativeProgram;
        if (pkexec_.empty())
            return {false, kNoAuthenticationAgent,
                std::string(kPkexec) + " is not installed: administrator rights cannot be asked for", {}};
        return viaPkexec(pkexec_, argv, std::move(stop));
    }

private:
    std::string pkexec_;
};

// This process's user, asked at each run.
class SystemPrivilege final : public Privilege
{
public:
    AdminResult runAsAdministrator(const std::vector<std::string> &argv, std::shared_ptr<system::RunStop> stop) override
    {
        return privilegeFor(::geteuid(), installedPkexec())->runAsAdministrator(argv, std::move(stop));
    }
};

} // namespace

std::string installedPkexec() { return ::access(kPkexec, X_OK) == 0 ? kPkexec : ""; }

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
