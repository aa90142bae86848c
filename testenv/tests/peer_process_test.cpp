// Peers end with their test process, however it ends, and none of them keeps
// the test runner's output pipe open: peer_crash_child starts real peers and
// then aborts, is killed, or exits without stopping them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessTree.h"
#include "platform/system/process.h"
#include "testenv/peer.h"
#include "testenv/temp_dir.h"

namespace {

using kelmar::testenv::test::ProcessId;
using namespace std::chrono_literals;

// Bounds of waits for things that happen at once when all is well.
constexpr auto kGuard = 30s;

int msLeft(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads the pipe until `until` appears (or, with an empty text, until its
// end); false when the guard ran out first.
bool readUntil(int fd, std::string &text, const std::string &until)
{
    const auto end = std::chrono::steady_clock::now() + kGuard;
    for (;;) {
        if (!until.empty() && text.find(until) != std::string::npos)
            return true;
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, msLeft(end)) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return until.empty();
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Those of `processes` still running once each had the guard's time to end.
std::string survivors(const std::vector<ProcessId> &processes)
{
    const auto end = std::chrono::steady_clock::now() + kGuard;
    std::string left;
    for (const auto &p : processes) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        if (pidfd >= 0) {
            pollfd ended {pidfd, POLLIN, 0};
            ::poll(&ended, 1, msLeft(end));
            ::close(pidfd);
        }
        if (kelmar::testenv::test::stillRunning(p))
            left += std::to_string(p.pid) + " " + p.command + "\n";
    }
    return left;
}

// What a failed run leaves is ended here, by pidfd (never a pid that may
// have been taken by another process since).
void endLeftovers(const std::vector<ProcessId> &processes)
{
    for (const auto &p : processes) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        if (pidfd >= 0 && kelmar::testenv::test::stillRunning(p))
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        if (pidfd >= 0)
            ::close(pidfd);
    }
}

std::string program() { return std::string(std::getenv("KELMAR_BUILD_DIR")) + "/tests/peer_crash_child"; }

TEST(TestPeers, EndWithTheirTestProcessHoweverItEnds)
{
    const struct
    {
        const char *mode;
        int signal; // the signal that ends it, else 0
        int status; // its exit status otherwise
    } endings[] = {
        {"abort", SIGABRT, 0},
        {"kill", SIGKILL, 0},
        {"exit", 0, 3},
    };
    for (const auto &e : endings) {
        SCOPED_TRACE(e.mode);
        // The child's standard output and error: the pipe a test runner reads.
        int out[2], in[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        const std::string path = program();
        const char *argv[] = {path.c_str(), e.mode, nullptr};
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char **>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);

        std::string output;
        const bool ready = readUntil(out[0], output, "ready\n");
        const auto peers = kelmar::testenv::test::descendantsOf(child);
        ::close(in[1]); // go
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!ready) {
            ::close(out[0]);
            endLeftovers(peers);
            KELMAR_REQUIRE_PEER(output.find("missing") == std::string::npos, output);
            FAIL() << "the child did not get ready:\n" << output;
        }
        // cupsd, the bus, dbus-daemon, the shell and its child.
        EXPECT_GE(peers.size(), 5u) << output;
        if (e.signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == e.status) << status;

        EXPECT_TRUE(readUntil(out[0], output, "")) << "a peer still holds the output pipe";
        ::close(out[0]);
        EXPECT_EQ(survivors(peers), "");
        // What the peers wrote reached the child's output.
        EXPECT_NE(output.find("peer-says-hello"), std::string::npos) << output;
        endLeftovers(peers);
    }
}

// ctest reports the child's crash as soon as it happens, not a time-out.
TEST(TestPeers, CtestSeesTheCrashAtOnce)
{
    kelmar::testenv::TempDir dir("peer-ctest");
    const std::string report = dir / "peers";
    std::ofstream(dir / "CTestTestfile.cmake") << "add_test(crash \"" << program() << "\" abort)\n"
                                               << "set_tests_properties(crash PROPERTIES TIMEOUT 120 ENVIRONMENT "
                                               << "\"PEER_CRASH_REPORT=" << report << "\")\n";
    platform::system::RunOptions options;
    options.limit = 300s;
    const auto run = platform::system::runProgram({KELMAR_CTEST, "--test-dir", dir.path(), "--output-on-failure"}, options);

    std::vector<ProcessId> peers;
    std::ifstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ProcessId p;
        fields >> p.pid >> p.startTime;
        std::getline(fields, p.command);
        peers.push_back(p);
    }
    if (peers.empty())
        KELMAR_REQUIRE_PEER(run.out.find("missing") == std::string::npos, run.out);
    EXPECT_GE(peers.size(), 5u) << run.out;
    EXPECT_EQ(run.out.find("Timeout"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Subprocess aborted"), std::string::npos) << run.out;
    EXPECT_EQ(survivors(peers), "");
    endLeftovers(peers);
}

// stopPeer signals the peer it started, never the pid: once the peer was
// reaped (as a test that saw it die does) and its pid handed to another
// process, stopping it leaves that process alone. Pids are handed on at will
// only in a pid namespace of the test's own.
TEST(TestPeers, StopLeavesAProcessThatTookAReapedPeersPidAlone)
{
    std::vector<std::string> argv {"/usr/bin/unshare"};
    if (::geteuid() != 0) // a user namespace gives the pid namespace its root
        argv.insert(argv.end(), {"--user", "--map-root-user"});
    argv.insert(argv.end(),
        {"--pid", "--fork", "--mount-proc",
            std::string(std::getenv("KELMAR_BUILD_DIR")) + "/tests/peer_pid_reuse_child"});
    platform::system::RunOptions options;
    options.limit = 120s; // only a hang reaches it
    const auto run = platform::system::runProgram(argv, options);
    ASSERT_TRUE(run.started) << run.err;
    // unshare's own failure (exit 1) or no pid control inside: no namespace to be had.
    KELMAR_REQUIRE_PEER(
        run.status != 1 && run.status != 77, "no pid namespace with ns_last_pid of its own: " << run.out << run.err);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

} // namespace
