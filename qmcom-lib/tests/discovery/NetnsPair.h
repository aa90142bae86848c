// Two network namespaces of this test run joined by a veth pair: the test process
// moves into the first ("library"), peers are started in the second. Everything is
// deleted at the end, even when a test fails.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testenv/peer_process.h"

extern char** environ;

namespace nstest {

inline int run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A peer process in the peer namespace (testenv/peer_process.h: it ends with the test process);
// its first output line "ready" means it listens.
class Peer {
public:
    Peer(const std::string& ns, const std::vector<std::string>& cmd, int waitMs = 15000,
         const std::string& token = "ready")
    {
        std::vector<std::string> args = {"ip", "netns", "exec", ns};
        args.insert(args.end(), cmd.begin(), cmd.end());
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        kelmar::testenv::PeerOptions options;
        options.out = fds[1];
        m_pid = kelmar::testenv::startPeer(args, options);
        close(fds[1]);
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        while (m_pid > 0 && std::chrono::steady_clock::now() < end && line.find(token) == std::string::npos) {
            char c[256];
            ssize_t n = read(fds[0], c, sizeof c);
            if (n > 0) line.append(c, static_cast<size_t>(n));
            else if (n == 0) break;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_ready = line.find(token) != std::string::npos;
        m_out = fds[0];
    }
    ~Peer()
    {
        kelmar::testenv::stopPeer(m_pid, std::chrono::seconds(2));
        if (m_out >= 0) close(m_out);
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ready = false;
};

class NetnsPair {
public:
    // withPeer false: one namespace holding only its loopback.
    explicit NetnsPair(bool withPeer = true)
    {
        std::string id = std::to_string(getpid());
        lib = "kdisc-l" + id;
        peer = "kdisc-p" + id;
        libIf = "kdl" + id;
        peerIf = "kdp" + id;
        m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0 || run({"ip", "netns", "add", lib}) != 0) return;
        m_libMade = true;
        run({"ip", "-n", lib, "link", "set", "lo", "up"});
        if (withPeer) {
            if (run({"ip", "netns", "add", peer}) != 0) return;
            m_peerMade = true;
            // no duplicate-address wait: link-local addresses are usable at once
            for (const std::string& n : {lib, peer})
                run({"ip", "netns", "exec", n, "sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
            if (run({"ip", "link", "add", libIf, "netns", lib, "type", "veth", "peer", "name", peerIf, "netns", peer}) != 0)
                return;
            run({"ip", "-n", peer, "link", "set", "lo", "up"});
            run({"ip", "-n", lib, "addr", "add", libIp + "/24", "dev", libIf});
            run({"ip", "-n", peer, "addr", "add", peerIp + "/24", "dev", peerIf});
            run({"ip", "-n", lib, "addr", "add", "fd6e:6b64::1/64", "dev", libIf, "nodad"});
            run({"ip", "-n", peer, "addr", "add", "fd6e:6b64::2/64", "dev", peerIf, "nodad"});
            if (run({"ip", "-n", lib, "link", "set", libIf, "up"}) != 0) return;
            if (run({"ip", "-n", peer, "link", "set", peerIf, "up"}) != 0) return;
            // multicast and limited broadcast leave by the veth
            run({"ip", "-n", peer, "route", "add", "224.0.0.0/4", "dev", peerIf});
        }
        int fd = open(("/run/netns/" + lib).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        m_ok = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
    }
    ~NetnsPair()
    {
        if (m_home >= 0) {
            setns(m_home, CLONE_NEWNET);
            close(m_home);
        }
        if (m_peerMade) run({"ip", "netns", "del", peer});
        if (m_libMade) run({"ip", "netns", "del", lib});
    }
    bool ok() const { return m_ok; }

    std::string lib, peer, libIf, peerIf;
    std::string libIp = "10.213.7.1", peerIp = "10.213.7.2";

private:
    int m_home = -1;
    bool m_libMade = false, m_peerMade = false, m_ok = false;
};

}  // namespace nstest
