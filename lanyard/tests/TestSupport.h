// Shared pieces of the Wi-Fi tool's tests: a private root with its own
// product.cfg, reply heads written byte by byte.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "appkit/QMProductConfig.h"
#include "platform/paths/paths.h"
#include "testenv/hex.h"
#include "testenv/temp_dir.h"

namespace lanyard::testing {

// One printer_info entry as JSON text.
inline std::string entry(const std::string &device, const std::string &wifi, const std::string &extra = "")
{
    std::string e = "{\"device_name\": \"" + device + "\", \"series_name\": \"9346\"";
    if (!wifi.empty())
        e += ", \"supportWifi\": " + wifi;
    return e + extra + "}";
}

// KELMAR_ROOT for this test, with product.cfg holding the given entries
// (none: no file at all).
class PrivateRoot
{
public:
    explicit PrivateRoot(const std::vector<std::string> &entries = {}, bool writeFile = true)
        : dir_("lanyard-root")
    {
        ::setenv("KELMAR_ROOT", dir_.path().c_str(), 1);
        if (writeFile)
            setEntries(entries);
    }
    ~PrivateRoot() { ::unsetenv("KELMAR_ROOT"); }

    void setEntries(const std::vector<std::string> &entries)
    {
        std::string body = "{\"printer_info\": [";
        for (std::size_t i = 0; i < entries.size(); ++i)
            body += (i ? "," : "") + entries[i];
        writeCfg(body + "]}");
    }
    void writeCfg(const std::string &text)
    {
        const std::string path = platform::resolve(qm::QMProductConfig::kInstalledPath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    std::string path() const { return dir_.path(); }

private:
    kelmar::testenv::TempDir dir_;
};

// A reply head: 00 AC, command, result, data length, eight zeros.
inline std::vector<uint8_t> head(uint16_t command, uint16_t result, uint16_t length = 0, std::size_t size = 16)
{
    std::vector<uint8_t> h(16, 0);
    h[1] = 0xAC;
    h[2] = command >> 8, h[3] = command & 0xFF;
    h[4] = result >> 8, h[5] = result & 0xFF;
    h[6] = length >> 8, h[7] = length & 0xFF;
    h.resize(size);
    return h;
}

// Another process that holds an exclusive lock (flock) on a file until the
// holder is destroyed.
class LockHolder
{
public:
    explicit LockHolder(const std::string &path)
    {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 1 : 0;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(hold[0], &c, 1); // until the holder goes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char c = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 1;
        ::close(ready[0]);
        release_ = hold[1];
    }
    ~LockHolder()
    {
        if (release_ >= 0)
            ::close(release_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

using kelmar::testenv::hex;

} // namespace lanyard::testing
