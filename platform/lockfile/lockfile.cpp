#include "platform/lockfile/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int OpenExisting(const char *path)
{
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK; // a FIFO planted there must not block
    int fd = ::open(path, O_RDWR | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path, O_RDONLY | flags);
    return fd;
}

} // namespace

int openSharedLockFile(const std::string &path)
{
    int fd = -1;
    // Two rounds: another program may create or remove the file between
    // our two opens.
    for (int round = 0; round < 2 && fd < 0; ++round) {
        fd = OpenExisting(path.c_str());
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666); // whatever the umask: every user locks it
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0666)
        fchmod(fd, 0666); // ours, made under another umask
    // Clear O_NONBLOCK again: flock's waiting is asked for by its own flag.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int openDeviceLockFile(const std::string &path)
{
    // O_NONBLOCK: a FIFO put where a stand-in file is expected must not
    // block the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int lockDeviceByte(int fd, int byte, bool wait)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int r;
    do
        r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EACCES)
        errno = EAGAIN; // some systems answer a held lock so
    return r;
}

std::string lockOpenFailure(const std::string &path, int error)
{
    if (error == EINVAL)
        return path + ": not a lock file (another kind of file is there)";
    if (error == ELOOP)
        return path + ": not a lock file (a link is there)";
    return path + ": " + std::strerror(error);
}

} // namespace platform
