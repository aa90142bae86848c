#include "scannermanager/FileLocker.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lockfile/lockfile.h"

namespace scannermanager {

int FileLocker::take(int operation) {
    unlock();
    if (m_path.empty())
        return -1;
    const int fd = platform::openSharedLockFile(m_path);
    if (fd < 0)
        return -1;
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
