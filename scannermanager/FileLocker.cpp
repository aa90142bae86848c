#include "scannermanager/FileLocker.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lockfile/lockfile.h"

namespace scannermanager {

int FileLocker::take(bool wait) {
    unlock();
    m_failure.clear();
    if (m_path.empty())
        return -1;
    const int fd = m_byte >= 0 ? platform::openDeviceLockFile(m_path) : platform::openSharedLockFile(m_path);
    if (fd < 0) {
        m_failure = platform::lockOpenFailure(m_path, errno);
        return -1;
    }
    int r;
    if (m_byte >= 0) {
        r = platform::lockDeviceByte(fd, m_byte, wait);
    } else {
        do {
            r = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
    }
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    m_fd = fd;
    return 0;
}

int FileLocker::lock() { return take(true); }
int FileLocker::tryLock() { return take(false); }

int FileLocker::unlock() {
    if (m_fd >= 0) {
        // Closing the only descriptor of the opening lets a byte lock go too.
        if (m_byte < 0)
            flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    return 0;
}

std::string FileLocker::name() const {
    return m_byte >= 0 ? m_path + " (byte " + std::to_string(m_byte) + ")" : m_path;
}

} // namespace scannermanager
