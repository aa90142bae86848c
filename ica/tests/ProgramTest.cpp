// The foxglove program as the image capture host runs it: started with the
// host's socket, driven over it. A USB scanner on the simulated bus and a
// network scanner on a loopback address of our own, opened side by side.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "IcaTestSupport.h"
#include "platform/imagecapture/Wire.h"
#include "platform/imagecapture/testing/TestHost.h"
#include "testenv/peer_process.h"

using namespace foxglove::test;
using ica::Dict;

namespace {

constexpr int kW = 200, kH = 160, kMargin = 24;

// The simulated scanner serving TCP on the scanner's port at `address`.
class NetScanner {
public:
    NetScanner(const std::string &address, const nlohmann::json &config, const std::string &dir) {
        const std::string ready = dir + "/net.ready";
        m_pid = kelmar::testenv::startPeer(
            {"/usr/bin/python3", std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/tools/sim/scanner.py", "tcp",
             "--listen", address + ":9200", "--config", config.dump(), "--port-file", ready});
        for (int i = 0; i < 500 && m_pid > 0 && !m_ready; ++i) {
            std::ifstream f(ready);
            std::string line;
            m_ready = f && std::getline(f, line) && !line.empty();
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~NetScanner() { kelmar::testenv::stopPeer(m_pid); }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

Dict Area(const Dict &extra = Dict::object()) {
    Dict a = {{"ICAP_PIXELTYPE", {{"value", 2}}}, {"ICAP_BITDEPTH", {{"value", 8}}},
              {"ICAP_XRESOLUTION", {{"value", 200}}}, {"offsetX", 0}, {"offsetY", 0}, {"width", kW},
              {"height", kH}, {"progressNotificationWithScanData", true}};
    a.update(extra);
    return a;
}

// The rows of the bands of the last scan, put together.
std::string BandRows(const std::vector<Dict> &notifications, size_t from) {
    std::string rows;
    for (size_t i = from; i < notifications.size(); ++i) {
        const Dict &n = notifications[i];
        if (n.contains("ICANotificationBand"))
            rows.append(n["ICANotificationBand"]["data"].get_binary().begin(),
                        n["ICANotificationBand"]["data"].get_binary().end());
    }
    return rows;
}

bool SameInside(const std::string &got, const std::string &want) {
    if (got.size() != want.size())
        return false;
    for (int y = kMargin; y < kH - kMargin; ++y)
        if (got.compare(size_t(y * kW + kMargin) * 3, size_t(kW - 2 * kMargin) * 3, want,
                        size_t(y * kW + kMargin) * 3, size_t(kW - 2 * kMargin) * 3) != 0)
            return false;
    return true;
}

class FoxgloveProgram : public ::testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string>{std::string(std::getenv("KELMAR_SOURCE_DIR")) + "/tools/sim/scanner.py"});
        ASSERT_TRUE(bus->running());
        bus->exportEnvironment();
        program = std::string(std::getenv("KELMAR_BUILD_DIR")) + "/bin/foxglove";
    }
    void TearDown() override { unsetenv("KELMAR_USB_SIM"); }
    scannermanager::test::TestRoot root;
    std::unique_ptr<platform::usb::testing::SimBus> bus;
    std::string program;
};

TEST_F(FoxgloveProgram, UsbAndNetworkScannersSideBySide) {
    const std::string usbPage = JpegPage(bus->folder(), 1, kW, kH, 24);
    const std::string netPage = JpegPage(bus->folder(), 2, kW, kH, 24);
    ASSERT_NE(bus->plug("a3scanner", nlohmann::json{{"config", {{"pages", {{{"jpeg", usbPage}}}}}}}.dump(), 1, {1}),
              0u);
    std::string address;
    std::unique_ptr<NetScanner> net;
    for (int attempt = 0; attempt < 5 && !(net && net->ready()); ++attempt) {
        address = OwnLoopbackAddress();
        net = std::make_unique<NetScanner>(address, nlohmann::json{{"pages", {{{"jpeg", netPage}}}}}, bus->folder());
    }
    ASSERT_TRUE(net->ready());

    ica::testing::TestHost host;
    ASSERT_TRUE(host.start(program));

    Dict usb = host.request({{"slot", 0}, {"location", Location()}});
    ASSERT_EQ(usb["result"], 0);
    EXPECT_EQ(usb["info"]["name"], "Kelmar KM3190DN");
    const std::string model = "KM3190";
    Dict netOpen = host.request(
        {{"slot", 22},
         {"params", {{ica::kICABonjourServiceNameKey, "Kelmar KM3190 (office)"},
                     {"ipAddress", address},
                     {ica::kICABonjourTXTRecordKey,
                      {{"usb_MDL", Dict::binary(std::vector<uint8_t>(model.begin(), model.end()))}}}}}});
    ASSERT_EQ(netOpen["result"], 0);
    EXPECT_EQ(netOpen["info"]["name"], "Kelmar KM3190");
    const uint32_t u = usb["object"], n = netOpen["object"];

    // Properties, the selected unit, settings (600 dpi on both sides is
    // accepted on the product's own models).
    EXPECT_EQ(host.request({{"slot", 11}, {"object", n}})["dict"][ica::kICAUserAssignedDeviceNameKey],
              "Kelmar KM3190");
    Dict unit = host.request({{"slot", 17}, {"object", u}, {"dict", Dict::object()}})["dict"]["device"];
    EXPECT_EQ(unit["ICAP_PHYSICALWIDTH"]["value"], 1754);
    EXPECT_EQ(unit["CAP_DUPLEX"]["value"], 1);
    const Dict duplex600 = {{"CAP_FEEDERENABLED", {{"value", 1}}}, {"CAP_DUPLEXENABLED", {{"value", 1}}},
                            {"ICAP_XRESOLUTION", {{"value", 600}}}};
    EXPECT_EQ(host.request({{"slot", 18}, {"object", u}, {"dict", {{"userScanArea", duplex600}}}})["result"], 0);

    // A scan of each: the bands hold the pixels of each scanner's own page.
    const std::pair<uint32_t, std::string> scans[] = {{u, usbPage}, {n, netPage}};
    for (const auto &[object, page] : scans) {
        ASSERT_EQ(host.request({{"slot", 18}, {"object", object}, {"dict", {{"userScanArea", Area()}}}})["result"], 0);
        const size_t from = host.notifications.size();
        EXPECT_EQ(host.request({{"slot", 20}, {"object", object}, {"dict", Dict::object()}})["result"], 0);
        EXPECT_TRUE(SameInside(BandRows(host.notifications, from), Djpeg(page))) << object;
        EXPECT_EQ(host.notifications.back()[ica::kICANotificationTypeKey], ica::kICANotificationTypeScannerScanDone);
    }

    // The client cancels at the first band. (The scanner wants 8 seconds
    // between the end of one job and the next: each scan waits them out.)
    host.replyPolicy = [](const Dict &d) { return d.contains("ICANotificationBand") ? -128 : 0; };
    const size_t from = host.notifications.size();
    EXPECT_EQ(host.request({{"slot", 20}, {"object", u}, {"dict", Dict::object()}})["result"], 0);
    EXPECT_EQ(host.notifications.back()[ica::kICANotificationTypeKey], ica::kICANotificationTypeTransactionCanceled);
    size_t bands = 0;
    for (size_t i = from; i < host.notifications.size(); ++i)
        bands += host.notifications[i].contains("ICANotificationBand");
    EXPECT_EQ(bands, 1u);
    host.replyPolicy = nullptr;

    EXPECT_EQ(host.request({{"slot", 2}, {"object", u}})["result"], 0);
    EXPECT_EQ(host.request({{"slot", 2}, {"object", n}})["result"], 0);
    EXPECT_EQ(host.stop(), 0) << "the module ends when the host hangs up";
}

TEST_F(FoxgloveProgram, BadFramesEndTheSession) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"length past the limit", {0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 0}},
        {"unknown kind", {5, 0, 0, 0, 9, 1, 0, 0, 0}},
        {"body that is not CBOR", {7, 0, 0, 0, 1, 1, 0, 0, 0, 0xff, 0xff}},
    };
    for (const Case &c : cases) {
        ica::testing::TestHost host;
        ASSERT_TRUE(host.start(program)) << c.what;
        EXPECT_EQ(host.request({{"slot", 19}})["result"], 0) << c.what;
        ASSERT_TRUE(host.sendRaw(c.bytes)) << c.what;
        EXPECT_TRUE(host.request({{"slot", 19}}, 5000).empty()) << c.what << ": no answer after a bad frame";
        EXPECT_EQ(host.stop(), 0) << c.what;
    }
}

