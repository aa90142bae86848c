// An installation run: the project walk with the configuration merge, the
// install script with administrator rights, and the agent reload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "TestFiles.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMScript.h"
#include "platform/dispatch/dispatch.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/testing/fake_system.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::privilege::AdminResult;
using platform::privilege::testing::FakePrivilege;
using platform::system::testing::FakeSystem;

class InstallRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::privateTmpDir();
        fs::remove(QMApp::shared().path_cfg());
        // A resource folder whose name a shell would split and unquote.
        resources_ = dir_ / "Res 'q\" $(x)";
        const std::string a = resources_ + "/Projects/a-series", b = resources_ + "/Projects/b-series";
        test::writeFile(a + "/" + test::kProjectCfg, test::productCfg("kvt3190", "9346", 1));
        test::writeFile(a + "/usr/lib/systemd/user/kelmar-lookout.service", "[Unit]\n");
        test::writeFile(a + "/usr/lib/systemd/user/kelmar-lookout.timer", "[Unit]\n");
        // Bundles are taken whole: nothing inside them is recorded or merged.
        test::writeFile(a + "/Applications/Lookout.app/Contents/inner.service", "[Unit]\n");
        test::writeFile(a + "/Applications/Lookout.app/Contents/product.cfg", test::productCfg("inner", "0", 1));
        test::writeFile(a + "/Drivers/Kelmar.ds/product.cfg", test::productCfg("driver", "0", 1));
        test::writeFile(a + "/PPDs/extra.service", "[Unit]\n");
        test::writeFile(a + "/PPDs/product.cfg", test::productCfg("ppds", "0", 1));
        test::writeFile(b + "/" + test::kProjectCfg, test::productCfg("kvt2800", "9347", 0));
        test::writeFile(b + "/etc/systemd/user/kelmar-b.service", "[Unit]\n");
        QMApp::shared().setPath_resources(resources_);
        QMApp::shared().setSystem(system_);
        QMApp::shared().setPrivilege(privilege_);
    }
    void TearDown() override
    {
        QMApp::shared().setPath_resources("");
        QMApp::shared().setSystem(nullptr);
        QMApp::shared().setPrivilege(nullptr);
        ::unsetenv("KELMAR_ROOT");
    }

    struct Outcome
    {
        bool called = false, ok = false;
        ScriptError error;
    };
    static Outcome runScript()
    {
        Outcome out;
        QMApp::shared().qm_runInstallScript([&out](bool ok, const ScriptError &error) { out = {true, ok, error}; });
        return out;
    }

    test::TempDir dir_;
    std::string resources_;
    std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
    std::shared_ptr<FakePrivilege> privilege_ = std::make_shared<FakePrivilege>();
};

TEST_F(InstallRun, ProjectWalkRecordsAgentsAndMergesConfigurations)
{
    QMApp::shared().qm_handleResourceFiles();
    EXPECT_EQ(QMApp::shared().plists(),
        (std::vector<std::string> {"/usr/lib/systemd/user/kelmar-lookout.service",
            "/usr/lib/systemd/user/kelmar-lookout.timer", "/etc/systemd/user/kelmar-b.service"}));

    const auto merged = nlohmann::json::parse(test::readFile(QMApp::shared().path_cfg()));
    std::vector<std::string> devices;
    for (const auto &entry : merged["printer_info"])
        devices.push_back(entry["device_name"]);
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<std::string> {"kvt2800", "kvt3190"}));

    // A second walk records each agent once.
    QMApp::shared().qm_handleResourceFiles();
    EXPECT_EQ(QMApp::shared().plists().size(), 3u);

    // No projects: nothing recorded.
    QMApp::shared().setPath_resources(dir_ / "nothing");
    QMApp::shared().qm_handleResourceFiles();
    EXPECT_TRUE(QMApp::shared().plists().empty());
}

TEST_F(InstallRun, InstallScriptGetsWholeArgumentsWithAdministratorRights)
{
    // The script writes each argument on a line of its own.
    test::writeFile(
        resources_ + "/install.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$1/args.txt\"\n", 0755);
    const std::string cfg = QMApp::shared().path_cfg();
    test::writeFile(cfg, "{}", 0600);

    Outcome out = runScript();
    ASSERT_TRUE(out.called);
    EXPECT_TRUE(out.ok) << out.error.message;
    EXPECT_TRUE(out.error.empty());
    ASSERT_EQ(privilege_->calls().size(), 1u);
    EXPECT_EQ(privilege_->calls()[0],
        (std::vector<std::string> {"/bin/sh", resources_ + "/install.sh", resources_, cfg,
            resources_ + "/Projects/a-series", resources_ + "/Projects/b-series"}));
    EXPECT_EQ(test::readFile(resources_ + "/args.txt"),
        resources_ + "\n" + cfg + "\n" + resources_ + "/Projects/a-series\n" + resources_ + "/Projects/b-series\n");
}

