// The Wi-Fi IO handle over a scripted Wi-Fi client.
#include "wifi/IOWifiImpl.h"

#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "platform/wlan/testing/fake_client.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::wlan::Band;
using platform::wlan::Result;
using platform::wlan::Security;
using platform::wlan::Status;
using platform::wlan::testing::FakeClient;

// wlan0 is joined to HomeNet; HomeNet is seen twice, once hidden networks too.
std::shared_ptr<FakeClient> Script()
{
    auto c = std::make_shared<FakeClient>();
    FakeClient::Interface w0;
    w0.name = "wlan0";
    w0.joined = "HomeNet";
    w0.networks = {
        FakeClient::network("Cafe", -75, Security::None, Band::GHz2_4),
        FakeClient::network("HomeNet", -60, Security::WPA2Personal, Band::GHz2_4),
        FakeClient::network("", -40, Security::WPA2Personal, Band::GHz5),
        FakeClient::network("HomeNet", -45, Security::WPA2WPA3Personal, Band::GHz5),
        FakeClient::network("Lab6", -70, Security::WPA3Personal, Band::GHz6),
        FakeClient::network("Corp", -99, Security::WPA2Enterprise, Band::Other),
    };
    FakeClient::Interface w1;
    w1.name = "wlan1";
    w1.networks = {FakeClient::network("Cafe", -50, Security::None, Band::GHz2_4)};
    c->interfaces = {w0, w1};
    return c;
}

struct Hotspot {
    std::string ssid;
    uint32_t joined, quality, security, frequency;
    bool operator==(const Hotspot&) const = default;
};

std::vector<Hotspot> Read(uint32_t count, const _WIFI_Hotspot_st* list)
{
    std::vector<Hotspot> out;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(list[i].Size, 320u);
        static const char zeros[260] = {};
        EXPECT_EQ(memcmp(list[i].Password, zeros, sizeof zeros), 0);
        out.push_back({list[i].SSID, list[i].Joined, list[i].Quality, list[i].Security, list[i].Frequency});
    }
    return out;
}

class WifiInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger = QMCOM_LOG_Create(dir.path("wifi.log").c_str(), 15, 1);
        ASSERT_NE(logger, nullptr);
        client = Script();
        wifi = std::make_unique<IOWifiImpl>(logger, client);
        ASSERT_EQ(wifi->Init(), QM_Success);
    }
    void TearDown() override
    {
        wifi.reset();
        QMCOM_LOG_Close(logger);
    }
    std::string Log() { return ReadFile(dir.path("wifi.log")); }

    TempDir dir;
    CLogger* logger = nullptr;
    std::shared_ptr<FakeClient> client;
    std::unique_ptr<IOWifiImpl> wifi;
};

TEST_F(WifiInterfaceTest, DeviceList)
{
    uint32_t count = 0;
    _WNIC_Device_st* list = nullptr;
    ASSERT_EQ(wifi->GetDeviceList(count, list), QM_Success);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].Size, 400u);
    EXPECT_STREQ(list[0].Name, "wlan0");
    EXPECT_STREQ(list[1].Name, "wlan1");
    QMCOM_Free(list);

    // A long name is cut to 128 bytes; no interface at all is an empty list.
    FakeClient::Interface longName;
    longName.name = std::string(200, 'w');
    client->interfaces = {longName};
    ASSERT_EQ(wifi->GetDeviceList(count, list), QM_Success);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(list[0].Name), std::string(128, 'w'));
    QMCOM_Free(list);
    client->interfaces.clear();
    ASSERT_EQ(wifi->GetDeviceList(count, list), QM_Success);
    EXPECT_EQ(count, 0u);
    QMCOM_Free(list);

    struct Row {
        Status status;
        QMCOMError code;
    };
    for (Row r : {Row{Status::Unavailable, QM_OpenWifiHandleFailed}, Row{Status::Failed, QM_EnumWifiInterfaceFailed}}) {
        client->listResult = {r.status, "the service said no"};
        count = 9;
        EXPECT_EQ(wifi->GetDeviceList(count, list), r.code);
        EXPECT_EQ(count, 9u);  // outputs are written only on success
    }
    EXPECT_NE(Log().find("interfaceNames(): the service said no"), std::string::npos);
}

// A call that passed the handle's state check just before a Deinit on
// another thread let the system's client go finds no client: it fails
// instead of using it.
TEST(WifiInterfaceClosing, CallsAfterTheClientWentFail)
{
    struct Closed : IOWifiImpl
    {
        using IOWifiImpl::GetDeviceList_Impl;
        using IOWifiImpl::GetHotspotList_Impl;
        using IOWifiImpl::IOWifiImpl;
    };
    TempDir dir;
    CLogger *logger = QMCOM_LOG_Create(dir.path("wifi.log").c_str(), 15, 1);
    ASSERT_NE(logger, nullptr);
    {
        Closed wifi(logger); // its own client, which exists only between Init and Deinit
        CFTrace trace(&wifi, logger, "test", "closed");
        uint32_t count = 7;
        _WNIC_Device_st *devices = nullptr;
        EXPECT_EQ(wifi.GetDeviceList_Impl(&trace, count, devices), QM_NotInitialized);
        EXPECT_EQ(devices, nullptr);
        _WIFI_Hotspot_st *hotspots = nullptr;
        EXPECT_EQ(wifi.GetHotspotList_Impl(&trace, "wlan0", count, hotspots, {}), QM_NotInitialized);
        EXPECT_EQ(hotspots, nullptr);
        EXPECT_EQ(count, 7u);
    }
    QMCOM_LOG_Close(logger);
}

