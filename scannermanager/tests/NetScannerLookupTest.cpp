// Network scanner lookup over a scripted DNS-SD browser, and the TCP port
// test against listeners on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dnssd/testing/fake_browser.h"
#include "scannermanager/NetScannerLookup.h"
#include "scannermanager/ScanLog.h"
#include "scannermanager/ScannerModelTable.h"
#include "TestSupport.h"

using namespace scannermanager;
using scannermanager::test::LogCapture;
using platform::dnssd::ServiceInfo;
using platform::dnssd::testing::FakeBrowser;

namespace {

ServiceInfo Scanner(const std::string &name, const std::string &v4, const std::string &v6, const std::string &model) {
    ServiceInfo s;
    s.name = name;
    s.type = "_ipps._tcp.";
    s.domain = "local.";
    s.hostTarget = name + ".local.";
    if (!v4.empty())
        s.addresses.push_back({AF_INET, v4, 0, ""});
    if (!v6.empty())
        s.addresses.push_back({AF_INET6, v6, 3, ""});
    if (!model.empty())
        s.txt.push_back({"usb_MDL", model});
    return s;
}

struct Seen {
    std::vector<NetScannerRecord> records;
    int answer = 1;
};

int32_t Collect(void *context, NetScannerRecord *r) {
    auto *seen = static_cast<Seen *>(context);
    seen->records.push_back(*r);
    return seen->answer;
}


// A TCP listener on a loopback port chosen by the system.
struct Listener {
    explicit Listener(int family) {
        fd = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage a{};
        socklen_t len;
        if (family == AF_INET) {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *v4;
        } else {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            len = sizeof *v6;
        }
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
             getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&a)->sin_port
                                       : reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
    int port = 0;
    bool ok = false;
};

} // namespace

TEST(NetScannerLookup, BrowseReportsEachServiceOfTheFirstBatch) {
    FakeBrowser b;
    b.add(Scanner("one", "192.168.1.2", "", "KM3190DN"));
    b.add(Scanner("noaddress", "", "", "KM3190"));
    b.add(Scanner("unresolved", "10.0.0.9", "", "KM3190"), false);
    b.add(Scanner("two", "", "fe80::2", std::string(40, 'M')));
    b.endBatch();
    b.add(Scanner("later", "10.0.0.3", "", "KM3190"));
    Seen seen;
    EXPECT_EQ(browseNetScanners(&b, &seen, Collect), 0);
    EXPECT_EQ(b.startedType, "_ipps._tcp.");
    EXPECT_EQ(b.startedDomain, "local.");
    EXPECT_TRUE(b.stopped);
    EXPECT_EQ(b.resolved, (std::vector<std::string>{"one", "noaddress", "unresolved", "two"}));
    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_STREQ(seen.records[0].ipv4, "192.168.1.2");
    EXPECT_STREQ(seen.records[0].model, "KM3190DN");
    EXPECT_STREQ(seen.records[0].host, "one.local.");
    // The record is reused: the second service keeps the first one's IPv4.
    EXPECT_STREQ(seen.records[1].ipv4, "192.168.1.2");
    EXPECT_STREQ(seen.records[1].ipv6, "fe80::2");
    EXPECT_EQ(seen.records[1].scopeId, 3u);
    EXPECT_EQ(std::string(seen.records[1].model), std::string(31, 'M'));
}

TEST(NetScannerLookup, BrowseEnds) {
    struct Case {
        const char *what;
        int answer;
        bool fail, refuse;
        size_t reported;
    } cases[] = {
        {"callback ends it", 0, false, false, 1},
        {"browse error", 1, true, false, 1},
        {"search cannot start", 1, false, true, 0},
    };
    for (const Case &c : cases) {
        FakeBrowser b;
        b.add(Scanner("a", "10.0.0.1", "", "KM3190"));
        if (c.fail)
            b.failHere();
        b.add(Scanner("b", "10.0.0.2", "", "KM3190"));
        if (c.refuse)
            b.refuseStart();
        Seen seen;
        seen.answer = c.answer;
        EXPECT_EQ(browseNetScanners(&b, &seen, Collect), 0) << c.what;
        EXPECT_EQ(seen.records.size(), c.reported) << c.what;
    }
    // Nothing announced: the browse waits out its time and reports nothing.
    FakeBrowser empty;
    Seen seen;
    EXPECT_EQ(browseNetScanners(&empty, &seen, Collect), 0);
    EXPECT_TRUE(seen.records.empty());
    EXPECT_GE(empty.waited.count(), 4900);
    // No browser in this build at all.
    EXPECT_EQ(browseNetScanners(nullptr, &seen, Collect), 0);
}

