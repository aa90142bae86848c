#include "uninstaller/Manager/QMProcessList.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace uninstaller {

namespace {

std::optional<std::string> exeOf(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::optional<uid_t> uidOf(pid_t pid)
{
    struct stat st
    {
    };
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

bool isPid(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })
        && name.size() < 10;
}

} // namespace

std::optional<std::vector<QMProcess>> relatedProcesses(const std::vector<std::string> &programs)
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
        if (pid == self)
            continue;
        auto exe = exeOf(pid);
        auto uid = uidOf(pid);
        // Other users' processes are the privileged uninstall script's.
        if (!exe || !uid || *uid != me || std::find(programs.begin(), programs.end(), *exe) == programs.end())
            continue;
        const auto slash = exe->rfind('/');
        found.push_back({pid, *uid, *exe, slash == std::string::npos ? *exe : exe->substr(slash + 1), e->d_name});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.pid < b.pid; });
    return found;
}

bool endProcess(const QMProcess &process)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    if (fd < 0)
        return errno == ESRCH; // gone already
    // The pid is pinned now: check that it is still the process listed.
    if (exeOf(process.pid) != process.exePath || uidOf(process.pid) != process.uid) {
        ::close(fd);
        return false;
    }
    auto send = [fd](int sig) { return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0 || errno == ESRCH; };
    auto ended = [fd](int ms) {
        pollfd p {fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    };
    bool done = send(SIGTERM) && ended(2000);
    if (!done)
        done = send(SIGKILL) && ended(2000);
    ::close(fd);
    return done;
}

} // namespace uninstaller
