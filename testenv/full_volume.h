// A volume with no free byte, for tests of what a program does when its
// writes fail: a small tmpfs filled to the last byte, mounted in a mount
// namespace of the test process's own, so the mount goes with the process
// however it ends. Names can still be made there; every write of data
// fails with ENOSPC. Programs the test starts afterwards share the namespace.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kelmar::testenv {

// Moves this process into a mount namespace of its own whose mounts do not
// reach the machine's. Needs root and a process without other threads (call
// it before a test starts any); once per process is enough. False with the
// reason in `why`.
inline bool enterPrivateMountNamespace(std::string *why)
{
    static int result = -1;
    static std::string reason;
    if (result < 0) {
        if (::geteuid() != 0) {
            reason = "a mount namespace needs root";
        } else if (::unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno) + " (threads running?)";
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("making / private: ") + std::strerror(errno);
        }
        result = reason.empty() ? 1 : 0;
    }
    if (why)
        *why = reason;
    return result == 1;
}

// The names in a folder but ".", ".." and a full volume's filler.
inline std::vector<std::string> folderNames(const std::string &folder)
{
    std::vector<std::string> out;
    if (DIR *d = ::opendir(folder.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".filler")
                out.push_back(n);
        }
        ::closedir(d);
    }
    return out;
}

// A 64 KiB tmpfs at `folder` (made when missing) filled to the last byte;
// unmounted when the object goes. Call enterPrivateMountNamespace first.
class FullVolume
{
public:
    explicit FullVolume(const std::string &folder)
        : folder_(folder)
    {
        ::mkdir(folder.c_str(), 0755);
        if (::mount("kelmar-full", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0777") != 0) {
            error_ = std::string("mount tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        const std::string filler = folder + "/.filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error_ = std::string("filler: ") + std::strerror(errno);
            return;
        }
        // Whole blocks first, then byte by byte into the last one.
        std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        const int last = errno;
        ::close(fd);
        if (last != ENOSPC)
            error_ = std::string("filling: ") + std::strerror(last);
        else if (!full())
            error_ = "the volume still takes data";
    }
    ~FullVolume()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FullVolume(const FullVolume &) = delete;
    FullVolume &operator=(const FullVolume &) = delete;

    bool ok() const { return mounted_ && error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &path() const { return folder_; }
    // The names in the volume, but for the filler.
    std::vector<std::string> names() const { return folderNames(folder_); }

private:
    // A new file takes a name but not one byte.
    bool full() const
    {
        const std::string probe = folder_ + "/.probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool refused = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
        ::close(fd);
        ::unlink(probe.c_str());
        return refused;
    }

    std::string folder_, error_;
    bool mounted_ = false;
};

} // namespace kelmar::testenv
