// The application's state: the machine's overview, versions, language, signal
// quality, free space, the leave-taking, and the machine's Wi-Fi.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "appkit/Bundle.h"
#include "installer/Manager/QMApp.h"
#include "platform/system/testing/fake_system.h"
#include "platform/wlan/testing/fake_client.h"

namespace installer {
namespace {

using platform::wlan::SavedPassword;
using platform::wlan::testing::FakeClient;

TEST(InstallerState, MachineOverviewFromProfileLines)
{
    using Info = std::map<std::string, std::string>;
    struct Case
    {
        const char *name;
        std::string profile;
        Info info;
    };
    const Case cases[] = {
        {"section heads and pairs",
            "Hardware:\n\n    Hardware Overview:\n\n      Model Name: ThinkPad\n      Memory: 16 GB\n", {{"Model Name", "ThinkPad"}, {"Memory", "16 GB"}}},
        {"a time has several colons", "      Time since boot: 2:13:07\n      Boot Volume: root\n", {{"Boot Volume", "root"}}},
        {"an earlier line wins", "      Key: first\n      Key: second\n", {{"Key", "first"}}},
        {"blanks around the value", "  System Version:   Debian 12  \r\n", {{"System Version", "Debian 12"}}},
        {"nothing readable", "", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMApp::deviceInfoFromProfile(c.profile), c.info) << c.name;

    auto system = std::make_shared<platform::system::testing::FakeSystem>();
    system->setProfile("Software:\n      System Version: Debian GNU/Linux 12 (bookworm)\n");
    QMApp::shared().setSystem(system);
    EXPECT_EQ(QMApp::shared().systemVersion(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(QMApp::shared().deviceInfo().at("System Version"), "Debian GNU/Linux 12 (bookworm)");
    // Computed once: the profile is read one time.
    EXPECT_EQ(system->calls(), std::vector<std::string> {"systemProfile"});
    QMApp::shared().setSystem(nullptr);

    // The version line the pages show and the log writes.
    EXPECT_EQ(QMApp::appFullVersion(), "1.0.0 (1)");
}

TEST(InstallerState, LanguageThroughTheSwitch)
{
    test::TempDir resources;
    std::filesystem::create_directories(resources / "zh-Hans.lproj");
    qm::Bundle::main().setResourcePath(resources.path());
    EXPECT_EQ(QMApp::shared().appLanguage(), "zh-Hans");
    EXPECT_EQ(qm::Bundle::main().language(), "zh-Hans");
    QMApp::shared().setAppLanguage("");
    EXPECT_EQ(QMApp::shared().appLanguage(), "zh-Hans");
    QMApp::shared().setAppLanguage("fr"); // no such folder: refused
    EXPECT_EQ(QMApp::shared().appLanguage(), "zh-Hans"); // asked again, accepted again
    qm::Bundle::main().setResourcePath("");
}

TEST(InstallerState, QualityFreeSpaceAndLeaveTaking)
{
    struct Quality
    {
        int64_t rssi, quality;
    };
    for (auto q : {Quality {-100, 0}, Quality {-99, 2}, Quality {-52, 96}, Quality {-51, 98}, Quality {-50, 100},
             Quality {0, 100}, Quality {-1000, 0}})
        EXPECT_EQ(QMApp::_qualityStringWithRSSI(q.rssi), q.quality) << q.rssi;

    std::vector<std::string> tips;
    QMApp::shared().setTipPresenter([&tips](const std::string &text, const std::string &button) {
        tips.push_back(text + "|" + button);
    });
    struct Space
    {
        std::optional<uint64_t> bytes;
        bool enough;
    };
    for (auto s : {Space {200000001, true}, Space {200000000, false}, Space {5, false}, Space {std::nullopt, false}}) {
        tips.clear();
        EXPECT_EQ(QMApp::enoughFreeSpace(s.bytes), s.enough);
        EXPECT_EQ(tips.size(), s.enough ? 0u : 1u);
    }
    EXPECT_EQ(tips.at(0), "盘容量不够，请确保该硬盘至少有200M的剩余空间。|确定");
    QMApp::shared().setTipPresenter({});

    int ended = 0;
    QMApp::shared().setTerminator([&ended] { ++ended; });
    QMApp::qm_exitApp();
    EXPECT_EQ(ended, 1);
    QMApp::shared().setTerminator({});

    EXPECT_EQ(QMApp::shared().status_quit(), kQuitAtOnce);
    QMApp::shared().setStatus_quit(kQuitAsk);
    EXPECT_EQ(QMApp::shared().status_quit(), kQuitAsk);
    QMApp::shared().setStatus_quit(kQuitAtOnce);
}

TEST(InstallerState, TheMachinesWiFi)
{
    auto &app = QMApp::shared();
    struct Case
    {
        const char *name;
        std::vector<FakeClient::Interface> interfaces;
        bool powerOn, connected;
        std::string ssid;
    };
    const Case cases[] = {
        {"off", {{"wlan0", false, std::nullopt}}, false, false, ""},
        {"on, not joined", {{"wlan0", true, std::nullopt}}, true, false, ""},
        {"joined", {{"wlan0", true, "Office"}}, true, true, "Office"},
        // No interface: the fields keep what the case before left.
        {"no interface", {}, true, true, "Office"},
    };
    for (const auto &c : cases) {
        auto client = std::make_shared<FakeClient>();
        client->interfaces = c.interfaces;
        app.setWlan(client);
        app.qm_checkPCNetState();
        EXPECT_EQ(app.powerOnWifi(), c.powerOn) << c.name;
        EXPECT_EQ(app.isMacWiFiConnected(), c.connected) << c.name;
        EXPECT_EQ(app.selectedSSID(), c.ssid) << c.name;
    }

    auto client = std::make_shared<FakeClient>();
    client->interfaces = {{"wlan0", true, "Office"}};
    client->passwords["Office"] = {SavedPassword::Status::Found, platform::Secret("s3cret pass"), ""};
    client->passwords["Guest"] = {SavedPassword::Status::Denied, {}, "not allowed"};
    app.setWlan(client);
    struct Password
    {
        std::string ssid, password;
    };
    for (const auto &p : {Password {"Office", "s3cret pass"}, Password {"Guest", ""}, Password {"Unknown", ""},
             Password {"", ""}}) {
        app.setSelectedSSID(p.ssid);
        EXPECT_EQ(app.checkPassword().reveal(), p.password) << p.ssid;
        EXPECT_EQ(app.selectedPassword().reveal(), p.password) << p.ssid;
    }
    app.setWlan(nullptr);
    app.setSelectedSSID("");
}

} // namespace
} // namespace installer
