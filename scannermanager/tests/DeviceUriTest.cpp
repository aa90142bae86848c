// Device URIs and the transport devices that attach network scanners.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scannermanager/common/DeviceInterface.h"
#include "scannermanager/common/DeviceManager.h"
#include "scannermanager/common/DeviceUri.h"
#include "scannermanager/common/TCPInterface.h"

using namespace scannermanager;

TEST(DeviceUri, Parse) {
    constexpr uint32_t U = 0xDEADBEEF; // untouched
    struct Case {
        const char *uri;
        int result;
        uint32_t a, b, c;
        const char *host;
    } cases[] = {
        {"usb://ab/12/345/scan", 0, 0xAB, 0x12, 0x345, ""},
        {"usb://ab/12/345/scan_safe", 0, 0xAB, 0x12, 0x345, ""},
        {"usb://ab//12", 0, 0xAB, 0x12, U, ""},
        {"usb://", 0, U, U, U, ""},
        {"net://10.0.0.7:9100", 1, U, 9100, U, "10.0.0.7"},
        {"net://10.0.0.7", 1, U, 9200, U, "10.0.0.7"},
        {"net://[fe80::1]:9200", 1, U, 9200, U, "[fe80::1]"},
        {"net://192.168.1.20", 1, U, 9200, U, "192.168.1.20"},
        {"lpd://x", -1, U, U, U, ""},
        {"USB://ab/12/345", -1, U, U, U, ""},
        {"", -1, U, U, U, ""},
    };
    for (const Case &c : cases) {
        uint32_t a = U, b = U, d = U;
        char host[kHostBufferSize] = {};
        EXPECT_EQ(parseDeviceUri(c.uri, &a, &b, &d, host), c.result) << c.uri;
        EXPECT_EQ(a, c.a) << c.uri;
        EXPECT_EQ(b, c.b) << c.uri;
        EXPECT_EQ(d, c.c) << c.uri;
        EXPECT_STREQ(host, c.host) << c.uri;
    }
    EXPECT_EQ(parseDeviceUri(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(DeviceUri, OverlongRestIsRefused) {
    // The host buffer could not hold it with its terminator.
    char host[kHostBufferSize] = {};
    uint32_t port = 0;
    std::string uri = "net://" + std::string(127, 'a');
    EXPECT_EQ(parseDeviceUri(uri.c_str(), nullptr, &port, nullptr, host), 1);
    EXPECT_EQ(std::strlen(host), 127u);
    std::memset(host, 0, sizeof host);
    uri += "a:9200";
    EXPECT_EQ(parseDeviceUri(uri.c_str(), nullptr, &port, nullptr, host), -1);
    EXPECT_EQ(host[0], '\0');
}

TEST(DeviceInterface, AttachDetachAndAddress) {
    struct Case {
        const char *uri;
        int result;
    } cases[] = {
        {"net://10.0.0.7:9200", 0}, {"net://10.0.0.7", -1},    {"usb://34fa/3190/1100000/scan", -1},
        {"net://10.0.0.7:0", -1},   {"net://a/b:9200", -1},   {"net://[fe80::1]:9200", 0},
    };
    for (const Case &c : cases) {
        DeviceInterface d;
        EXPECT_EQ(d.attach(c.uri), c.result) << c.uri;
        d.detach();
    }

    auto *net = new DeviceInterface;
    DeviceManager manager;
    char host[kHostBufferSize] = {};
    EXPECT_EQ(manager.getAddress(host, nullptr), -1); // nothing attached yet
    EXPECT_EQ(manager.detach(), -1);
    EXPECT_EQ(manager.attach("net://10.0.0.7:9200"), -1); // empty network place
    manager.setDevice(1, net);
    ASSERT_EQ(manager.attach("net://10.0.0.7:9200"), 0);
    uint32_t location = 77;
    EXPECT_EQ(manager.getAddress(host, &location), 0);
    EXPECT_STREQ(host, "10.0.0.7");
    EXPECT_EQ(location, 77u);
    // A second attach while the slot is held fails; a new DeviceInterface
    // empties the shared slot.
    EXPECT_EQ(manager.attach("net://10.0.0.8:9200"), -1);
    DeviceInterface fresh;
    EXPECT_EQ(fresh.attach("net://10.0.0.8:9200"), 0);
    std::memset(host, 0, sizeof host);
    EXPECT_EQ(manager.getAddress(host, nullptr), 0);
    EXPECT_STREQ(host, "10.0.0.8");
    EXPECT_EQ(manager.detach(), 0);
    EXPECT_EQ(manager.getAddress(host, nullptr), -1);
    // A USB URI chooses the USB place, which is empty.
    EXPECT_EQ(manager.attach("usb://34fa/3190/1100000/scan"), -1);
}

TEST(TCPInterface, Streams) {
    std::shared_ptr<NetStream> in, out;
    EXPECT_TRUE(qNetworkAdditions_getStreamsToHostNamed("10.0.0.7", 9200, &in, nullptr));
    EXPECT_TRUE(in && !out);
    EXPECT_FALSE(qNetworkAdditions_getStreamsToHostNamed("10.0.0.7", 9200, nullptr, nullptr));
    EXPECT_FALSE(qNetworkAdditions_getStreamsToHostNamed("", 9200, &in, &out));
    EXPECT_FALSE(qNetworkAdditions_getStreamsToHostNamed("h", 65536, &in, &out));
    EXPECT_EQ(TCPInterface::interfaceForIpAddress("", 9200), nullptr);
    auto iface = CommInterfaceFactory::interfaceForUri("net://10.1.2.3:9300");
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->address(), "10.1.2.3");
    EXPECT_EQ(iface->port(), 9300);
}