TEST_F(InstallRun, InstallScriptFailures)
{
    const std::string cfg = QMApp::shared().path_cfg();
    const std::string script = resources_ + "/install.sh";
    struct Case
    {
        const char *name;
        std::optional<AdminResult> answer; // none: the script runs
        std::string scriptText;
        mode_t scriptMode, cfgMode;
        bool reachesPrivilege;
        int errorNumber;
    };
    const Case cases[] = {
        {"the user cancels the prompt", AdminResult {false, platform::privilege::kUserCancelled, "cancelled", ""},
            "exit 0\n", 0755, 0600, true, platform::privilege::kUserCancelled},
        {"the script fails", std::nullopt, "echo broken >&2; exit 3\n", 0755, 0600, true, 3},
        {"a script others may change is not run", std::nullopt, "exit 0\n", 0777, 0600, false, -1},
        {"a configuration others may change is not handed on", std::nullopt, "exit 0\n", 0755, 0666, false, -1},
    };
    for (const auto &c : cases) {
        privilege_ = std::make_shared<FakePrivilege>();
        privilege_->setAnswer(c.answer);
        QMApp::shared().setPrivilege(privilege_);
        test::writeFile(script, c.scriptText, c.scriptMode);
        test::writeFile(cfg, "{}", c.cfgMode);

        Outcome out = runScript();
        ASSERT_TRUE(out.called) << c.name;
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(out.error.errorNumber, c.errorNumber) << c.name;
        EXPECT_FALSE(out.error.message.empty()) << c.name;
        EXPECT_EQ(privilege_->calls().size(), c.reachesPrivilege ? 1u : 0u) << c.name;
    }

    // Without projects the completion still comes, with a failure.
    QMApp::shared().setPath_resources(dir_ / "nothing");
    Outcome out = runScript();
    EXPECT_TRUE(out.called);
    EXPECT_FALSE(out.ok);
}

// The agents the script installed are reloaded, then CUPS (which the script
// had reload) is asked whether it answers; nothing is restarted here.
TEST_F(InstallRun, ReloadReloadsInstalledAgentsThenWaitsForCUPS)
{
    test::TempDir root;
    ::setenv("KELMAR_ROOT", root.path().c_str(), 1);
    QMApp::shared().qm_handleResourceFiles();
    // The script installed only one of the recorded agents.
    test::writeFile(root / "etc/systemd/user/kelmar-b.service", "[Unit]\n");
    std::optional<std::vector<std::string>> callsWhenAsked;
    QMApp::shared().setCupsReady([this, &callsWhenAsked] {
        callsWhenAsked = system_->calls();
        return true;
    });

    QMApp::shared().reloadPlists([] { platform::dispatch::quitMainLoop(); });
    platform::dispatch::runMainLoop();
    QMApp::shared().setCupsReady(nullptr);
    const std::vector<std::string> expected {"reloadAgent " + root.path() + "/etc/systemd/user/kelmar-b.service"};
    EXPECT_EQ(system_->calls(), expected);
    EXPECT_EQ(callsWhenAsked, expected);
    EXPECT_TRUE(privilege_->calls().empty());
}

// The reload and the wait for CUPS never hold the main queue: a main-queue
// task is served while CUPS is still being waited for, and the completion
// comes on the main thread afterwards.
TEST_F(InstallRun, ReloadLeavesTheMainQueueFree)
{
    test::TempDir root;
    ::setenv("KELMAR_ROOT", root.path().c_str(), 1);
    QMApp::shared().qm_handleResourceFiles();
    std::promise<void> served;
    std::future<void> servedFuture = served.get_future();
    std::atomic<bool> servedDuringWait {false};
    QMApp::shared().setCupsReady([&] {
        platform::dispatch::mainQueue().async([&served] { served.set_value(); });
        servedDuringWait = servedFuture.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return true;
    });
    const auto mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> doneThread;
    QMApp::shared().reloadPlists([&] {
        doneThread = std::this_thread::get_id();
        platform::dispatch::quitMainLoop();
    });
    platform::dispatch::runMainLoop();
    QMApp::shared().setCupsReady(nullptr);
    EXPECT_TRUE(servedDuringWait);
    EXPECT_EQ(doneThread, mainThread);
}

TEST_F(InstallRun, SettingsPagesAndHelpersByIndex)
{
    struct Case
    {
        int64_t index;
        bool paneOpened, appOpened;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, true, true, {"openSettings 0", "openHelper 0"}}, // privacy; printer set-up
        {1, true, true, {"openSettings 1", "openHelper 1"}}, // printers; file manager
        {2, true, false, {"openSettings 0"}}, // privacy; no application
        {3, false, false, {}},
        {-1, false, false, {}},
    };
    for (const auto &c : cases) {
        system_ = std::make_shared<FakeSystem>();
        QMApp::shared().setSystem(system_);
        EXPECT_EQ(QMScript::qm_openSystemPane(c.index), c.paneOpened) << c.index;
        EXPECT_EQ(QMScript::qm_openSystemApp(c.index), c.appOpened) << c.index;
        EXPECT_EQ(system_->calls(), c.calls) << c.index;
    }
}

} // namespace
} // namespace installer
