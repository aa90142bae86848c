// The exported Wi-Fi functions, end to end: the library reaches a scripted
// NetworkManager on a private D-Bus through the system-bus address.
#include "qmcom.h"

#include "io/Reactor.h"
#include "platform/wlan/testing/fake_networkmanager.h"
#include "support/LogSecrets.h"
#include "testenv/peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::wlan::testing::FakeNetworkManager;

constexpr const char* kHomePsk = "kelmar-capi-home-psk-51";
constexpr const char* kCorpPassword = "kelmar-capi-corp-pw-88";

// wlan0 (joined to HomeNet, which two access points serve) and wlan1; eth0 is wired.
std::string Scenario(bool radioOn = true)
{
    return std::string(R"({"wireless_enabled": )") + (radioOn ? "true" : "false") + R"(,
      "devices": [
        {"interface": "eth0", "type": 1},
        {"interface": "wlan0", "type": 2, "active": 0, "access_points": [
          {"ssid": "HomeNet", "strength": 70, "frequency": 2437, "flags": 1, "rsn": 392},
          {"ssid": "HomeNet", "strength": 96, "frequency": 5500, "flags": 1, "rsn": 1416},
          {"ssid": "", "strength": 100, "frequency": 2412, "flags": 1, "rsn": 392},
          {"ssid": "Cafe", "strength": 40, "frequency": 2462}]},
        {"interface": "wlan1", "type": 2, "access_points": [
          {"ssid": "Corp", "strength": 60, "frequency": 5180, "flags": 1, "wpa": 580, "rsn": 648}]}],
      "connections": [
        {"ssid": "HomeNet", "key_mgmt": "wpa-psk", "psk": ")" + kHomePsk + R"("},
        {"ssid": "Corp", "key_mgmt": "wpa-eap", "password": ")" + kCorpPassword + R"("}]})";
}

class WifiCApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        logsecrets::Register(kHomePsk);
        logsecrets::Register(kCorpPassword);
        nm = std::make_unique<FakeNetworkManager>(Scenario());
        if (nm->running()) nm->exportAsSystemBus();
    }
    static void TearDownTestSuite() { nm.reset(); }
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(nm->running(), nm->whyNot());
        ASSERT_TRUE(nm->load(Scenario()));
    }

    static std::unique_ptr<FakeNetworkManager> nm;
};

std::unique_ptr<FakeNetworkManager> WifiCApiTest::nm;

struct Record {
    std::string ssid;
    uint32_t joined, quality, security, frequency;
    bool operator==(const Record&) const = default;
};

std::vector<Record> Records(uint32_t count, const _WIFI_Hotspot_st* list)
{
    std::vector<Record> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back({list[i].SSID, list[i].Joined, list[i].Quality, list[i].Security, list[i].Frequency});
    return out;
}

TEST_F(WifiCApiTest, DeviceList)
{
    uint32_t count = 0;
    _WNIC_Device_st* list = nullptr;
    ASSERT_EQ(TL_WIFI_GetDeviceList(&count, &list), QM_Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].Size, 400u);
    EXPECT_STREQ(list[0].Name, "wlan0");
    EXPECT_STREQ(list[1].Name, "wlan1");
    QMCOM_Free(list);

    EXPECT_EQ(TL_WIFI_GetDeviceList(nullptr, &list), QM_NullPointer);
    EXPECT_EQ(TL_WIFI_GetDeviceList(&count, nullptr), QM_NullPointer);

    ASSERT_TRUE(nm->load(R"({"devices": [{"interface": "eth0", "type": 1}]})"));
    list = reinterpret_cast<_WNIC_Device_st*>(&count);
    ASSERT_EQ(TL_WIFI_GetDeviceList(&count, &list), QM_Success);
    EXPECT_EQ(count, 0u);
    QMCOM_Free(list);
}

