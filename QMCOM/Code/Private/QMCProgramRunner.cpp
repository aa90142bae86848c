#include "QMCOM/Code/Private/QMCProgramRunner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "platform/dispatch/dispatch.h"

extern char **environ;

namespace qmc {

namespace {

constexpr size_t kMaxOutput = 1 << 20;
// How long a program asked to terminate may take before it is killed.
constexpr auto kTerminateGrace = std::chrono::milliseconds(500);

// Reads what the pipe holds now (non-blocking); false at end of file.
bool drain(int fd, std::string &out)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() < kMaxOutput)
                out.append(buffer, std::min(static_cast<size_t>(n), kMaxOutput - out.size()));
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Waits for the child until the budget runs out; true when it was reaped.
bool reapWithin(pid_t pid, const platform::dispatch::Budget &budget)
{
    for (;;) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (budget.expired())
            return false;
        ::usleep(10'000);
    }
}

} // namespace

std::string runProgram(const std::vector<std::string> &arguments, std::chrono::milliseconds limit)
{
    if (arguments.empty() || arguments[0].empty())
        return {};
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> argv;
    for (const auto &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A group of its own, so that ending it also ends what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, arguments[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return {};
    }

    // Read while waiting, so a talkative program never blocks on a full pipe.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::string output;
    const platform::dispatch::Budget budget(limit);
    bool open = true;
    while (open && !budget.expired()) {
        pollfd p {pipeFds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.remaining()).count();
        int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left)));
        if (r > 0)
            open = drain(pipeFds[0], output);
    }
    // The output is complete once the pipe has closed; the program may still
    // be ending, or still running when the time is up.
    bool reaped = !open && reapWithin(pid, platform::dispatch::Budget(budget.remaining()));
    if (!reaped) {
        ::kill(-pid, SIGTERM);
        if (!reapWithin(pid, platform::dispatch::Budget(kTerminateGrace))) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        drain(pipeFds[0], output);
    }
    ::close(pipeFds[0]);
    if (!isValidUTF8(output))
        return {};
    return output;
}

} // namespace qmc
