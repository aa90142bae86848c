// MAC addresses from EUI-64 identifiers and the kernel's neighbour caches
// (in namespaces the test makes), the framework's IPv4 answer cache, and the
// program runner.
#include <gtest/gtest.h>

#include <chrono>

#include "QMCOM/Code/Private/QMCNeighbourCache.h"
#include "QMCOM/Code/Private/QMCProgramRunner.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/ip_to_mac.h"
#include "TestNetwork.h"

using namespace qmc;
using qmc::test::TestNetwork;

namespace {

struct Lookup
{
    int code;
    std::string mac;
};

Lookup lookUp(const char *host, size_t size = 18)
{
    char buffer[32] = {};
    int code = ip_to_mac(host, buffer, size);
    return {code, code == 0 ? std::string(buffer) : std::string()};
}

TEST(IPToMAC, ArgumentsAndEUI64)
{
    // No network at all: nothing below may need one.
    auto net = TestNetwork::empty();
    ASSERT_TRUE(net) << "needs root for a network namespace";
    const struct
    {
        const char *host;
        size_t size;
        int code;
        std::string mac;
    } cases[] = {
        {"fe80::211:22ff:fe33:4455", 18, 0, "00:11:22:33:44:55"},
        {"2001:db8::a8bb:ccff:fedd:eeff", 18, 0, "AA:BB:CC:DD:EE:FF"},
        {"fe80::211:22ff:fe33:4455%lo", 18, 0, "00:11:22:33:44:55"},
        {"fe80::211:22ff:fe33:4455", 17, -1, ""},
        {nullptr, 18, -1, ""},
        {"PRN-1", 18, -2, ""},
        {"192.168.1.256", 18, -2, ""},
        {"", 18, -2, ""},
        // A group-bit identifier is not a MAC: the probe has nowhere to go.
        {"2001:db8::311:22ff:fe33:4455", 18, -7, ""},
        {"192.0.2.80", 18, -7, ""},
    };
    for (const auto &c : cases) {
        Lookup got = lookUp(c.host, c.size);
        EXPECT_EQ(got.code, c.code) << (c.host ? c.host : "(null)");
        EXPECT_EQ(got.mac, c.mac) << (c.host ? c.host : "(null)");
    }
    char tiny[8];
    EXPECT_EQ(ip_to_mac("fe80::211:22ff:fe33:4455", nullptr, 18), -1);
    EXPECT_EQ(ip_to_mac("fe80::211:22ff:fe33:4455", tiny, sizeof tiny), -1);
}

TEST(IPToMAC, ResultTexts)
{
    const std::pair<int, const char *> cases[]
        = {{0, "ok"}, {-1, "invalid_param"}, {-2, "invalid_ip"}, {-3, "not_found"}, {-4, "permission_denied"},
            {-5, "system_error"}, {-6, "not_derivable"}, {-7, "network_unreach"}, {-8, "unknown"}, {1, "unknown"}};
    for (const auto &[code, text] : cases)
        EXPECT_STREQ(ip_to_mac_strerror(code), text) << code;
}

TEST(IPToMAC, NeighboursOnALink)
{
    auto net = TestNetwork::withPeer();
    ASSERT_TRUE(net) << "needs root for network namespaces";
    IPv4MACCache::shared().clear();
    // A neighbour whose address ends in zeros, written by hand.
    ASSERT_EQ(TestNetwork::run({"ip", "-n", net->localNamespace(), "neigh", "add", "198.51.100.7", "lladdr",
                  "02:00:00:00:00:00", "dev", net->localInterface(), "nud", "permanent"}),
        0);

    const struct
    {
        const char *host;
        int code;
        std::string mac;
    } cases[] = {
        {TestNetwork::kPeerIPv4, 0, TestNetwork::kPeerMAC}, // after one ARP probe
        {TestNetwork::kPeerIPv6, 0, TestNetwork::kPeerMAC}, // after neighbour discovery
        {"198.51.100.7", 0, "02:00:00:00:00:00"}, {"198.51.100.99", -3, ""}, // nobody answers on the link
        {"203.0.113.9", -7, ""}, // no route
    };
    for (const auto &c : cases) {
        Lookup got = lookUp(c.host);
        EXPECT_EQ(got.code, c.code) << c.host;
        EXPECT_EQ(got.mac, c.mac) << c.host;
    }
    // The IPv4 answer went into the cache (any earlier "now" is within its life).
    auto cached = IPv4MACCache::shared().lookup(TestNetwork::kPeerIPv4, 0);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, (MACBytes {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));

    EXPECT_EQ(QMCNetPrinter::_MACFromIP(TestNetwork::kPeerIPv4), TestNetwork::kPeerMAC);
    EXPECT_EQ(QMCNetPrinter::_MACFromIP(TestNetwork::kPeerIPv6), TestNetwork::kPeerMAC);
    EXPECT_EQ(QMCNetPrinter::_MACFromIP("198.51.100.7"), std::nullopt); // "...00:00:00:00:00" is no MAC
    EXPECT_EQ(QMCNetPrinter::_MACFromIP("PRN-1"), std::nullopt);
    EXPECT_EQ(QMCNetPrinter::_MACFromIP(""), std::nullopt);
}

TEST(IPv4MACCache, TwoSecondsSixteenEntriesLeastRecentlyUsedGoes)
{
    IPv4MACCache cache;
    auto mac = [](uint8_t last) { return MACBytes {2, 0, 0, 0, 0, last}; };
    cache.store("10.0.0.1", mac(1), 100);
    EXPECT_EQ(cache.lookup("10.0.0.1", 101), mac(1)); // 1 s old
    EXPECT_EQ(cache.lookup("10.0.0.2", 101), std::nullopt);
    EXPECT_EQ(cache.lookup("10.0.0.1", 102), std::nullopt); // 2 s old: emptied
    EXPECT_EQ(cache.lookup("10.0.0.1", 100), std::nullopt); // and gone

    // Storing again under the same host replaces the entry.
    cache.store("10.0.0.1", mac(1), 200);
    cache.store("10.0.0.1", mac(9), 201);
    EXPECT_EQ(cache.lookup("10.0.0.1", 201), mac(9));

    // Sixteen hosts fill the cache; using one keeps it, the least recently
    // used of the others gives way to a seventeenth.
    cache.clear();
    for (uint8_t i = 0; i < 16; ++i)
        cache.store("10.0.1." + std::to_string(i), mac(i), 300 + i);
    EXPECT_EQ(cache.lookup("10.0.1.0", 301), mac(0)); // entry 0 used at 301, entry 1 stays at 301: a tie
    cache.store("10.0.2.1", mac(100), 317);
    EXPECT_EQ(cache.lookup("10.0.1.0", 317), std::nullopt) << "the first of the tied entries gives way";
    cache.store("10.0.2.1", mac(100), 317);
    EXPECT_EQ(cache.lookup("10.0.1.1", 317), std::nullopt) << "expired by now";
    EXPECT_EQ(cache.lookup("10.0.2.1", 318), mac(100));

    // A host text longer than an IPv4 address is not stored.
    cache.store("2001:db8::1234:5678", mac(7), 400);
    EXPECT_EQ(cache.lookup("2001:db8::1234:5678", 400), std::nullopt);
}

TEST(ProgramRunner, RunsDirectlyAndStopsAtTheLimit)
{
    const struct
    {
        const char *name;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"arguments reach the program as they are", {"/bin/echo", "hello", "$(id)", ";", "a b"}, "hello $(id) ; a b\n"},
        {"no output", {"/bin/true"}, ""},
        {"no program", {}, ""},
        {"a program that does not exist", {"/nonexistent/program"}, ""},
        {"a name is not searched in PATH", {"echo", "x"}, ""},
        {"output that is not UTF-8", {"/usr/bin/printf", "\\377"}, ""},
        {"what came before the limit", {"/bin/sh", "-c", "printf part; exec sleep 30"}, "part"},
        {"a program that ignores termination", {"/bin/sh", "-c", "trap '' TERM; printf stubborn; sleep 30"},
            "stubborn"},
    };
    for (const auto &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runProgram(c.arguments, std::chrono::milliseconds(300)), c.output) << c.name;
        // Far below the programs' own 30 s: they were stopped.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    }
}

TEST(ProgramRunner, LargeOutputDoesNotBlockTheProgram)
{
    std::string out = runProgram({"/usr/bin/head", "-c", "300000", "/dev/zero"}, std::chrono::seconds(20));
    EXPECT_EQ(out, std::string(300000, '\0'));
}

TEST(ProgramRunner, TwoSecondRunnerOfTheFramework)
{
    EXPECT_EQ(QMCNetPrinter::_qmc_runScript({"/bin/echo", "-n", "PRN-1"}), "PRN-1");
}

} // namespace
