// Run as the first process of a pid namespace of its own (unshare --pid
// --fork --mount-proc), where nothing else takes pids: starts a peer, reaps it
// as a test that saw it die does, has its pid given to another process (the
// namespace's ns_last_pid), then stops the peer. stopPeer must leave that
// process alone. Exit status: 0 as it must be, 3 the other process was
// signalled or reaped, 77 the pid could not be handed on here.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "testenv/peer_process.h"

extern char **environ;

int main()
{
    using namespace std::chrono_literals;
    const pid_t peer = kelmar::testenv::startPeer({"/bin/sleep", "600"});
    if (peer <= 0) {
        std::printf("missing: the peer did not start\n");
        return 77;
    }
    ::kill(peer, SIGKILL);
    if (::waitpid(peer, nullptr, 0) != peer) {
        std::printf("the peer could not be reaped\n");
        return 3;
    }

    // The next pid handed out is the peer's.
    std::ofstream("/proc/sys/kernel/ns_last_pid") << peer - 1 << std::flush;
    const char *argv[] = {"/bin/sleep", "600", nullptr};
    pid_t other = -1;
    if (::posix_spawn(&other, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        std::printf("missing: no process to take the pid\n");
        return 77;
    }
    if (other != peer) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        std::printf("missing: the pid went to %d, not %d (ns_last_pid not writable here)\n", other, peer);
        return 77;
    }

    const int stopped = kelmar::testenv::stopPeer(peer, 1s);
    int status = 0;
    const pid_t waited = ::waitpid(other, &status, WNOHANG);
    int rc = 0;
    if (stopped != -1 || waited != 0) {
        std::printf("stopPeer gave %d and ended the process that took the peer's pid (%s)\n", stopped,
            waited == other ? "reaped" : "gone");
        rc = 3;
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    return rc;
}