TEST_F(WifiCApiTest, HotspotList)
{
    uint32_t count = 0;
    _WIFI_Hotspot_st* list = nullptr;
    ASSERT_EQ(TL_WIFI_GetHotspotList("wlan0", &count, &list), QM_Success);
    // The 5 GHz access point of HomeNet (96 %, WPA2/WPA3) stands for it.
    const std::vector<Record> wlan0 = {{"HomeNet", 1, 96, 11, 5180000}, {"Cafe", 0, 40, 1, 2447000}};
    EXPECT_EQ(Records(count, list), wlan0);
    QMCOM_Free(list);

    ASSERT_EQ(TL_WIFI_GetHotspotList("wlan1", &count, &list), QM_Success);
    EXPECT_EQ(Records(count, list), (std::vector<Record>{{"Corp", 0, 60, 6, 5180000}}));
    QMCOM_Free(list);

    struct Row {
        const char* name;
        uint32_t* count;
        _WIFI_Hotspot_st** list;
        QMCOMError code;
    };
    const Row rows[] = {
        {nullptr, &count, &list, QM_NullPointer},
        {"wlan0", nullptr, &list, QM_NullPointer},
        {"wlan0", &count, nullptr, QM_NullPointer},
        {"", &count, &list, QM_EmptyString},
        {"eth0", &count, &list, QM_EnumWifiInterfaceFailed},  // wired
        {"wlan9", &count, &list, QM_EnumWifiInterfaceFailed},
    };
    for (const Row& r : rows) EXPECT_EQ(TL_WIFI_GetHotspotList(r.name, r.count, r.list), r.code) << r.name;

    ASSERT_TRUE(nm->load(Scenario(false)));
    EXPECT_EQ(TL_WIFI_GetHotspotList("wlan0", &count, &list), QM_WifiPowerOFF);
    auto calls = nm->calls();
    for (const std::string& c : calls) EXPECT_EQ(c.rfind("RequestScan", 0), std::string::npos) << c;
}

struct Async {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QMCOMError error = QM_Failure;
    std::vector<Record> records;

    static void Callback(QMCOMError error, uint32_t count, const _WIFI_Hotspot_st* list, void* user)
    {
        auto* self = static_cast<Async*>(user);
        std::lock_guard<std::mutex> g(self->m);
        self->error = error;
        self->records = Records(count, list);
        self->done = true;
        self->cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 20s, [&] { return done; });
    }
};

TEST_F(WifiCApiTest, AsyncHotspotList)
{
    Async ok;
    ASSERT_EQ(TL_WIFI_Async_GetHotspotList("wlan1", &Async::Callback, &ok), QM_Success);
    ASSERT_TRUE(ok.Wait());
    EXPECT_EQ(ok.error, QM_Success);
    EXPECT_EQ(ok.records, (std::vector<Record>{{"Corp", 0, 60, 6, 5180000}}));

    Async off;
    ASSERT_TRUE(nm->load(Scenario(false)));
    ASSERT_EQ(TL_WIFI_Async_GetHotspotList("wlan0", &Async::Callback, &off), QM_Success);
    ASSERT_TRUE(off.Wait());
    EXPECT_EQ(off.error, QM_WifiPowerOFF);
    EXPECT_TRUE(off.records.empty());

    EXPECT_EQ(TL_WIFI_Async_GetHotspotList("wlan0", nullptr, nullptr), QM_NullCallbackPointer);
    EXPECT_EQ(TL_WIFI_Async_GetHotspotList(nullptr, &Async::Callback, &ok), QM_NullPointer);
    EXPECT_EQ(TL_WIFI_Async_GetHotspotList("", &Async::Callback, &ok), QM_EmptyString);
    // The objects of finished scans are let go on the reactor's callback thread.
    Reactor::Instance().DrainCallbacks();
}

