// An advisory lock (flock) on one lock file. Each lock or try opens the
// file anew, so two FileLockers on one file exclude each other like two
// processes do.
#pragma once

#include <string>

namespace scannermanager {

class FileLocker {
public:
    explicit FileLocker(std::string path) : m_path(std::move(path)) {}
    ~FileLocker() { unlock(); }
    FileLocker(const FileLocker &) = delete;
    FileLocker &operator=(const FileLocker &) = delete;

    // Opens (creating it, mode 0666 so every user's programs can lock it;
    // see platform::openSharedLockFile) and waits for an exclusive lock: 0,
    // or -1 / the failure.
    int lock();
    // The same without waiting: non-zero at once when another holds it.
    int tryLock();
    // Releases and closes; always 0.
    int unlock();

    bool held() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }

private:
    int take(int operation);
    std::string m_path;
    int m_fd = -1;
};

} // namespace scannermanager
