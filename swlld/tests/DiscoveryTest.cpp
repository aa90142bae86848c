// The engine device table, the USB search, and the SLP search run inside
// network namespaces of the test's own (never on the machine's interfaces).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include "A3Link.h"
#include "CNetworkStream.h"
#include "SimScanner.h"
#include "Slp.h"
#include "searchMFP.h"
#include "testenv/peer.h"

using namespace swlld;
using namespace swlld::test;

namespace {

const LLDDeviceEntry kTestTable[] = {
    {"KM31", 0x34FA, 0x0031, 11, 3, 1, 0},
    {"KM3190", 0x34FA, 0x3190, 11, 7, 1, 0},
    {"KM2800", 0x34FA, 0x2800, 10, 1, 1, 0},
    {"KM9000", 0x34FA, 0x9000, 11, 15, 0, 0}, // not supported by model text
    {"", 0, 0, 0, 0, 0, 0},
};

class EngineTable : public ::testing::Test {
protected:
    void SetUp() override { SetLLDDeviceTableForTest(kTestTable); }
    void TearDown() override {
        SetLLDDeviceTableForTest(nullptr);
        SetUsbWalker(nullptr);
    }
};

bool ThreeUsbDevices(std::vector<UsbDeviceSeen> *out) {
    out->push_back({0x34FA, 0x3190, 0x01100000, "SER-1"});
    out->push_back({0x1234, 0x0001, 0x01200000, ""});
    out->push_back({0x34FA, 0x2800, 0x01300000, ""});
    out->push_back({0x34FA, 0x9000, 0x01400000, ""});
    return true;
}

} // namespace

TEST_F(EngineTable, ModelTextMatching) {
    struct Row {
        const char *model;
        uint8_t platform;
        bool match;
        uint8_t flags;
    } rows[] = {
        {"orvane km3190 Series", 11, true, 3}, // the shorter name stands first and wins
        {"orvane KM2800", 11, false, 0},       // other platform type
        {"orvane KM2800", 255, true, 1},
        {"orvane KM9000", 11, false, 0},       // row not supported
        {"Printer", 255, false, 0},
    };
    for (const Row &r : rows) {
        LLDDeviceInfo info{};
        info.Flags = 0;
        EXPECT_EQ(searchMFP::isSupportScanner(r.model, r.platform, &info), r.match) << r.model;
        if (r.match) {
            EXPECT_STREQ(info.DeviceName, r.model);
            EXPECT_EQ(info.Flags, r.flags) << r.model;
            EXPECT_EQ(info.ConnectionType, 2);
        }
    }
    // A reported model text longer than the field is cut to 63 characters.
    std::string longModel = "KM3190" + std::string(100, 'x');
    LLDDeviceInfo info{};
    ASSERT_TRUE(searchMFP::isSupportScanner(longModel.c_str(), 11, &info));
    EXPECT_EQ(std::strlen(info.DeviceName), 63u);
}

TEST_F(EngineTable, UsbNamesAndIds) {
    char name[64] = {};
    EXPECT_TRUE(searchMFP::getUSBDeviceName(0x34FA, 0x9000, name, sizeof name)); // Supported is not looked at
    EXPECT_STREQ(name, "KM9000");
    char small[4];
    EXPECT_TRUE(searchMFP::getUSBDeviceName(0x34FA, 0x3190, small, sizeof small));
    EXPECT_STREQ(small, "KM3");
    EXPECT_FALSE(searchMFP::getUSBDeviceName(0x34FA, 0x7777, name, sizeof name));
    LLDDeviceInfo info{};
    EXPECT_TRUE(searchMFP::isSupportScanner(0x34FA, 0x2800, 255, &info));
    EXPECT_EQ(info.PlatformType, 10);
    EXPECT_EQ(info.ConnectionType, 1);
    EXPECT_FALSE(searchMFP::isSupportScanner(0x34FA, 0x2800, 11, &info));
}

