// The configuration over the simulated USB bus: the manager's operations and
// the whole sequence against tools/sim/printer.py, the bytes the printer
// received read back from its transcript, the logs searched for the password.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "FakeScheduler.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "TestSupport.h"
#include "appkit/QMLogSetup.h"
#include "lanyard/Manager/QMConfigFlow.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/peer.h"

namespace lanyard {
namespace {

using namespace std::chrono_literals;
using testing::hex;

constexpr const char *kURI = "usb://Kelmar/KP-3100DW?serial=KP0042";
constexpr const char *kPassword = "Pa55-Geheim!";

// Runs the main loop on the test thread until `done` is called.
template <class T> T runUntil(std::function<void(std::function<void(T)>)> start)
{
    std::optional<T> result;
    platform::dispatch::mainQueue().async([&] {
        start([&](T value) {
            result = std::move(value);
            platform::dispatch::quitMainLoop();
        });
    });
    platform::dispatch::runMainLoop();
    return *result;
}

struct Sink : QMConfigSink
{
    unsigned value = 0;
    std::string page;
    QMFailure failure;
    unsigned progress() const override { return value; }
    void setProgress(unsigned v) override { value = v; }
    void end(std::string name)
    {
        page = std::move(name);
        platform::dispatch::quitMainLoop();
    }
    void showComplete() override { end("complete"); }
    void showFailed(const QMFailure &f) override
    {
        failure = f;
        end("failed");
    }
    void showConfigFailed() override { end("configFailed"); }
};

class UsbFlow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new platform::usb::testing::SimBus({KELMAR_PRINTER_SIM});
        if (bus_->running())
            bus_->exportEnvironment();
        logs_ = new kelmar::testenv::TempDir("lanyard-logs");
        sink_ = qm::startAppLogging({"lanyard-test", logs_->path(), "lanyard-test", false});
        qmc::QMCServer::shared().setLogFilePath(logs_->path() + "/QMCore-Lanyard.log", 255);
    }
    static void TearDownTestSuite()
    {
        qmc::QMCServer::shared().setLogLevel(0);
        platform::log::removeSink(sink_);
        sink_.reset();
        delete bus_;
        delete logs_;
    }
    void SetUp() override { KELMAR_REQUIRE_PEER(bus_->running(), "the simulated USB bus could not be started"); }
    void TearDown() override
    {
        if (plugged_)
            bus_->unplug(plugged_);
    }

    void plug(const std::string &wifi, const std::string &more = "")
    {
        plugged_ = bus_->plug("printer",
            "{\"product\": \"KP-3100DW\", \"serial\": \"KP0042\", \"transcript\": \"" + transcript()
                + "\", \"wifi\": " + wifi + more + "}");
        ASSERT_NE(plugged_, 0u);
    }
    std::vector<nlohmann::json> lines() const
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(transcript());
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<int> commands() const
    {
        std::vector<int> out;
        for (const auto &l : lines())
            if (l["op"] == "acl")
                out.push_back(l["cmd"].get<int>());
        return out;
    }
    std::shared_ptr<QMPrinter> printer(int64_t wifiCode)
    {
        auto p = std::make_shared<QMPrinter>();
        p->setPrinterType("KP-3100DW");
        p->wifiCode = wifiCode;
        p->usbObj.URI = kURI;
        p->usbObj.locationID = 0x01100000;
        return p;
    }
    // Runs a whole configuration; the clock jumps over the waits.
    std::string configure(int64_t wifiCode, const std::string &ssid = "HomeNet")
    {
        sinkPage_ = {};
        auto flow = QMConfigFlow::create(sinkPage_, QMConfigOps::manager(), clock_, QMManager::shared());
        QMWiFi wifi;
        wifi.SSID = ssid;
        wifi.password = platform::Secret(kPassword);
        auto p = printer(wifiCode);
        platform::dispatch::mainQueue().async([&] { flow->start(p, wifi); });
        platform::dispatch::runMainLoop();
        address_ = p->ip;
        return sinkPage_.page;
    }
    static std::string allLogs()
    {
        platform::log::facility()->flush();
        std::string all;
        for (const auto &f : std::filesystem::recursive_directory_iterator(logs_->path()))
            if (f.is_regular_file())
                all += kelmar::testenv::readFile(f.path());
        return all;
    }

    std::string transcript() const { return dir_ / "transcript.jsonl"; }
    testing::PrivateRoot root_;
    kelmar::testenv::TempDir dir_ {"lanyard-usb"};
    uint64_t plugged_ = 0;
    Sink sinkPage_;
    std::string address_;
    std::shared_ptr<testing::FakeScheduler> clock_ = std::make_shared<testing::FakeScheduler>(true);
    static inline platform::usb::testing::SimBus *bus_ = nullptr;
    static inline kelmar::testenv::TempDir *logs_ = nullptr;
    static inline std::shared_ptr<platform::log::RollingFileSink> sink_;
};

