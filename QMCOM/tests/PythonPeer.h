// A loopback peer of tools/sim run under python3 for the length of a test
// (and no longer: testenv/peer_process.h). The peer prints the port it
// listens on as its first line; the process is ended by its pid.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testenv/peer_process.h"

namespace qmc::test {

class PythonPeer
{
public:
    // script: a file of tools/sim; the port is read from its first line.
    PythonPeer(const std::string &script, const std::vector<std::string> &args)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all = {"/usr/bin/python3", sourceDir() + "/tools/sim/" + script};
        all.insert(all.end(), args.begin(), args.end());
        kelmar::testenv::PeerOptions options;
        options.out = out[1];
        pid_ = kelmar::testenv::startPeer(all, options);
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        char line[64] = {};
        if (f && fgets(line, sizeof line, f))
            port_ = static_cast<uint16_t>(std::atoi(line));
        if (f)
            fclose(f);
        else
            close(out[0]);
    }
    ~PythonPeer() { kelmar::testenv::stopPeer(pid_); }
    PythonPeer(const PythonPeer &) = delete;
    PythonPeer &operator=(const PythonPeer &) = delete;

    uint16_t port() const { return port_; }

    static std::string sourceDir()
    {
        const char *dir = std::getenv("KELMAR_SOURCE_DIR");
        return dir ? dir : ".";
    }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A loopback port that nobody listens on: bound by the system, then given
// back.
inline uint16_t unusedLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

} // namespace qmc::test
