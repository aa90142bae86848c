#include "appkit/QMLockProbe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

LockState probeLock(const std::string &path)
{
    // The scanner manager locks only regular files and follows no link;
    // O_NONBLOCK keeps a FIFO put in the lock's place from stalling the probe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? LockState::absent : LockState::unreadable;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LockState::unreadable;
    }
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    const bool held = r != 0 && errno == EWOULDBLOCK;
    if (r == 0)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    if (held)
        return LockState::held;
    return r == 0 ? LockState::free : LockState::unreadable;
}

bool isLockHeld(const std::string &path) { return probeLock(path) == LockState::held; }

} // namespace qm
