#include "SummoInstances.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace wicket {

namespace {

std::string ReadSmall(const std::string &path, size_t limit = 1 << 16) {
    std::ifstream f(path, std::ios::binary);
    std::string s;
    char c;
    while (s.size() < limit && f.get(c))
        s.push_back(c);
    return s;
}

std::string Resolved(const std::string &path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    return ec ? path : p.string();
}

// Real and effective uid of a process, from its status file.
bool SameUser(pid_t pid) {
    std::istringstream in(ReadSmall("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        long real = -1, effective = -1;
        fields >> real >> effective;
        return real == long(::getuid()) && effective == long(::getuid());
    }
    return false;
}

bool IsInstance(pid_t pid, const std::string &resolvedProgram, const std::vector<std::string> &args) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    // An instance started before an upgrade replaced the program runs the
    // removed file: the kernel names it "<path> (deleted)".
    if (ec || (exe.string() != resolvedProgram && exe.string() != resolvedProgram + " (deleted)"))
        return false;
    return SameUser(pid) && commandLineMatches(ReadSmall(proc + "/cmdline"), args);
}

int PidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int fd, int sig) { return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }
// Waits for the process to go, in slices, so that a stop ends the wait.
bool WaitGone(int fd, int ms, const std::atomic<bool> *stop) {
    constexpr int kSliceMs = 100;
    for (int waited = 0; waited < ms; waited += kSliceMs) {
        if (stop != nullptr && stop->load())
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, std::min(kSliceMs, ms - waited)) == 1)
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> launchArguments(uint16_t productId, uint16_t vendorId, uint32_t locationId) {
    char p[8], v[8], l[12];
    std::snprintf(p, sizeof p, "%x", productId);
    std::snprintf(v, sizeof v, "%x", vendorId);
    std::snprintf(l, sizeof l, "%x", locationId);
    return {p, v, l};
}

bool commandLineMatches(const std::string &cmdline, const std::vector<std::string> &args) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        parts.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    if (parts.size() != args.size() + 1)
        return false;
    for (size_t i = 0; i < args.size(); ++i)
        if (parts[i + 1] != args[i])
            return false;
    return true;
}

std::string summoPath() {
    if (const char *env = std::getenv("KELMAR_SUMMO"); env && *env)
        return env;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("summo") : (self.parent_path() / "summo").string();
}

std::vector<pid_t> findInstances(const std::string &program, const std::vector<std::string> &args) {
    std::vector<pid_t> found;
    const std::string resolved = Resolved(program);
    DIR *d = ::opendir("/proc");
    if (!d)
        return found;
    while (dirent *e = ::readdir(d)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == long(::getpid()))
            continue;
        if (IsInstance(pid_t(pid), resolved, args))
            found.push_back(pid_t(pid));
    }
    ::closedir(d);
    return found;
}

bool endInstance(pid_t pid, const std::string &program, const std::vector<std::string> &args, int graceMs,
                 const std::atomic<bool> *stop) {
    const int fd = PidfdOpen(pid);
    if (fd < 0)
        return errno == ESRCH; // already gone
    // Checked again now that the pid cannot be reused under us.
    bool gone = false;
    if (IsInstance(pid, Resolved(program), args) && PidfdSignal(fd, SIGTERM) == 0) {
        gone = WaitGone(fd, graceMs, stop);
        if (!gone && !(stop != nullptr && stop->load()) && PidfdSignal(fd, SIGKILL) == 0)
            gone = WaitGone(fd, graceMs, stop);
    }
    ::close(fd);
    return gone;
}

int launch(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The agent ignores SIGCHLD (nobody waits for instances); the instance
    // gets the default dispositions and signal mask back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all_signals, none;
    sigfillset(&all_signals);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all_signals);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int r = posix_spawn(&child, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return r;
}

} // namespace wicket
