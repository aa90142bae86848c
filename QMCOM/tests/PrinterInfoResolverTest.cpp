// Host names through the system's resolver. The test process gets a mount
// namespace of its own in which /etc/hosts is the test's and the resolver
// reads only files, so no name query leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FakeQMCLibrary.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "TempDir.h"
#include "qmcom.h"
#include "testenv/peer.h"

using namespace qmc;
using qmc::test::FakeQMCLibrary;

namespace {

using Bytes = std::vector<uint8_t>;

// A loopback address of no other use, for the silent name server: one per
// test process, so that runs of other checkouts at the same time never share
// its port.
std::string silentServer()
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(77 + (pid >> 16) % 150) + "." + std::to_string((pid >> 8) & 255) + "."
        + std::to_string(pid & 255);
}

// Set up once, before any thread exists (a mount namespace is per process).
class PrivateHostsFile : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        test::writeFile(dir_ / "hosts",
            "127.0.0.10 prn-one.local\n"
            "127.0.0.21 prn-three.local\n"
            "127.0.0.22 prn-three.local\n"
            "::1 prn-three.local\n"
            "127.0.0.30 printer.office.example\n");
        // Names missing from the file go to a name server that never answers
        // (its socket is bound only by the test that needs it; unbound, the
        // query is refused at once).
        test::writeFile(dir_ / "nsswitch.conf", "hosts: files dns\n");
        test::writeFile(
            dir_ / "resolv.conf", "nameserver " + silentServer() + "\noptions timeout:30 attempts:5\n");
        test::writeFile(dir_ / "host.conf", "multi on\n");
        ready = bindOver(dir_ / "hosts", "/etc/hosts") && bindOver(dir_ / "nsswitch.conf", "/etc/nsswitch.conf")
            && bindOver(dir_ / "resolv.conf", "/etc/resolv.conf");
        if (access("/etc/host.conf", F_OK) == 0)
            ready = ready && bindOver(dir_ / "host.conf", "/etc/host.conf");
    }
    static inline bool ready = false;

private:
    // Covers an existing file; nothing is created outside the test's folder.
    static bool bindOver(const std::string &file, const char *target)
    {
        return mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    }
    test::TempDir dir_;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateHostsFile);

class ResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(PrivateHostsFile::ready, "needs root for a private /etc/hosts");
        fake = std::make_shared<FakeQMCLibrary>();
        fake->errorNames = {{17, "InvalidHostName"}, {28, "ConnectServerFailed"}};
        fake->onTestLinkConnectable = [this](const std::string &ip, uint16_t port, uint32_t, _NET_Adapter_st &adapter) {
            tested.push_back(ip);
            EXPECT_EQ(port, 9100);
            std::strcpy(adapter.Name, "eth7");
            return ip == reachable ? 0u : 28u;
        };
        fake->onGetStatusInfo = [this](_SNMP_Session_st &session, const std::optional<std::string> &, Bytes &info) {
            sessionIPs.push_back(session.IP);
            info = {1, 2, 3};
            return 0u;
        };
        QMCCommon::shared().setLibrary(fake);
        QMCCommon::shared().hostNameToIPDic.clear();
    }
    void TearDown() override
    {
        QMCCommon::shared().setLibrary(nullptr);
        QMCCommon::shared().hostNameToIPDic.clear();
    }

    std::shared_ptr<FakeQMCLibrary> fake;
    std::vector<std::string> tested;
    std::vector<std::string> sessionIPs;
    std::string reachable;
};

TEST_F(ResolverTest, AddressesOfAHostName)
{
    using List = std::vector<std::string>;
    const struct
    {
        std::string name;
        std::optional<List> addresses;
    } cases[] = {
        {"prn-one", List {"127.0.0.10"}}, // looked up as prn-one.local
        {"prn-one.local.", List {"127.0.0.10"}},
        {"prn-three", List {"127.0.0.22", "127.0.0.21", "::1"}}, // IPv4 first
        {"printer.office.example", List {"127.0.0.30"}},
        {"unknown-printer", std::nullopt},
        {"bad name;rm", std::nullopt}, // not a host name: never looked up
        {"-prn", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCNetPrinter::IPFromeHostName(c.name), c.addresses) << c.name;
    EXPECT_TRUE(tested.empty());
}

// The name server takes the question and never answers: the look-up is
// given up within the reachability test's time, not the resolver's 5 x 30 s
// (a minute is a bound that only waiting for the resolver breaks).
TEST_F(ResolverTest, SilentResolverIsNotWaitedFor)
{
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, silentServer().c_str(), &address.sin_addr);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    auto addresses = std::async(std::launch::async, [] { return QMCNetPrinter::IPFromeHostName("silent.example"); });
    ASSERT_EQ(addresses.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(addresses.get(), std::nullopt);
    ::close(server);
}

TEST_F(ResolverTest, SeveralAddressesAreTestedInOrder)
{
    const struct
    {
        std::string reachable;
        std::optional<std::string> result;
        std::string cached;
    } cases[] = {
        // None answers: the first address, and the last one stays cached.
        {"", "127.0.0.22", "::1"},
        {"127.0.0.21", "127.0.0.21", "127.0.0.21"},
        {"::1", "::1%eth7", "::1%eth7"},
    };
    for (const auto &c : cases) {
        QMCCommon::shared().hostNameToIPDic.clear();
        tested.clear();
        reachable = c.reachable;
        EXPECT_EQ(QMCNetPrinter::handleHostName("prn-three"), c.result) << c.reachable;
        EXPECT_EQ(QMCCommon::shared().hostNameToIPDic.get("prn-three"), c.cached) << c.reachable;
    }
    // Once cached, no look-up and no test.
    tested.clear();
    EXPECT_EQ(QMCNetPrinter::handleHostName("prn-three"), "::1%eth7");
    EXPECT_TRUE(tested.empty());
    // A single address is taken without a test.
    EXPECT_EQ(QMCNetPrinter::handleHostName("prn-one"), "127.0.0.10");
    EXPECT_TRUE(tested.empty());
}

TEST_F(ResolverTest, RequestsByHostName)
{
    auto snmp = std::make_shared<QMCSNMP>();
    snmp->setVersion(2);
    snmp->setV2cCommunity("public");
    auto request = [&](const std::string &host) {
        auto done = std::make_shared<std::promise<std::optional<QMCError>>>();
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP(host, snmp, 0,
            [done](const Bytes &, uint64_t, const std::optional<QMCError> &error) { done->set_value(error); });
        auto future = done->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    };
    EXPECT_EQ(request("prn-one"), std::nullopt);
    EXPECT_EQ(sessionIPs, std::vector<std::string> {"127.0.0.10"});
    EXPECT_EQ(QMCCommon::shared().hostNameToIPDic.get("prn-one"), "127.0.0.10");
    EXPECT_EQ(request("unknown-printer"), (QMCError {"InvalidHostName", 17}));
    EXPECT_EQ(sessionIPs.size(), 1u);
}

} // namespace
