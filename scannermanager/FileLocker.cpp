#include "scannermanager/FileLocker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace scannermanager {

int FileLocker::take(int operation) {
    unlock();
    if (m_path.empty())
        return -1;
    // The lock files sit in a folder every user writes to: a link planted
    // there is not followed, and the mode is set on the file opened.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 0777) != 0666)
        fchmod(fd, 0666); // only the owner can; others' files keep their mode
    int r;
    do {
        r = flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    m_fd = fd;
    return 0;
}

int FileLocker::lock() { return take(LOCK_EX); }
int FileLocker::tryLock() { return take(LOCK_EX | LOCK_NB); }

int FileLocker::unlock() {
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    return 0;
}

} // namespace scannermanager
