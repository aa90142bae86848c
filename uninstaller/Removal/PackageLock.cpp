#include "uninstaller/Removal/PackageLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace uninstaller::removal {

namespace {

// The program holding a record lock, as "apt-get (pid 1234)"; empty when the
// kernel does not say (a lock of an open file description, or of a process
// in another pid namespace).
std::string holderOf(int fd)
{
    struct flock probe
    {
    };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return {};
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(probe.l_pid) + "/comm"), name);
    return (name.empty() ? "a process" : name) + " (pid " + std::to_string(probe.l_pid) + ")";
}

// Opens the lock file (made when missing, as dpkg makes it) and takes a write
// lock on the whole file without waiting. An open file description's lock
// (F_OFD_SETLK) conflicts with dpkg's and apt's record locks and, unlike
// theirs, stays until this descriptor is closed, whatever else of the
// process opens and closes the file.
int lockFile(const std::string &path, std::string &why)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return -1;
    }
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return fd;
    if (errno == EAGAIN || errno == EACCES) {
        const std::string holder = holderOf(fd);
        why = "the package system is in use: " + path + " is locked" + (holder.empty() ? "" : " by " + holder);
    } else {
        why = path + ": " + std::strerror(errno);
    }
    ::close(fd);
    return -1;
}

} // namespace

PackageLock::PackageLock(const std::string &adminDir)
{
    // The frontend lock first, as every frontend takes them.
    const int frontend = lockFile(adminDir + "/lock-frontend", why_);
    if (frontend < 0)
        return;
    database_ = lockFile(adminDir + "/lock", why_);
    if (database_ < 0) {
        ::close(frontend);
        return;
    }
    frontend_ = frontend;
}

PackageLock::~PackageLock()
{
    releaseDatabase();
    if (frontend_ >= 0)
        ::close(frontend_);
}

void PackageLock::releaseDatabase()
{
    if (database_ >= 0)
        ::close(database_);
    database_ = -1;
}

} // namespace uninstaller::removal
