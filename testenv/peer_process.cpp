#include "testenv/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

extern char **environ;

namespace kelmar::testenv {
namespace {

constexpr const char *kMarkName = "KELMAR_TEST_PEER_OF";

// The watch of the process that holds it. A fork of that process has none of
// its own until it starts a peer.
struct Watch
{
    pid_t owner = -1;
    std::string mark;
    int relay = -1; // write end: the peers' standard output and error
};

std::mutex watchMutex;
Watch watch;

// The pidfds of the peers this process started, taken at their start: a child
// not yet reaped keeps its pid, so each is surely its peer's, and a pid that was
// reaped and given to another process since is never signalled through it. A
// fork has none of its own until it starts a peer. Used under watchMutex.
struct Peers
{
    pid_t owner = -1;
    std::map<pid_t, int> pidfds;
};
Peers peers;

std::map<pid_t, int> &peersOfThisProcess()
{
    if (peers.owner != ::getpid()) {
        for (const auto &entry : peers.pidfds)
            ::close(entry.second); // those of the process we were forked from
        peers = {::getpid(), {}};
    }
    // Peers reaped elsewhere (by a waitpid of their owner) are forgotten.
    std::erase_if(peers.pidfds, [](const auto &entry) {
        siginfo_t info {};
        if (::waitid(P_PIDFD, static_cast<id_t>(entry.second), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            || errno != ECHILD)
            return false;
        ::close(entry.second);
        return true;
    });
    return peers.pidfds;
}

// The wait status waitpid would give for a child's end.
int waitStatusOf(const siginfo_t &info)
{
    switch (info.si_code) {
    case CLD_EXITED:
        return (info.si_status & 0xff) << 8;
    case CLD_DUMPED:
        return info.si_status | 0x80;
    default:
        return info.si_status;
    }
}

// Start time of this process in clock ticks since boot: with the pid, unique
// for the process's lifetime.
std::string startTime()
{
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = stat.rfind(')');
    for (int field = 2; at != std::string::npos && field < 22; ++field)
        at = stat.find(' ', at + 1);
    return at == std::string::npos ? "0" : stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

// The watch of this process, started when it has none. Called under watchMutex.
Watch &watchOfThisProcess()
{
    if (watch.owner == ::getpid())
        return watch;
    if (watch.relay >= 0)
        ::close(watch.relay); // the relay of the process we were forked from
    watch = {::getpid(), std::to_string(::getpid()) + "." + startTime(), -1};
    int relay[2];
    if (::pipe2(relay, O_CLOEXEC) != 0) {
        std::perror("peer watch: pipe");
        return watch;
    }
    // The watch carries no mark: a test that is itself the peer of another
    // test keeps its watch until that watch has ended this test's peers.
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, kMarkName, std::strlen(kMarkName)) != 0 || (*e)[std::strlen(kMarkName)] != '=')
            env.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string owner = std::to_string(watch.owner);
    const char *argv[] = {"/usr/bin/python3", "-B", KELMAR_PEER_WATCH, "watch", owner.c_str(), watch.mark.c_str(),
        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, relay[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own: a signal to our group (a terminal's ^C) ends us,
    // not the watch, which then ends what we left. Its signals at their
    // defaults, none blocked.
    posix_spawnattr_t attributes;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned
        = ::posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char *const *>(argv), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(relay[0]);
    if (spawned != 0) {
        std::fprintf(stderr, "peer watch: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        ::close(relay[1]);
        return watch;
    }
    watch.relay = relay[1];
    return watch;
}

} // namespace

pid_t startPeer(const std::vector<std::string> &argv, const PeerOptions &options, std::string *error)
{
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return pid_t(-1);
    };
    if (argv.empty() || argv[0].empty())
        return fail("no program");
    std::lock_guard lock(watchMutex);
    const Watch &w = watchOfThisProcess();

    // The environment: given or ours, the variables set on top, and the mark.
    std::vector<std::string> env;
    if (options.environment) {
        env = *options.environment;
    } else {
        for (char **e = environ; e && *e; ++e)
            env.emplace_back(*e);
    }
    std::map<std::string, std::string> set = options.setEnv;
    set[kMarkName] = w.mark;
    std::erase_if(env, [&set](const std::string &entry) { return set.count(entry.substr(0, entry.find('='))) != 0; });
    for (const auto &[name, value] : set)
        env.push_back(name + "=" + value);
    std::vector<char *> envp, args;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int relay = w.relay >= 0 ? w.relay : STDERR_FILENO;
    if (options.out >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.out, STDOUT_FILENO);
    else if (!options.logFile.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    else
        posix_spawn_file_actions_adddup2(&actions, relay, STDOUT_FILENO);
    if (options.err >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.err, STDERR_FILENO);
    else if (!options.logFile.empty() && options.out < 0)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else if (!options.logFile.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    else
        posix_spawn_file_actions_adddup2(&actions, relay, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int spawned = argv[0].find('/') == std::string::npos
        ? ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data())
        : ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return fail("cannot start " + argv[0] + ": " + std::strerror(spawned));
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL); // still our unreaped child: the pid is its own
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return fail("pidfd_open: " + std::string(std::strerror(e)));
    }
    auto &fds = peersOfThisProcess();
    if (const auto it = fds.find(pid); it != fds.end())
        ::close(it->second); // a peer of that pid reaped by its owner
    fds[pid] = pidfd;
    return pid;
}

int stopPeer(pid_t pid, std::chrono::milliseconds grace)
{
    int pidfd = -1;
    {
        std::lock_guard lock(watchMutex);
        auto &fds = peersOfThisProcess();
        if (const auto it = fds.find(pid); it != fds.end()) {
            pidfd = it->second;
            fds.erase(it);
        }
    }
    if (pidfd < 0)
        return -1;
    const auto signal = [pidfd](int sig) { ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); };
    signal(SIGTERM);
    pollfd ended {pidfd, POLLIN, 0};
    while (::poll(&ended, 1, static_cast<int>(grace.count())) < 0 && errno == EINTR) { }
    if (!(ended.revents & POLLIN))
        signal(SIGKILL);
    siginfo_t info {};
    int waited;
    while ((waited = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED)) < 0 && errno == EINTR) { }
    ::close(pidfd);
    return waited == 0 ? waitStatusOf(info) : -1;
}

} // namespace kelmar::testenv