// A reply that would pass the frame limit (a request at the limit whose
// dictionary comes back in the reply) is answered with -50 under the same
// id, so the host waiting for it is not left waiting; the session goes on.
TEST_F(FoxgloveProgram, ReplyAboveTheFrameLimitIsAnsweredWithAnError) {
    ica::testing::TestHost host;
    ASSERT_TRUE(host.start(program));
    const auto requestWith = [](size_t blobBytes) {
        return Dict{{"slot", 17}, {"dict", {{"blob", Dict::binary(std::vector<uint8_t>(blobBytes, 0x5a))}}}};
    };
    // The request's frame is exactly at the limit (its blob's length field
    // has the same size for 1 MiB as for the limit).
    ica::wire::Frame probe;
    probe.body = requestWith(1u << 20);
    const size_t overhead = ica::wire::encode(probe).size() - 4 - (1u << 20);
    host.post(requestWith(ica::wire::kMaxFrame - overhead));
    EXPECT_EQ(host.request({{"slot", 19}})["result"], 0) << "the module went away";
    ASSERT_EQ(host.postedReplies.size(), 1u) << "no answer to the request whose reply was too large";
    EXPECT_EQ(host.postedReplies[0], (Dict{{"result", -50}}));
    EXPECT_EQ(host.stop(), 0);
}

// A request that the module cannot take gets -50 over the socket and the
// module serves the next one: a text that is not UTF-8, a path that is a number.
TEST_F(FoxgloveProgram, BadRequestsKeepTheSession) {
    ica::testing::TestHost host;
    ASSERT_TRUE(host.start(program));
    const Dict open = host.request({{"slot", 13}, {"guid", 9}, {"path", 5}});
    ASSERT_EQ(open.value("result", 1), 0);
    const uint32_t dev = open.value("object", 0u);
    const Dict set = host.request(
        {{"slot", 18}, {"object", dev}, {"dict", {{"userScanArea", {{"document name", "scan \xff\xfe"}}}}}});
    EXPECT_FALSE(set.empty()) << "the module went away";
    EXPECT_EQ(set.value("result", 1), 0);
    EXPECT_EQ(host.request({{"slot", 19}})["result"], 0);
    EXPECT_EQ(host.request({{"slot", 2}, {"object", dev}})["result"], 0);
    EXPECT_EQ(host.stop(), 0);
}

TEST_F(FoxgloveProgram, NoHostNoSession) {
    // Without a socket, or with nothing listening on it, the module ends with 1.
    const std::vector<std::vector<std::string>> cases = {{}, {"--ica-socket", root.path() + "/none.sock"}};
    for (const auto &args : cases) {
        const pid_t pid = ica::testing::SpawnProgram(program, args);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

} // namespace