TEST(NetScannerLookup, ModelValueRepeatingItsKey) {
    FakeBrowser b;
    b.add(Scanner("a", "10.0.0.1", "", "usb_MDL=KM3190"));
    Seen seen;
    browseNetScanners(&b, &seen, Collect);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_STREQ(seen.records[0].model, "KM3190");
}

TEST(NetScannerLookup, FindModelByAddress) {
    struct Case {
        const char *query;
        int result;
        const char *model;
    } cases[] = {
        {"192.168.1.20", 0, "KM3190"},   // the second scanner
        {"fe80::5", 0, "KM3190DN"},      // matched through its IPv6 text
        {"10.9.9.9", -1, ""},
        {nullptr, -1, ""},
    };
    for (const Case &c : cases) {
        FakeBrowser b;
        b.add(Scanner("v6only", "", "fe80::5", "KM3190DN"));
        b.add(Scanner("v4", "192.168.1.20", "", "KM3190"));
        char model[32] = "unchanged";
        EXPECT_EQ(findNetScannerModel(&b, model, sizeof model, c.query), c.result) << (c.query ? c.query : "null");
        if (c.result == 0) {
            EXPECT_STREQ(model, c.model);
        }
    }
    // Containment: 192.168.1.20 also matches a scanner at 192.168.1.2.
    FakeBrowser b;
    b.add(Scanner("short", "192.168.1.2", "", "KM3190DN"));
    char model[4];
    EXPECT_EQ(findNetScannerModel(&b, model, sizeof model, "192.168.1.20"), 0);
    EXPECT_STREQ(model, "KM3");
    // A matching scanner without a model.
    FakeBrowser nomodel;
    nomodel.add(Scanner("x", "10.0.0.1", "", ""));
    EXPECT_EQ(findNetScannerModel(&nomodel, model, sizeof model, "10.0.0.1"), -1);
}

TEST(NetScannerLookup, ListNetScanners) {
    FakeBrowser b;
    b.add(Scanner("a", "10.0.0.1", "", "KM3190DN"));
    b.add(Scanner("b", "10.0.0.2", "", "KM9999"));
    b.add(Scanner("c", "10.0.0.3", "", "km3190"));
    Struct_Device devices[4];
    int count = -7;
    EXPECT_EQ(listNetScanners(&b, devices, 0, &count), -1);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(listNetScanners(&b, nullptr, 4, &count), -1);
    EXPECT_EQ(listNetScanners(&b, devices, 4, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(devices[0].type, 1);
    EXPECT_STREQ(devices[0].ip, "10.0.0.1");
    EXPECT_STREQ(devices[0].info->name, "KM3190DN");
    EXPECT_STREQ(devices[1].ip, "10.0.0.3");
    EXPECT_STREQ(devices[1].info->name, "KM3190");
}

TEST(TestTcpPort, Answers) {
    Listener v4(AF_INET), v6(AF_INET6);
    ASSERT_TRUE(v4.ok);
    LogCapture log;
    EXPECT_TRUE(testTcpPort("127.0.0.1", v4.port));
    if (v6.ok) {
        EXPECT_TRUE(testTcpPort("::1", v6.port));
        EXPECT_TRUE(testTcpPort("::1%1", v6.port));
        EXPECT_TRUE(testTcpPort("::1%lo", v6.port));
    }
    const auto lines = log.all();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "test ip tcp port:127.0.0.1:" + std::to_string(v4.port));
    EXPECT_EQ(lines[1], "test ip tcp port success:1");
}

TEST(TestTcpPort, Refusals) {
    // A port nobody listens on: the listener's port after it closed.
    Listener gone(AF_INET);
    ASSERT_TRUE(gone.ok);
    const int port = gone.port;
    gone.close();
    LogCapture log;
    EXPECT_FALSE(testTcpPort("127.0.0.1", port));
    int failures = 0;
    for (const auto &l : log.all())
        failures += l.rfind("connect fail", 0) == 0;
    EXPECT_EQ(failures, 3);

    // Not addresses: no attempt, no log line.
    LogCapture quiet;
    for (const char *text : {"localhost", "", "300.1.1.1", "127.0.0.1%1"})
        EXPECT_FALSE(testTcpPort(text, port)) << text;
    EXPECT_FALSE(testTcpPort(nullptr, port));
    EXPECT_TRUE(quiet.all().empty());
}
