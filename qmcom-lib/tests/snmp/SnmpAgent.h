// A real net-snmp agent playing the printer, in a network namespace of its own
// (port 161 is fixed in the library). The test process joins the namespace, so
// every thread it starts afterwards talks to the agent on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testenv/peer_process.h"

class SnmpAgent {
public:
    // conf: snmpd.conf lines after the agent address.
    explicit SnmpAgent(const std::string& conf)
    {
        char tmpl[] = "/tmp/qmcom-snmpd-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        m_ns = "kelmar-snmp-" + std::to_string(getpid());
        if (Run({"ip", "netns", "add", m_ns}) != 0) return;
        m_nsMade = true;
        Run({"ip", "-n", m_ns, "link", "set", "lo", "up"});
        {
            std::ofstream out(m_dir + "/snmpd.conf");
            out << "agentaddress udp:127.0.0.1:161,udp6:[::1]:161\n" << conf;
        }
        kelmar::testenv::PeerOptions options;
        options.setEnv["SNMP_PERSISTENT_DIR"] = m_dir;
        options.logFile = "/dev/null";
        m_pid = kelmar::testenv::startPeer({"ip", "netns", "exec", m_ns, "/usr/sbin/snmpd", "-f", "-C", "-I",
                                            "-hr_device", "-Lf", m_dir + "/snmpd.log", "-c", m_dir + "/snmpd.conf",
                                            "-p", m_dir + "/snmpd.pid"},
                                           options);
        m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        std::string nsPath = "/var/run/netns/" + m_ns;
        int nsFd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            if (nsFd >= 0) close(nsFd);
            return;
        }
        close(nsFd);
        m_joined = true;
        setenv("SNMP_PERSISTENT_DIR", m_dir.c_str(), 1);
        m_ready = WaitForAnswer();
    }

    ~SnmpAgent()
    {
        if (m_joined && m_home >= 0) setns(m_home, CLONE_NEWNET);
        if (m_home >= 0) close(m_home);
        kelmar::testenv::stopPeer(m_pid, std::chrono::seconds(1));
        if (m_nsMade) Run({"ip", "netns", "delete", m_ns});
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

    bool Ready() const { return m_ready; }
    const std::string& Dir() const { return m_dir; }
    const std::string& Namespace() const { return m_ns; }

    // Stops the agent: the address stays, nobody answers.
    void Stop()
    {
        kelmar::testenv::stopPeer(m_pid);
        m_pid = -1;
    }

    static int Run(const std::vector<std::string>& argv)
    {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // The agent is up once it answers: a bound port alone comes before snmpd
    // serves its first request, and the tests time single requests. The probe
    // is an SNMPv3 engine discovery, which snmpd answers with a report whatever
    // communities and users it was given.
    bool WaitForAnswer()
    {
        static const unsigned char kDiscovery[] = {
            0x30, 0x3e, 0x02, 0x01, 0x03,                                     // message, version 3
            0x30, 0x11, 0x02, 0x04, 0x00, 0x00, 0x4b, 0x4d,                   // header: id,
            0x02, 0x03, 0x00, 0xff, 0xe3, 0x04, 0x01, 0x04, 0x02, 0x01, 0x03, // max size, reportable, USM
            0x04, 0x10, 0x30, 0x0e, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, // empty engine, user
            0x04, 0x00, 0x04, 0x00, 0x04, 0x00,
            0x30, 0x14, 0x04, 0x00, 0x04, 0x00,                               // scoped PDU
            0xa0, 0x0e, 0x02, 0x04, 0x00, 0x00, 0x4b, 0x4d, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00};
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        timeval wait{0, 200 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(161);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool answered = false;
        // Up to 30 s: a loaded machine starts snmpd slowly, and a ready agent ends the wait at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            sendto(fd, kDiscovery, sizeof kDiscovery, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            unsigned char reply[1500];
            answered = recv(fd, reply, sizeof reply, 0) > 0;
            if (!answered && errno != EAGAIN && errno != EWOULDBLOCK) // refused: nothing bound yet
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
        return answered;
    }

    std::string m_dir;
    std::string m_ns;
    bool m_nsMade = false;
    bool m_joined = false;
    bool m_ready = false;
    pid_t m_pid = -1;
    int m_home = -1;
};

inline std::string HexOf(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
