// The network printer's address from the queue's device URI.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "commandfilter/PrinterAddress.h"
#include "testenv/peer.h"
#include "testenv/temp_dir.h"

using namespace commandtoqm;

TEST(PrinterAddress, HostOfURI)
{
    const struct
    {
        const char *uri;
        std::optional<std::string> host;
    } cases[] = {
        {"socket://192.0.2.7:9100", "192.0.2.7"},
        {"ipp://printer.example/ipp/print", "printer.example"},
        {"socket://[2001:db8::7]:9100", "2001:db8::7"},
        {"socket://[fe80::1%25eth0]:9100", "fe80::1%eth0"},
        {"dnssd://Kelmar%20kvt3190%20series%201A2B3C._ipp._tcp.local./?uuid=1234",
            "Kelmar kvt3190 series 1A2B3C._ipp._tcp.local."},
        {"lpd://user@host-7/queue", "host-7"},
        {"socket:///tmp/x", ""},
        {"no uri at all", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(hostOfURI(c.uri), c.host);
    }
}

TEST(PrinterAddress, IPv6HostsWithoutZone)
{
    const struct
    {
        const char *host;
        bool ipv6;
    } cases[] = {
        {"2001:db8::7", true},
        {"::1", true},
        {"::ffff:192.0.2.1", true},
        {"fe80::1%eth0", false},
        {"fe80::1%25eth0", false},
        {"192.0.2.1", false},
        {"printer.local", false},
        {"2001:db8::g", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isIPv6Host(c.host), c.ipv6);
    }
}

TEST(PrinterAddress, HostNameFromBonjourServiceName)
{
    const struct
    {
        const char *service;
        const char *hostName;
    } cases[] = {
        {"Kelmar kvt3190 series 1A2B3C._ipp._tcp.local.", "Kelmar-1A2B3C.local."},
        {"PRN7._printer._tcp.local.", "Kelmar-PRN7.local."},
        {"Kelmar 1A2B3C._ipp._tcp.office._tcp.example.", "Kelmar-1A2B3C.example."},
        {"Kelmar 1A2B3C._pdl._udp.local.", "Kelmar-1A2B3C.local."},
        {"Kelmar 1A2B3C", "Kelmar-1A2B3C."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(hostNameFromServiceName(c.service), c.hostName);
    }
}

// Looks names up in a network namespace of its own, with only a loopback
// that is down: no query can leave the machine, answers come from
// /etc/hosts alone.
TEST(PrinterAddress, ResolvesToTheFirstIPv4Address)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        std::string report;
        for (const char *name : {"localhost", "kelmar-no-such-printer.invalid"}) {
            Resolution r = resolveIPv4(name);
            report += r.address + "|" + r.error + "\n";
        }
        (void)!write(pipeFds[1], report.data(), report.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    KELMAR_REQUIRE_PEER(!(WIFEXITED(status) && WEXITSTATUS(status) == 77), "a network namespace needs root");
    EXPECT_EQ(report, "127.0.0.1|\n|ERROR: DNS解析失败，主机名: kelmar-no-such-printer.invalid\n");
}

// A name server that takes the question and never answers (in the child's
// own network and mount namespaces, named by its private resolv.conf): the
// filter gives the look-up up after its limit, not after the resolver's
// 5 x 30 s; a minute is a bound that only waiting for the resolver breaks.
TEST(PrinterAddress, SilentNameServerIsNotWaitedFor)
{
    kelmar::testenv::TempDir folder;
    const std::string resolv = folder / "resolv.conf", nsswitch = folder / "nsswitch.conf";
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    std::ofstream(nsswitch) << "hosts: files dns\n";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0
            || mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        // Loopback up, and the silent server on it.
        const int control = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo {};
        std::strcpy(lo.ifr_name, "lo");
        lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        const int server = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (control < 0 || ioctl(control, SIOCSIFFLAGS, &lo) != 0 || server < 0
            || bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            _exit(77);
        const auto start = std::chrono::steady_clock::now();
        Resolution r = resolveIPv4("silent.example");
        const bool withinLimit = std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
        const std::string report = r.address + "|" + r.error + "|" + (withinLimit ? "in time" : "late") + "\n";
        (void)!write(pipeFds[1], report.data(), report.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    KELMAR_REQUIRE_PEER(!(WIFEXITED(status) && WEXITSTATUS(status) == 77), "private namespaces need root");
    EXPECT_EQ(report, "|ERROR: DNS解析失败，主机名: silent.example|in time\n");
}