TEST_F(EngineTable, UsbSearchAndTheCopyToTheCaller) {
    SetUsbWalker(ThreeUsbDevices);
    searchMFP s;
    s.init(11, true, false);
    int32_t count = 0;
    EXPECT_EQ(s.SearchDevices(&count), 0);
    ASSERT_EQ(count, 2); // 3190 and 9000 are type 11; 2800 is type 10
    LLDDeviceInfo out[3];
    std::memset(out, 0x5A, sizeof out);
    uint8_t n = 1;
    EXPECT_EQ(s.getDevicesList(out, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(out[0].DeviceAddr, "SER-1");
    EXPECT_EQ(out[1].DeviceName[0], 0x5A); // only one record touched
    n = 3;
    EXPECT_EQ(s.getDevicesList(out, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(out[1].DeviceAddr, "usb=20971520"); // no serial: the location id
    EXPECT_EQ(s.getDevicesList(nullptr, &n), 20);
    n = 0;
    EXPECT_EQ(s.getDevicesList(out, &n), 0);
    EXPECT_EQ(n, 0);

    // Through the C interface.
    EXPECT_EQ(lld_find_devices(255, 1), 3);
    LLDDeviceInfo list[4];
    EXPECT_EQ(lld_get_devices_list(list, 4), 3);
}

// Two network namespaces joined by a veth pair: the search runs in A, an SLP
// responder (the scanner simulator) in B. Names carry the pid; everything is
// removed at the end, also on failure.
class EngineTwoHosts : public ::testing::Test {
protected:
    virtual bool Ipv6() const { return false; }
    void SetUp() override {
        KELMAR_REQUIRE_PEER(geteuid() == 0, "network namespaces need root");
        std::string id = std::to_string(getpid());
        nsA = "swlldA" + id;
        nsB = "swlldB" + id;
        vethA = "swa" + id;
        vethB = "swb" + id;
        octet = std::to_string(getpid() % 200 + 20);
        addrA = "10.213." + octet + ".1";
        addrB = "10.213." + octet + ".2";
        ok = test::Run({"/usr/sbin/ip", "netns", "add", nsA}) == 0 && test::Run({"/usr/sbin/ip", "netns", "add", nsB}) == 0 &&
             test::Run({"/usr/sbin/ip", "link", "add", vethA, "netns", nsA, "type", "veth", "peer", "name", vethB, "netns",
                  nsB}) == 0;
        for (auto [ns, dev, addr] : {std::tuple{nsA, vethA, addrA}, std::tuple{nsB, vethB, addrB}}) {
            // IPv4 only, or IPv6 link-local addresses usable at once (no
            // duplicate address detection on a link of two).
            const char *v6 = Ipv6() ? "net.ipv6.conf.all.accept_dad=0" : "net.ipv6.conf.all.disable_ipv6=1";
            ok = ok && test::Run({"/usr/sbin/ip", "netns", "exec", ns, "sysctl", "-q", "-w", v6}) == 0;
            if (Ipv6())
                ok = ok && test::Run({"/usr/sbin/ip", "netns", "exec", ns, "sysctl", "-q", "-w",
                                      "net.ipv6.conf." + dev + ".accept_dad=0"}) == 0;
            ok = ok && test::Run({"/usr/sbin/ip", "-n", ns, "link", "set", "lo", "up"}) == 0;
            ok = ok && test::Run({"/usr/sbin/ip", "-n", ns, "addr", "add", addr + "/24", "broadcast", "+", "dev", dev}) == 0;
            ok = ok && test::Run({"/usr/sbin/ip", "-n", ns, "link", "set", dev, "up"}) == 0;
        }
        KELMAR_REQUIRE_PEER(ok, "could not build the test network (ip netns, veth)");
    }
    void TearDown() override {
        for (pid_t p : peers)
            Stop(p);
        if (!nsA.empty()) {
            test::Run({"/usr/sbin/ip", "netns", "del", nsA});
            test::Run({"/usr/sbin/ip", "netns", "del", nsB});
        }
    }

    // Starts the simulator in B; waits for its ready file.
    void Peer(const std::vector<std::string> &args, const std::string &ready) {
        std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", nsB, "/usr/bin/python3", SimPath("scanner.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        peers.push_back(Spawn(argv));
        for (int i = 0; i < 250; ++i) {
            if (access(ready.c_str(), F_OK) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "simulator did not start";
    }

    // Runs fn on a thread that has entered namespace A.
    void InA(const std::function<void()> &fn) {
        std::thread t([&] {
            int fd = open(("/var/run/netns/" + nsA).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            fn();
        });
        t.join();
    }

    std::vector<nlohmann::json> Slp(const std::string &transcript) {
        std::vector<nlohmann::json> out;
        std::ifstream f(transcript);
        std::string line;
        while (std::getline(f, line))
            if (!line.empty()) {
                auto j = nlohmann::json::parse(line);
                if (j["transport"] == "slp")
                    out.push_back(j);
            }
        return out;
    }

    TempDir dir;
    std::string nsA, nsB, vethA, vethB, octet, addrA, addrB;
    bool ok = false;
    std::vector<pid_t> peers;
    nlohmann::json config = {{"model", "orvane KM3190DN Series"}, {"mac", "00:1b:2c:3d:4e:5f"}, {"name", "Front desk"}};
};

TEST_F(EngineTwoHosts, SlpSearchFindsTheScanner) {
    std::string transcript = dir.path() + "/slp.jsonl", ready = dir.path() + "/slp.ready";
    Peer({"slp", "--listen", "0.0.0.0:427", "--config", config.dump(), "--transcript", transcript, "--port-file",
          ready},
         ready);

    std::vector<LLDDeviceInfo> found;
    InA([&] {
        searchMFP s;
        s.init(11, false, true);
        int32_t count = 0;
        ASSERT_EQ(s.SearchDevices(&count), 0);
        found.resize(count);
        uint8_t n = uint8_t(count);
        if (count > 0)
            s.getDevicesList(found.data(), &n);
    });

    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].DeviceName, "orvane KM3190DN Series");
    EXPECT_STREQ(found[0].DeviceAddr, addrB.c_str());
    EXPECT_STREQ(found[0].DeviceMac, "00:1b:2c:3d:4e:5f");
    EXPECT_STREQ(found[0].NetName, "Front desk");
    EXPECT_EQ(found[0].PlatformType, 11);
    EXPECT_EQ(found[0].ConnectionType, 2);

    // The exact request, three times, from the one interface address of A.
    uint8_t req[slp::kRequestSize];
    slp::BuildAttrRequest(req);
    const std::string expect =
        "02060000382000000000" "31cc" "0002" "656e" "0000" "0017"
        "736572766963653a7072696e7465723a7261772d746370" "0007" "44454641554c54" "0000" "0000";
    ASSERT_EQ(ToHex(req, sizeof req), expect);
    auto got = Slp(transcript);
    ASSERT_EQ(got.size(), 3u);
    for (auto &g : got) {
        EXPECT_EQ(g["payload"], expect);
        EXPECT_EQ(g["from"], addrA);
    }
}

TEST_F(EngineTwoHosts, ModelNameAndMovedDevice) {
    std::string transcript = dir.path() + "/t.jsonl";
    std::string slpReady = dir.path() + "/slp.ready", tcpReady = dir.path() + "/tcp.ready";
    Peer({"slp", "--listen", "0.0.0.0:427", "--config", config.dump(), "--transcript", transcript, "--port-file",
          slpReady},
         slpReady);
    Peer({"tcp", "--listen", addrB + ":9200", "--config", config.dump(), "--transcript", transcript, "--port-file",
          tcpReady},
         tcpReady);

    InA([&] {
        // The model name asked of the device's own address.
        CNetworkStream s;
        LLDDeviceInfo info{};
        std::strcpy(info.DeviceAddr, addrB.c_str());
        EXPECT_EQ(s.GetDeviceName(&info), 1);
        EXPECT_STREQ(info.DeviceName, "orvane KM3190DN Series");

        // A device known under an old address (nothing listens there) is
        // found again by its MAC and reached at its new one.
        LLDDeviceInfo moved{};
        std::strcpy(moved.DeviceAddr, addrA.c_str());
        std::strcpy(moved.DeviceMac, "00:1b:2c:3d:4e:5f");
        moved.PlatformType = 11;
        moved.ConnectionType = 2;
        CNetworkStream m;
        EXPECT_EQ(m.Open(&moved), 0);
        EXPECT_STREQ(moved.DeviceAddr, addrB.c_str());
        m.Close();
    });
}

// A host that keeps sending datagrams (junk, or answers from another of its
// addresses) cannot hold a search: each wait for answers ends by its own
// deadline, never before it. A wait that does not end fails the test after a
// minute (only a hang takes that long) and is let go by stopping the peer.
TEST_F(EngineTwoHosts, EndlessDatagramsDoNotHoldTheSearch) {
    const std::string addrB2 = "10.213." + octet + ".3";
    ASSERT_EQ(test::Run({"/usr/sbin/ip", "-n", nsB, "addr", "add", addrB2 + "/24", "dev", vethB}), 0);
    struct Case {
        const char *what;
        nlohmann::json peer;
        bool search; // the SLP search of every interface, else the model name asked of B
        int found;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"search: an answer, then junk", {{"slp_chatter", {{"every", 0.05}}}}, true, 1,
         std::chrono::milliseconds(3000)},
        {"model name: junk from the address asked", {{"slp_silent", true}, {"slp_chatter", {{"every", 0.05}}}},
         false, 0, std::chrono::milliseconds(1000)},
        {"model name: answers from another address",
         {{"slp_silent", true}, {"slp_chatter", {{"every", 0.05}, {"from", addrB2}, {"reply", true}}}}, false, 0,
         std::chrono::milliseconds(1000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json peer = config;
        peer.update(c.peer);
        const std::string ready = dir.path() + "/slp-" + std::to_string(&c - cases) + ".ready";
        Peer({"slp", "--listen", "0.0.0.0:427", "--config", peer.dump(), "--port-file", ready}, ready);
        ASSERT_FALSE(peers.empty());

        std::promise<int> done;
        std::future<int> result = done.get_future();
        const auto start = std::chrono::steady_clock::now();
        std::thread waiter([&] {
            InA([&] {
                if (c.search) {
                    searchMFP s;
                    s.init(11, false, true);
                    int32_t count = 0;
                    s.SearchDevices(&count);
                    done.set_value(count);
                } else {
                    CNetworkStream stream;
                    LLDDeviceInfo info{};
                    std::strcpy(info.DeviceAddr, addrB.c_str());
                    done.set_value(stream.GetDeviceName(&info));
                }
            });
        });
        const bool ended = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(ended) << "the wait did not end while the peer kept sending";
        Stop(peers.back());
        peers.pop_back();
        waiter.join();
        EXPECT_EQ(result.get(), c.found);
        if (ended)
            EXPECT_GE(took, c.atLeast) << "a deadline came early";
    }
}

// The same network with IPv6 on: every interface address is probed, the
// IPv6 one by the SLP multicast group, and a device answering on both
// families is listed once per address.
class EngineTwoHostsDual : public EngineTwoHosts {
protected:
    bool Ipv6() const override { return true; }
};

TEST_F(EngineTwoHostsDual, SearchOverIpv4AndIpv6) {
    std::string transcript = dir.path() + "/slp.jsonl";
    std::string ready4 = dir.path() + "/slp4.ready", ready6 = dir.path() + "/slp6.ready";
    Peer({"slp", "--listen", "0.0.0.0:427", "--config", config.dump(), "--transcript", transcript, "--port-file",
          ready4},
         ready4);
    Peer({"slp", "--listen", "[::]:427", "--join", vethB, "--config", config.dump(), "--transcript", transcript,
          "--port-file", ready6},
         ready6);
    // Link-local addresses appear with the link, but an IPv6 multicast sent
    // between two fresh namespaces within about the first second is lost now
    // and then (seen here: the first of the three requests); let the link settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    std::vector<LLDDeviceInfo> found;
    InA([&] {
        searchMFP s;
        s.init(11, false, true);
        int32_t count = 0;
        ASSERT_EQ(s.SearchDevices(&count), 0);
        found.resize(count);
        uint8_t n = uint8_t(count);
        if (count > 0)
            s.getDevicesList(found.data(), &n);
    });
    ASSERT_EQ(found.size(), 2u);
    int v4 = 0, v6 = 0;
    for (const LLDDeviceInfo &d : found) {
        EXPECT_STREQ(d.DeviceMac, "00:1b:2c:3d:4e:5f");
        if (std::strchr(d.DeviceAddr, ':') != nullptr) {
            ++v6;
            EXPECT_EQ(std::string(d.DeviceAddr).rfind("fe80::", 0), 0u) << d.DeviceAddr;
        } else {
            ++v4;
            EXPECT_STREQ(d.DeviceAddr, addrB.c_str());
        }
    }
    EXPECT_EQ(v4, 1);
    EXPECT_EQ(v6, 1);
    EXPECT_EQ(Slp(transcript).size(), 6u); // three requests on each address
}

TEST_F(EngineTwoHostsDual, LinkLocalAddressWithoutScope) {
    std::string transcript = dir.path() + "/t.jsonl", ready = dir.path() + "/tcp.ready";
    Peer({"tcp", "--listen", "[::]:9200", "--config", config.dump(), "--transcript", transcript, "--port-file", ready},
         ready);
    // B's link-local address, as an address without its zone.
    std::string cmd = "/usr/sbin/ip -n " + nsB + " -6 -o addr show dev " + vethB + " scope link";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    size_t at = out.find("fe80::");
    ASSERT_NE(at, std::string::npos) << out;
    std::string linkLocal = out.substr(at, out.find('/', at) - at);

    InA([&] {
        CNetworkStream s;
        LLDDeviceInfo info{};
        std::strcpy(info.DeviceAddr, linkLocal.c_str());
        // Without a scope the address cannot be reached; each IPv6
        // interface of this host is tried as its scope.
        ASSERT_EQ(s.Open(&info), 0);
        A3Link link(&s);
        EXPECT_EQ(link.CommandResponse(a3::kResetTimeOut), 0);
        s.Close();
    });
}
