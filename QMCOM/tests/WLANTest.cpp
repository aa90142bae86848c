// The framework's Wi-Fi network list over a scripted library.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "FakeQMCLibrary.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMC_WLAN.h"
#include "QMCOM/QMCLog/QMCLog.h"

using namespace qmc;
using qmc::test::FakeQMCLibrary;
using namespace std::chrono_literals;

namespace {

// Records written byte by byte at the offsets the library's interface gives.
_WNIC_Device_st Device(const std::string &name)
{
    uint8_t raw[400] = {};
    const uint32_t size = 400;
    memcpy(raw + 0, &size, 4);
    memcpy(raw + 4, name.data(), std::min<size_t>(name.size(), 128));
    _WNIC_Device_st d;
    static_assert(sizeof d == sizeof raw);
    memcpy(&d, raw, sizeof raw);
    return d;
}

_WIFI_Hotspot_st Hotspot(const std::string &ssid, uint32_t joined, uint32_t quality, uint32_t security,
    uint32_t frequency, const std::string &password = "")
{
    uint8_t raw[320] = {};
    const uint32_t size = 320;
    memcpy(raw + 0, &size, 4);
    memcpy(raw + 4, ssid.data(), std::min<size_t>(ssid.size(), 39));
    memcpy(raw + 44, &joined, 4);
    memcpy(raw + 48, &quality, 4);
    memcpy(raw + 52, &security, 4);
    memcpy(raw + 56, password.data(), std::min<size_t>(password.size(), 259));
    memcpy(raw + 316, &frequency, 4);
    _WIFI_Hotspot_st h;
    static_assert(sizeof h == sizeof raw);
    memcpy(&h, raw, sizeof raw);
    return h;
}

struct Answer {
    std::optional<std::vector<std::shared_ptr<QMC_WLAN>>> list;
    std::optional<QMCError> error;
    std::thread::id thread;
};

class QMC_WLANTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeQMCLibrary>();
        fake->errorNames = {{5, "OutOfMemory"}, {67, "WifiPowerOFF"}};
        QMCCommon::shared().setLibrary(fake);
        qmc::log::removeAllLoggers();
        qmc::log::addLogger(std::make_shared<spdlog::sinks::ostream_sink_mt>(logText), spdlog::level::trace);
    }
    void TearDown() override
    {
        qmc::log::removeAllLoggers();
        QMCCommon::shared().setLibrary(nullptr);
    }

    Answer List()
    {
        std::promise<Answer> done;
        QMC_WLAN::getWiFiList([&](const auto &list, const auto &error) {
            done.set_value({list, error, std::this_thread::get_id()});
        });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
        return f.get();
    }
    std::string Log()
    {
        qmc::log::flush();
        return logText.str();
    }

    std::shared_ptr<FakeQMCLibrary> fake;
    std::ostringstream logText;
};

TEST(QMC_WLANValues, SecurityFromLibraryCode)
{
    const std::pair<uint64_t, const char *> rows[] = {
        {0, "Unknow"}, {1, "Open"}, {2, "WEP Shared"}, {4, "WPA Enterprise"}, {3, "WPA Personal"},
        {3, "WPA Personal"}, {6, "WPA/WPA2 Enterprise"}, {5, "WPA/WPA2 Personal"}, {8, "WPA2 Enterprise"},
        {7, "WPA2 Personal"}, {10, "WPA2/WPA3 Enterprise"}, {9, "WPA2/WPA3 Personal"}, {12, "WPA3 Enterprise"},
        {11, "WPA3 Personal"}, {13, "OWE"}, {0, "Unknow"}, // codes 0 to 15
    };
    for (uint32_t code = 0; code < std::size(rows); ++code) {
        auto [value, label] = QMC_WLAN::securityFromCode(code);
        EXPECT_EQ(value, rows[code].first) << code;
        EXPECT_EQ(label, rows[code].second) << code;
    }
    EXPECT_EQ(QMC_WLAN::securityFromCode(0xFFFFFFFF).second, "Unknow");
}

TEST(QMC_WLANValues, ChannelBandFromFrequency)
{
    const std::pair<uint32_t, uint64_t> rows[] = {
        {2447000, 1}, {5180000, 2}, {6425000, 3}, {0, 0}, {2399999, 0}, {2400000, 1}, {2483500, 1}, {2483501, 0},
        {5149999, 0}, {5150000, 2}, {5850000, 2}, {5850001, 0}, {5924999, 0}, {5925000, 3}, {7125000, 3},
        {7125001, 0}, {0xFFFFFFFF, 0},
    };
    for (auto [kHz, band] : rows)
        EXPECT_EQ(QMC_WLAN::channelBandFromFrequency(kHz), band) << kHz;
}

