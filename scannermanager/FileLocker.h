// An advisory lock that processes of every user share: a lock file (flock)
// or one byte of a device's own file (a record lock for writing, which only
// those who may use the device can take). Each lock or try opens the file
// anew, so two FileLockers on one file exclude each other like two
// processes do.
#pragma once

#include <string>

namespace scannermanager {

class FileLocker {
public:
    // A lock file (made for every user when missing, see
    // platform::openSharedLockFile), or byte `byte` of the device file at
    // `path` when byte >= 0 (platform::openDeviceLockFile).
    explicit FileLocker(std::string path, int byte = -1) : m_path(std::move(path)), m_byte(byte) {}
    ~FileLocker() { unlock(); }
    FileLocker(const FileLocker &) = delete;
    FileLocker &operator=(const FileLocker &) = delete;

    // Waits for an exclusive lock: 0, or non-zero when it could not be had.
    int lock();
    // The same without waiting: non-zero at once when another holds it.
    int tryLock();
    // Releases and closes; always 0.
    int unlock();

    bool held() const { return m_fd >= 0; }
    // After a failed lock or try: true when the file could not be opened (a
    // missing lock folder, a file that is not ours to lock, no access to the
    // device), not because another holds the lock.
    bool unavailable() const { return !m_failure.empty(); }
    // Why it could not be opened, with the path ("" when it could).
    const std::string &failure() const { return m_failure; }
    const std::string &path() const { return m_path; }
    // The path, and the byte for a device lock: for log lines.
    std::string name() const;

private:
    int take(bool wait);
    std::string m_path;
    int m_byte;
    int m_fd = -1;
    std::string m_failure;
};

} // namespace scannermanager
