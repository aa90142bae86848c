#include "platform/system/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"

extern char **environ;

namespace platform::system {

namespace {

// How long a program asked to terminate may take before it is killed.
constexpr auto kTerminateGrace = std::chrono::milliseconds(500);

// Reads what the pipe holds now (non-blocking); false at end of file.
bool drain(int fd, std::string &out, std::size_t limit)
{
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() < limit)
                out.append(buffer, std::min(static_cast<std::size_t>(n), limit - out.size()));
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Waits for the child until the budget runs out; true when it was reaped.
bool reapWithin(pid_t pid, int &waitStatus, const platform::dispatch::Budget &budget)
{
    for (;;) {
        pid_t r = ::waitpid(pid, &waitStatus, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return true;
        if (budget.expired())
            return false;
        ::usleep(5'000);
    }
}

std::vector<std::string> environmentWith(const std::map<std::string, std::string> &setEnv)
{
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto name = entry.substr(0, entry.find('='));
        if (!setEnv.count(std::string(name)))
            env.emplace_back(entry);
    }
    for (const auto &[name, value] : setEnv)
        env.push_back(name + "=" + value);
    return env;
}

} // namespace

RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options)
{
    RunResult result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = environmentWith(options.setEnv);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A group of its own (a new session is one too), so that ending it also
    // ends what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newSession) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    } else {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    result.started = true;

    // Read both pipes while waiting, so a talkative program never blocks.
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    // No limit: fifty years, which the nanosecond budget still holds.
    const auto total = options.limit.value_or(std::chrono::hours(24 * 365 * 50));
    const platform::dispatch::Budget budget(total);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && !budget.expired()) {
        pollfd p[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.remaining()).count();
        int r = ::poll(p, 2, static_cast<int>(std::clamp<int64_t>(left, 1, 60'000)));
        if (r <= 0)
            continue;
        if (outOpen && p[0].revents)
            outOpen = drain(outPipe[0], result.out, options.maxOutput);
        if (errOpen && p[1].revents)
            errOpen = drain(errPipe[0], result.err, options.maxOutput);
    }
    // Both pipes closed: the program is ending (or handed its pipes on).
    int waitStatus = 0;
    bool reaped = !outOpen && !errOpen && reapWithin(pid, waitStatus, platform::dispatch::Budget(budget.remaining()));
    if (!reaped) {
        result.timedOut = true;
        ::kill(-pid, SIGTERM);
        if (!reapWithin(pid, waitStatus, platform::dispatch::Budget(kTerminateGrace))) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) { }
        }
        drain(outPipe[0], result.out, options.maxOutput);
        drain(errPipe[0], result.err, options.maxOutput);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.signal = WTERMSIG(waitStatus);
    return result;
}

bool startDetached(const std::vector<std::string> &argv, std::string *error)
{
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return fail("not an absolute path");
    // Everything the children need is made before fork: after it only
    // async-signal-safe calls.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Reports the grandchild's exec error; closed by a successful exec. Both
    // ends lie above 2: with the caller's 0-2 closed the pipe would get them,
    // and the grandchild's /dev/null on 0-2 would replace its write end.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail("pipe: " + std::string(std::strerror(errno)));
    for (int &end : report) {
        if (end > STDERR_FILENO)
            continue;
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int e = errno;
        ::close(end);
        end = moved;
        if (moved < 0) {
            for (int other : report)
                if (other >= 0)
                    ::close(other);
            return fail("pipe: " + std::string(std::strerror(e)));
        }
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail("fork: " + std::string(std::strerror(e)));
    }
    if (child == 0) {
        // The intermediate child: a new session, then the program in a
        // grandchild that the init process (or a subreaper) adopts.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (report[1] > 3)
            ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(report[1]) + 1, ~0u, 0);
        ::execve(args[0], args.data(), environ);
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int execError = 0;
    ssize_t n;
    while ((n = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execError))
        return fail(std::string(std::strerror(execError)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("could not start");
    return true;
}

std::optional<std::string> findProgram(std::string_view name)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    const char *path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty() || dir[0] != '/')
            continue; // relative entries would depend on the working folder
        std::string candidate = std::string(dir) + "/" + std::string(name);
        struct stat st
        {
        };
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::string describe(const RunResult &result)
{
    if (!result.started)
        return "could not start";
    if (result.timedOut)
        return "timed out";
    if (result.signal)
        return "killed by signal " + std::to_string(result.signal);
    return "exit status " + std::to_string(result.status);
}

} // namespace platform::system