TEST_F(QMC_WLANTest, NetworksOfEveryInterfaceInTheLibrarysOrder)
{
    fake->wifiDevices = {Device("wlan0"), Device("wlan1"), Device("wlan2")};
    fake->wifiHotspots["wlan0"] = {0,
        {Hotspot("HomeNet", 1, 96, 11, 5180000), Hotspot("Cafe", 0, 40, 1, 2447000),
            Hotspot("Odd", 0, 10, 15, 123)}};
    fake->wifiHotspots["wlan1"] = {67, {}};
    fake->wifiHotspots["wlan2"] = {0, {Hotspot("Cafe", 0, 70, 1, 2447000)}};

    const std::thread::id caller = std::this_thread::get_id();
    Answer a = List();
    EXPECT_NE(a.thread, caller);
    EXPECT_FALSE(a.error);
    ASSERT_TRUE(a.list);
    struct Row {
        std::string ssid;
        uint64_t security;
        std::string label;
        uint64_t band, quality;
        bool connected;
    };
    const Row expected[] = {
        {"HomeNet", 9, "WPA2/WPA3 Personal", 2, 96, true},
        {"Cafe", 1, "Open", 1, 40, false},
        {"Odd", 0, "Unknow", 0, 10, false},
        {"Cafe", 1, "Open", 1, 70, false}, // seen by another interface: listed again
    };
    ASSERT_EQ(a.list->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const QMC_WLAN &w = *(*a.list)[i];
        EXPECT_EQ(w.SSID(), expected[i].ssid) << i;
        EXPECT_EQ(w.security(), expected[i].security) << i;
        EXPECT_EQ(w.securityString(), expected[i].label) << i;
        EXPECT_EQ(w.channelBand(), expected[i].band) << i;
        EXPECT_EQ(w.quality(), expected[i].quality) << i;
        EXPECT_EQ(w.connected(), expected[i].connected) << i;
        EXPECT_EQ(w.password(), "") << i;
    }
    EXPECT_EQ(fake->wifiHotspotCalls, (std::vector<std::string> {"wlan0", "wlan1", "wlan2"}));

    // The interface that failed is only logged.
    const std::string log = Log();
    EXPECT_NE(log.find("【QMC_WLAN】获取本地 Wi-Fi 网卡:wlan1 可以搜索到的 Wi-Fi 热点失败了！请参考C中间件日志。"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("【QMC_WLAN】SSID:                         HomeNet 🔐:  WPA2/WPA3 Personal 📶:96%"),
        std::string::npos)
        << log;
}

TEST_F(QMC_WLANTest, NoInterfaceOrEveryInterfaceOffIsAnEmptyList)
{
    Answer none = List();
    ASSERT_TRUE(none.list);
    EXPECT_TRUE(none.list->empty());
    EXPECT_FALSE(none.error);

    fake->wifiDevices = {Device("wlan0")};
    fake->wifiHotspots["wlan0"] = {67, {}};
    Answer off = List();
    ASSERT_TRUE(off.list);
    EXPECT_TRUE(off.list->empty());
    EXPECT_FALSE(off.error);
    EXPECT_NE(Log().find("wlan0 可以搜索到的 Wi-Fi 热点失败了"), std::string::npos);
}

TEST_F(QMC_WLANTest, InterfaceListFailureIsTheError)
{
    fake->wifiDeviceResult = 5;
    Answer a = List();
    EXPECT_FALSE(a.list);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(*a.error, (QMCError {"OutOfMemory", 5}));
    EXPECT_TRUE(fake->wifiHotspotCalls.empty());
    EXPECT_NE(Log().find("【QMC_WLAN】获取本地 Wi-Fi 网卡列表失败！请参考C中间件日志。"), std::string::npos);
}

TEST_F(QMC_WLANTest, WithoutACallbackTheScanStillRuns)
{
    // A library that tells when it is asked for networks.
    struct Signalling : FakeQMCLibrary {
        std::promise<void> asked;
        uint32_t wifiGetHotspotList(const char *name, std::vector<_WIFI_Hotspot_st> &out) override
        {
            uint32_t rc = FakeQMCLibrary::wifiGetHotspotList(name, out);
            asked.set_value();
            return rc;
        }
    };
    auto lib = std::make_shared<Signalling>();
    lib->wifiDevices = {Device("wlan0")};
    lib->wifiHotspots["wlan0"] = {0, {}}; // nothing is logged after the signal
    QMCCommon::shared().setLibrary(lib);
    QMC_WLAN::getWiFiList(nullptr);
    EXPECT_EQ(lib->asked.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(QMC_WLANTest, PasswordsStayOutOfLogsAndDescriptions)
{
    const std::string secret = "kelmar-wlan-secret-4711";
    fake->wifiDevices = {Device("wlan0")};
    // A record that carries a text where the password goes.
    fake->wifiHotspots["wlan0"] = {0, {Hotspot("HomeNet", 1, 80, 9, 2447000, secret)}};
    Answer a = List();
    ASSERT_TRUE(a.list);
    ASSERT_EQ(a.list->size(), 1u);
    QMC_WLAN &w = *a.list->front();
    EXPECT_EQ(w.password(), secret);
    const std::string text = w.description();
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("\"password\":\"***\""), std::string::npos) << text;
    QMCLogInfo("picked {}", w.description());

    w.setPassword("");
    EXPECT_NE(w.description().find("\"password\":\"\""), std::string::npos);
    EXPECT_EQ(Log().find(secret), std::string::npos);
}

TEST_F(QMC_WLANTest, TextsThatAreNotUtf8BecomeEmpty)
{
    fake->wifiDevices = {Device("wlan0")};
    fake->wifiHotspots["wlan0"] = {0, {Hotspot("\xFF\xFE", 0, 50, 1, 2447000, "\xC3")}};
    Answer a = List();
    ASSERT_TRUE(a.list);
    ASSERT_EQ(a.list->size(), 1u);
    EXPECT_EQ(a.list->front()->SSID(), "");
    EXPECT_EQ(a.list->front()->password(), "");
}

} // namespace
