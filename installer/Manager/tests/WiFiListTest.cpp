// The Wi-Fi list of the pages and the location authorisation.
#include <gtest/gtest.h>

#include <future>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/tests/FakeQMCLibrary.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMWiFi.h"
#include "platform/dispatch/dispatch.h"

namespace installer {
namespace {

using platform::location::Authorization;

std::shared_ptr<qmc::QMC_WLAN> network(const std::string &ssid, uint64_t security, uint64_t quality)
{
    auto n = std::make_shared<qmc::QMC_WLAN>();
    n->setSSID(ssid);
    n->setSecurity(security);
    n->setQuality(quality);
    return n;
}

TEST(InstallerWiFiList, MachinesNetworkFirstWithItsPassword)
{
    struct Entry
    {
        std::string ssid;
        int64_t rssi;
        std::string password;
    };
    struct Case
    {
        const char *name;
        std::string joined;
        std::vector<Entry> expected;
    };
    // The machine's network is seen on two bands (quality 70 and 40).
    const std::vector<std::shared_ptr<qmc::QMC_WLAN>> seen {
        network("Cafe", 1, 90), network("Office", 7, 70), network("Lab", 11, 60), network("Office", 7, 40)};
    const Case cases[] = {
        {"both entries first, the later one first",
            "Office",
            {{"Office", 40, "pw"}, {"Office", 70, "pw"}, {"Cafe", 90, ""}, {"Lab", 60, ""}}},
        {"not joined: the framework's order", "", {{"Cafe", 90, ""}, {"Office", 70, ""}, {"Lab", 60, ""}, {"Office", 40, ""}}},
        {"joined to a network not seen", "Home", {{"Cafe", 90, ""}, {"Office", 70, ""}, {"Lab", 60, ""}, {"Office", 40, ""}}},
    };
    for (const auto &c : cases) {
        QMApp::shared().setSelectedSSID(c.joined);
        QMApp::shared().setSelectedPassword(platform::Secret("pw"));
        QMWiFiListViewModel model;
        bool done = false;
        model.reloadDataSource(seen, [&done] { done = true; });
        platform::dispatch::drainMainQueue();
        EXPECT_TRUE(done) << c.name;
        const auto list = model.list_WIFI();
        ASSERT_EQ(list.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].ssid, c.expected[i].ssid) << c.name << " " << i;
            EXPECT_EQ(list[i].rssi, c.expected[i].rssi) << c.name << " " << i;
            EXPECT_EQ(list[i].password.reveal(), c.expected[i].password) << c.name << " " << i;
        }
    }
    QMApp::shared().setSelectedSSID("");
    QMApp::shared().setSelectedPassword({});

    QMWiFi wifi;
    wifi.authMode = 13;
    EXPECT_EQ(wifi.authModeLabel(), "OWE");
    wifi.authMode = 9;
    EXPECT_EQ(wifi.authModeLabel(), "WPA2/WPA3-Personal");
    wifi.authMode = 14;
    EXPECT_EQ(wifi.authModeLabel(), std::nullopt);
}

// The page drops its list while the framework still looks for networks: the
// late answer finds the list gone and is dropped (nothing of the model is used).
TEST(InstallerWiFiList, AnswerAfterTheListWasDropped)
{
    struct Held : qmc::test::FakeQMCLibrary
    {
        std::shared_future<void> go;
        uint32_t wifiGetDeviceList(std::vector<_WNIC_Device_st> &devices) override
        {
            go.wait();
            return FakeQMCLibrary::wifiGetDeviceList(devices);
        }
    };
    std::promise<void> release;
    auto library = std::make_shared<Held>();
    library->go = release.get_future().share();
    qmc::QMCCommon::shared().setLibrary(library);

    auto model = std::make_unique<QMWiFiListViewModel>();
    bool completed = false;
    // The completion's last copy goes when the answer was handled; then the loop ends.
    std::shared_ptr<void> handled(nullptr, [](void *) { platform::dispatch::quitMainLoop(); });
    model->fetchWIFIList([&completed, handled] { completed = true; });
    handled.reset();
    model.reset();
    release.set_value();
    platform::dispatch::runMainLoop();
    EXPECT_FALSE(completed);
    qmc::QMCCommon::shared().setLibrary(nullptr);
}

TEST(InstallerWiFiList, LocationAuthorisation)
{
    struct Case
    {
        Authorization initial;
        std::vector<Authorization> reported;
    };
    const Case cases[] = {
        {Authorization::Authorized, {Authorization::Authorized}},
        // Asked for, granted: reported after creation and after the change.
        {Authorization::NotDetermined, {Authorization::Authorized, Authorization::Authorized}},
        {Authorization::Denied, {Authorization::Denied}},
    };
    for (const auto &c : cases) {
        QMLocationPermissionChecker checker(c.initial);
        std::vector<Authorization> reported;
        checker.checkLocationPermission([&reported](Authorization a) { reported.push_back(a); });
        platform::dispatch::drainMainQueue();
        EXPECT_EQ(reported, c.reported) << static_cast<int>(c.initial);
    }
}

} // namespace
} // namespace installer