TEST_F(WifiCApiTest, IoHandle)
{
    uint32_t count = 5;
    _WNIC_Device_st* devices = reinterpret_cast<_WNIC_Device_st*>(&count);
    _WIFI_Hotspot_st* hotspots = reinterpret_cast<_WIFI_Hotspot_st*>(&count);
    EXPECT_EQ(IO_WIFI_GetDeviceList(nullptr, &count, &devices), QM_InvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(devices, nullptr);
    count = 5;
    EXPECT_EQ(IO_WIFI_Sync_GetHotspotList(nullptr, "wlan0", &count, &hotspots), QM_InvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(hotspots, nullptr);
    EXPECT_EQ(IO_WIFI_Async_GetHotspotList(nullptr, "wlan0", &Async::Callback, nullptr), QM_InvalidHandle);
    EXPECT_EQ(IO_WIFI_Init(nullptr), QM_InvalidHandle);
    EXPECT_EQ(IO_WIFI_Deinit(nullptr), QM_InvalidHandle);
    EXPECT_EQ(IO_WIFI_Delete(nullptr), QM_InvalidHandle);

    IO_HANDLE h = IO_WIFI_Create(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IO_WIFI_GetDeviceList(h, &count, &devices), QM_NotInitialized);
    ASSERT_EQ(IO_WIFI_Init(h), QM_Success);
    EXPECT_EQ(IO_WIFI_Init(h), QM_AlreadyInitialized);
    EXPECT_EQ(IO_WIFI_GetDeviceList(h, nullptr, &devices), QM_NullPointer);
    ASSERT_EQ(IO_WIFI_GetDeviceList(h, &count, &devices), QM_Success);
    EXPECT_EQ(count, 2u);
    QMCOM_Free(devices);
    ASSERT_EQ(IO_WIFI_Sync_GetHotspotList(h, "wlan0", &count, &hotspots), QM_Success);
    EXPECT_EQ(count, 2u);
    QMCOM_Free(hotspots);

    Async a;
    ASSERT_EQ(IO_WIFI_Async_GetHotspotList(h, "wlan0", &Async::Callback, &a), QM_Success);
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.error, QM_Success);
    EXPECT_EQ(a.records.size(), 2u);

    EXPECT_EQ(IO_WIFI_Deinit(h), QM_Success);
    EXPECT_EQ(IO_WIFI_Deinit(h), QM_NotInitialized);
    EXPECT_EQ(IO_WIFI_Delete(h), QM_Success);
}

TEST_F(WifiCApiTest, NoBusIsOpenWifiHandleFailed)
{
    const std::string nowhere = "unix:path=" + ::testing::TempDir() + "no-bus-" + std::to_string(getpid());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
    uint32_t count = 0;
    _WNIC_Device_st* devices = nullptr;
    _WIFI_Hotspot_st* hotspots = nullptr;
    EXPECT_EQ(TL_WIFI_GetDeviceList(&count, &devices), QM_OpenWifiHandleFailed);
    EXPECT_EQ(TL_WIFI_GetHotspotList("wlan0", &count, &hotspots), QM_OpenWifiHandleFailed);
    Async a;
    EXPECT_EQ(TL_WIFI_Async_GetHotspotList("wlan0", &Async::Callback, &a), QM_OpenWifiHandleFailed);
    EXPECT_EQ(TL_WIFI_Async_GetHotspotList("wlan0", nullptr, nullptr), QM_NullCallbackPointer);
    nm->exportAsSystemBus();

    // NetworkManager gone from a bus that is still there.
    FakeNetworkManager gone(Scenario());
    ASSERT_TRUE(gone.running()) << gone.whyNot();
    gone.stopService();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", gone.busAddress().c_str(), 1);
    EXPECT_EQ(TL_WIFI_GetDeviceList(&count, &devices), QM_OpenWifiHandleFailed);
    EXPECT_EQ(TL_WIFI_GetHotspotList("wlan0", &count, &hotspots), QM_OpenWifiHandleFailed);
    nm->exportAsSystemBus();
}

}  // namespace
