#include "uninstaller/Removal/QMProcessList.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

namespace uninstaller {

namespace {

std::string procPath(pid_t pid, const char *entry = nullptr)
{
    std::string path = "/proc/" + std::to_string(pid);
    if (entry)
        (path += '/') += entry;
    return path;
}

// The executable file of the process itself (the magic link followed, as the
// kernel keeps it: a deleted program is still that file).
std::optional<FileId> exeOf(pid_t pid)
{
    struct stat st
    {
    };
    if (::stat(procPath(pid, "exe").c_str(), &st) != 0)
        return std::nullopt;
    return FileId {st.st_dev, st.st_ino};
}

std::string exePathOf(pid_t pid)
{
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), buf.data(), buf.size());
    buf.resize(n > 0 && static_cast<std::size_t>(n) < buf.size() ? static_cast<std::size_t>(n) : 0);
    return buf;
}

std::optional<uid_t> uidOf(pid_t pid)
{
    struct stat st
    {
    };
    if (::stat(procPath(pid).c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

bool isPid(std::string_view name)
{
    return !name.empty() && name.size() < 10
        && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parent of a process from /proc/<pid>/stat (after the command name,
// which may hold blanks and parentheses).
pid_t parentOf(pid_t pid)
{
    std::ifstream in(procPath(pid, "stat"));
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return 0;
    // ") S 1234 ..."
    return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

} // namespace

std::optional<std::vector<QMProcess>> relatedProcesses(const ProcessQuery &query)
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return std::nullopt;
    std::vector<QMProcess> found;
    const pid_t self = ::getpid();
    const uid_t me = ::getuid();
    while (dirent *e = ::readdir(dir)) {
        if (!isPid(e->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(e->d_name));
        if (pid == self || std::find(query.spared.begin(), query.spared.end(), pid) != query.spared.end())
            continue;
        const auto exe = exeOf(pid);
        const auto uid = uidOf(pid);
        if (!exe || !uid || (!query.anyUser && *uid != me) || !query.programs.count(*exe))
            continue;
        std::string path = exePathOf(pid);
        const auto slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The kernel marks a program deleted since it started.
        constexpr std::string_view deleted = " (deleted)";
        if (name.size() > deleted.size() && name.ends_with(deleted))
            name.resize(name.size() - deleted.size());
        found.push_back({pid, *uid, exe->first, exe->second, std::move(path), std::move(name), e->d_name});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.pid < b.pid; });
    return found;
}

std::vector<pid_t> ancestors()
{
    std::vector<pid_t> chain;
    for (pid_t p = ::getppid(); p > 1 && chain.size() < 4096; p = parentOf(p))
        chain.push_back(p);
    return chain;
}

EndResult endProcesses(const std::vector<QMProcess> &processes, std::chrono::milliseconds bound)
{
    EndResult result;
    struct Pinned
    {
        const QMProcess *process;
        int fd;
    };
    std::vector<Pinned> pinned;
    for (const auto &p : processes) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        if (fd < 0) {
            (errno == ESRCH ? result.ended : result.left).push_back(p);
            continue;
        }
        // The pid cannot be reused now: is it still the process listed? If
        // not, that process is gone and this one is none of ours to end.
        if (exeOf(p.pid) != FileId {p.dev, p.ino} || uidOf(p.pid) != p.uid) {
            ::close(fd);
            result.ended.push_back(p);
            continue;
        }
        pinned.push_back({&p, fd});
    }
    auto signalAll = [&pinned](int sig) {
        for (const auto &p : pinned)
            ::syscall(SYS_pidfd_send_signal, p.fd, sig, nullptr, 0);
    };
    // Waits up to `bound` for every pinned process; moves the ended ones out.
    auto awaitEnd = [&pinned, &result, bound] {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!pinned.empty()) {
            std::vector<pollfd> fds;
            for (const auto &p : pinned)
                fds.push_back({p.fd, POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
                break;
            for (std::size_t i = fds.size(); i-- > 0;) {
                if (fds[i].revents) {
                    result.ended.push_back(*pinned[i].process);
                    ::close(pinned[i].fd);
                    pinned.erase(pinned.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    };
    signalAll(SIGTERM);
    awaitEnd();
    signalAll(SIGKILL);
    awaitEnd();
    for (const auto &p : pinned) {
        result.left.push_back(*p.process);
        ::close(p.fd);
    }
    return result;
}

} // namespace uninstaller