TEST_F(UsbFlow, SuccessWithAddressReadBack)
{
    plug("{\"address\": \"192.168.7.20\", \"address_after\": 2}");
    EXPECT_EQ(configure(kWifiAskFirst), "complete");
    EXPECT_EQ(address_, "192.168.7.20");
    EXPECT_EQ(commands(), (std::vector<int> {0xFF21, 0xFF81, 0xFF80, 0xFF0F, 0xFF0F, 0xFF0F}));
    // The pause after the accepted settings, then two retries.
    EXPECT_EQ(clock_->delays(), (std::vector<std::chrono::milliseconds> {5000ms, 2000ms, 2000ms}));

    // The payload as the printer received it.
    std::string payload;
    for (const auto &l : lines())
        if (l["op"] == "acl" && l["cmd"] == 0xFF80)
            payload = l["payload"];
    std::vector<uint8_t> expected(208, 0);
    const std::string ssid = "HomeNet";
    std::copy(ssid.begin(), ssid.end(), expected.begin());
    expected[33] = 5;
    std::copy(kPassword, kPassword + std::strlen(kPassword), expected.begin() + 34);
    EXPECT_EQ(payload, hex(expected));
    bool joined = false;
    for (const auto &l : lines())
        if (l["op"] == "wifi_set")
            joined = l["ssid"] == "HomeNet" && l["separator"] == 5;
    EXPECT_TRUE(joined);

    // Neither the password nor its hexadecimal form reaches a log.
    const std::string logs = allLogs();
    EXPECT_NE(logs.find("send ACL:0xFF80"), std::string::npos) << "the logs were written";
    EXPECT_EQ(logs.find(kPassword), std::string::npos);
    const std::string pwHex = hex(std::vector<uint8_t>(kPassword, kPassword + std::strlen(kPassword)));
    EXPECT_EQ(logs.find(pwHex), std::string::npos);
}

TEST_F(UsbFlow, CapabilityAnswersOverUSB)
{
    struct Case
    {
        uint16_t capability;
        std::string page;
        QMFailure failure;
    };
    const Case cases[] = {
        {0xFFFA, "complete", {}},
        {0xFFFB, "failed", {true, false, 0}},
        {0xFFFC, "failed", {false, true, 3}},
        {0xFFFD, "failed", {false, true, 1}},
        {0xFFFE, "failed", {false, true, 0}},
    };
    for (const auto &c : cases) {
        plug("{\"capability\": " + std::to_string(c.capability) + "}");
        EXPECT_EQ(configure(kWifiAskFirst), c.page) << c.capability;
        EXPECT_EQ(sinkPage_.failure, c.failure) << c.capability;
        bus_->unplug(plugged_);
        plugged_ = 0;
        std::filesystem::remove(transcript());
    }
}

TEST_F(UsbFlow, FailedSetLeadsToRetryPage)
{
    plug("{\"set_result\": 65535}");
    EXPECT_EQ(configure(kWifiConfigure), "configFailed");
    EXPECT_EQ(commands(), (std::vector<int> {0xFF21, 0xFF80}));
    EXPECT_EQ(QMManager::shared().closeEnable(), kCloseAsk);
}

TEST_F(UsbFlow, AddressPollGivesUpAfterSevenTries)
{
    plug("{\"address\": \"\"}");
    EXPECT_EQ(configure(kWifiConfigure), "failed");
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xFF0F), 7);
    // The pause, then a retry wait after each of the seven answers; the
    // eighth call sends nothing.
    EXPECT_EQ(clock_->now(), 5000ms + 7 * 2000ms);
    EXPECT_EQ(sinkPage_.failure, QMFailure {});
}

TEST_F(UsbFlow, OperationsAnswers)
{
    // The wake answers yes once the exchange has ended; a blank URI at once with no.
    plug("{}");
    auto woke = runUntil<bool>(
        [](auto done) { QMManager::qm_wakeUpPrinter(kURI, 0, [done](bool ok, const std::string &) { done(ok); }); });
    EXPECT_TRUE(woke);
    bool blank = true;
    QMManager::qm_wakeUpPrinter("  ", 0, [&](bool ok, const std::string &m) { blank = ok || m != "invalid URI!"; });
    EXPECT_FALSE(blank);

    // The print page: new framing for KP-3100DW without isOldACL.
    root_.setEntries({testing::entry("KP-3100DW", "1")});
    QMManager::shared().getInstallList();
    auto printed = runUntil<CodeResult>(
        [](auto done) { QMManager::shared().printingWiFiInfoFromPrinter(kURI, 0, "KP-3100DW", done); });
    EXPECT_EQ(printed, (CodeResult {0, 0}));
    std::string request;
    for (const auto &l : lines())
        if (l["op"] == "acl" && l["cmd"] == 0xFF84)
            request = l["param"].get<std::string>() + "/" + l["payload"].get<std::string>();
    EXPECT_EQ(request, "0002/") << "a bare head whose length says 2";

    // A set-Wi-Fi that does not fit is never sent and never answered.
    bool answered = false;
    QMManager::wifiConfigForPrinter(
        kURI, 0, "n", platform::Secret(std::string(32, 'p')), [&](CodeResult) { answered = true; });
    platform::dispatch::drainMainQueue();
    EXPECT_FALSE(answered);
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xFF80), 0);
}

} // namespace
} // namespace lanyard