TEST_F(WifiInterfaceTest, HotspotListKeepsTheStrongestOfEachName)
{
    uint32_t count = 0;
    _WIFI_Hotspot_st* list = nullptr;
    ASSERT_EQ(wifi->Sync_GetHotspotList("wlan0", count, list), QM_Success);
    const std::vector<Hotspot> expected = {
        {"HomeNet", 1, 100, 11, 5180000},
        {"Lab6", 0, 60, 13, 6425000},
        {"Cafe", 0, 50, 1, 2447000},
        {"Corp", 0, 2, 8, 0},
    };
    EXPECT_EQ(Read(count, list), expected);
    QMCOM_Free(list);

    // Not joined anywhere: no network is marked.
    ASSERT_EQ(wifi->Sync_GetHotspotList("wlan1", count, list), QM_Success);
    EXPECT_EQ(Read(count, list), (std::vector<Hotspot>{{"Cafe", 0, 100, 1, 2447000}}));
    QMCOM_Free(list);
    EXPECT_NE(Log().find("SSID: HomeNet , Quality: 100%"), std::string::npos);
}

TEST_F(WifiInterfaceTest, HotspotListFailures)
{
    struct Row {
        const char* what;
        std::function<void(FakeClient&)> script;
        const char* name;
        QMCOMError code;
        const char* logLine;  // a fragment of its ERROR line, or null
    };
    const Row rows[] = {
        {"null name", {}, nullptr, QM_NullPointer, nullptr},
        {"empty name", {}, "", QM_EmptyString, nullptr},
        {"name not UTF-8", {}, "wl\xFF", QM_EmptyString, "GetHotspotList_Impl()(): pszDeviceName: wl"},
        {"no such interface", {}, "eth0", QM_EnumWifiInterfaceFailed, "interfaceWithName:](): Device name: eth0"},
        {"switched off", [](FakeClient& c) { c.interfaces[0].powerOn = false; }, "wlan0", QM_WifiPowerOFF,
         "interface.powerOn(): wlan0 power is off"},
        {"state unreadable", [](FakeClient& c) { c.interfaces[0].stateResult = {Status::Failed, "bus hiccup"}; },
         "wlan0", QM_QueryWifiInterfaceError, "Device name: wlan0, bus hiccup"},
        {"service gone", [](FakeClient& c) { c.interfaces[0].stateResult = {Status::Unavailable, "no service"}; },
         "wlan0", QM_OpenWifiHandleFailed, nullptr},
        {"nothing found", [](FakeClient& c) { c.interfaces[0].networks.clear(); }, "wlan0", QM_GetWifiHotspotFailed,
         "scanForNetworksWithSSID:NSError:(): no network found"},
        {"scan refused", [](FakeClient& c) { c.interfaces[0].scanResult = {Status::Failed, "scan refused"}; }, "wlan0",
         QM_GetWifiHotspotFailed, "scanForNetworksWithSSID:NSError:(): scan refused"},
    };
    for (const Row& r : rows) {
        auto scripted = Script();
        if (r.script) r.script(*scripted);
        IOWifiImpl handle(logger, scripted);
        ASSERT_EQ(handle.Init(), QM_Success);
        uint32_t count = 7;
        _WIFI_Hotspot_st* list = reinterpret_cast<_WIFI_Hotspot_st*>(&count);
        EXPECT_EQ(handle.Sync_GetHotspotList(r.name, count, list), r.code) << r.what;
        EXPECT_EQ(count, 7u) << r.what;
        if (r.logLine) {
            EXPECT_NE(Log().find(r.logLine), std::string::npos) << r.what << "\n" << Log();
        }
    }
    // Only hidden networks: a list with nothing in it.
    client->interfaces[0].networks = {FakeClient::network("", -40)};
    uint32_t count = 7;
    _WIFI_Hotspot_st* list = nullptr;
    EXPECT_EQ(wifi->Sync_GetHotspotList("wlan0", count, list), QM_Success);
    EXPECT_EQ(count, 0u);
    QMCOM_Free(list);
}

