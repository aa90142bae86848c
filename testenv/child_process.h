// Processes a test starts and ends by their pid: a program run in the
// background, and a process that holds locks (flock or fcntl record locks)
// until released.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testenv/peer_process.h"

namespace kelmar::testenv {

// argv[0] run in the background as a peer of the test (peer_process.h: it
// ends with the test process, however that ends) until ended. The
// constructor returns once the program runs (exec has replaced the child);
// one that cannot start counts as ended with status 127.
class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string> &argv, const PeerOptions &options = {})
    {
        pid_ = startPeer(argv, options);
        if (pid_ < 0)
            status_ = 127 << 8;
    }
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Still running (not yet ended and reaped).
    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Waits for the end (blocks) and returns the wait status.
    int wait()
    {
        if (pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// A child process that holds exclusive locks on files from construction
// until release(): an flock on each (opened read-only), or a write record
// lock on the whole of each (fcntl, as dpkg and apt lock theirs; opened
// read-write, made when missing).
enum class LockKind { flock, record };

class LockHolder
{
public:
    explicit LockHolder(const std::string &path)
        : LockHolder(std::vector<std::string> {path}, LockKind::flock)
    {
    }
    LockHolder(const std::vector<std::string> &paths, LockKind kind)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char ok = '1';
            for (const auto &path : paths) {
                struct flock record
                {
                };
                record.l_type = F_WRLCK;
                record.l_whence = SEEK_SET;
                const int fd = kind == LockKind::flock ? ::open(path.c_str(), O_RDONLY)
                                                       : ::open(path.c_str(), O_RDWR | O_CREAT, 0640);
                if (fd < 0 || (kind == LockKind::flock ? ::flock(fd, LOCK_EX) : ::fcntl(fd, F_SETLK, &record)) != 0)
                    ok = '0';
            }
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = '0';
        locked_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }
    void release()
    {
        if (pid_ > 0) {
            ::close(release_);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

} // namespace kelmar::testenv