TEST_F(WifiInterfaceTest, InitAndStateChecks)
{
    EXPECT_EQ(wifi->Init(), QM_AlreadyInitialized);
    EXPECT_EQ(wifi->Deinit(), QM_Success);
    EXPECT_EQ(wifi->Deinit(), QM_NotInitialized);
    uint32_t count = 0;
    _WNIC_Device_st* devices = nullptr;
    _WIFI_Hotspot_st* list = nullptr;
    EXPECT_EQ(wifi->GetDeviceList(count, devices), QM_NotInitialized);
    EXPECT_EQ(wifi->Sync_GetHotspotList("wlan0", count, list), QM_NotInitialized);
    EXPECT_EQ(wifi->Async_GetHotspotList("wlan0", [](QMCOMError, uint32_t, const _WIFI_Hotspot_st*, void*) {}, nullptr),
              QM_NotInitialized);
    // Arguments are tested before the state.
    EXPECT_EQ(wifi->Sync_GetHotspotList("", count, list), QM_EmptyString);
    EXPECT_EQ(wifi->Async_GetHotspotList("wlan0", nullptr, nullptr), QM_NullCallbackPointer);
    EXPECT_EQ(wifi->Async_GetHotspotList(nullptr, nullptr, nullptr), QM_NullPointer);
    // Init may follow Deinit.
    EXPECT_EQ(wifi->Init(), QM_Success);
    EXPECT_EQ(wifi->GetDeviceList(count, devices), QM_Success);
    QMCOM_Free(devices);
}

// Callbacks of asynchronous scans, collected in the order they came.
struct Answers {
    struct One {
        QMCOMError error;
        std::vector<Hotspot> list;
        void* userdata;
        std::thread::id thread;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<One> got;

    static void Callback(QMCOMError error, uint32_t count, const _WIFI_Hotspot_st* list, void* user)
    {
        auto* self = *static_cast<Answers**>(user);
        std::lock_guard<std::mutex> g(self->m);
        if (error != QM_Success) {
            EXPECT_TRUE(count == 0 && list == nullptr);
        }
        self->got.push_back({error, Read(count, list), user, std::this_thread::get_id()});
        self->cv.notify_all();
    }
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 10s, [&] { return got.size() >= n; });
    }
};

TEST_F(WifiInterfaceTest, AsyncScansAnswerInQueueOrderOffTheCallersThread)
{
    Answers answers;
    Answers* tags[3] = {&answers, &answers, &answers};
    client->holdScans();
    ASSERT_EQ(wifi->Async_GetHotspotList("wlan1", &Answers::Callback, &tags[0]), QM_Success);
    ASSERT_EQ(wifi->Async_GetHotspotList("wlan0", &Answers::Callback, &tags[1]), QM_Success);
    ASSERT_EQ(wifi->Async_GetHotspotList("eth0", &Answers::Callback, &tags[2]), QM_Success);
    ASSERT_TRUE(client->waitForScans(1, 10s));
    EXPECT_EQ(client->scansStarted(), 1);  // one at a time
    client->release();
    ASSERT_TRUE(answers.WaitFor(3));

    ASSERT_EQ(answers.got.size(), 3u);
    EXPECT_EQ(answers.got[0].userdata, &tags[0]);
    EXPECT_EQ(answers.got[0].error, QM_Success);
    EXPECT_EQ(answers.got[0].list, (std::vector<Hotspot>{{"Cafe", 0, 100, 1, 2447000}}));
    EXPECT_EQ(answers.got[1].userdata, &tags[1]);
    EXPECT_EQ(answers.got[1].list.size(), 4u);
    EXPECT_EQ(answers.got[2].userdata, &tags[2]);
    EXPECT_EQ(answers.got[2].error, QM_EnumWifiInterfaceFailed);
    for (const auto& a : answers.got) EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(WifiInterfaceTest, DeinitCancelsTheScanUnderWayAndWhatIsQueued)
{
    Answers answers;
    Answers* tag = &answers;
    client->holdScans();
    ASSERT_EQ(wifi->Async_GetHotspotList("wlan0", &Answers::Callback, &tag), QM_Success);
    ASSERT_EQ(wifi->Async_GetHotspotList("wlan1", &Answers::Callback, &tag), QM_Success);
    ASSERT_TRUE(client->waitForScans(1, 10s));
    EXPECT_EQ(wifi->Deinit(), QM_Success);  // returns once both are answered
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(answers.got[0].error, QM_OperationCanceled);
    EXPECT_EQ(answers.got[1].error, QM_OperationCanceled);
    EXPECT_EQ(client->scansStarted(), 1);
    EXPECT_EQ(wifi->Async_GetHotspotList("wlan0", &Answers::Callback, &tag), QM_NotInitialized);
}

TEST_F(WifiInterfaceTest, DestroyingAnInitialisedHandleStopsIt)
{
    Answers answers;
    Answers* tag = &answers;
    client->holdScans();
    ASSERT_EQ(wifi->Async_GetHotspotList("wlan0", &Answers::Callback, &tag), QM_Success);
    ASSERT_TRUE(client->waitForScans(1, 10s));
    wifi.reset();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].error, QM_OperationCanceled);
}

}  // namespace
