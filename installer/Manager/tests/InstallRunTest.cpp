// An installation run: the project walk with the configuration merge, the
// install script with administrator rights (the queues asked for riding
// along), and the agent reload.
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
        std::vector<queues::QueueResult> queues;
    };
    static Outcome runScript(const std::vector<queues::QueueRequest> &requests = {})
    {
        Outcome out;
        QMApp::shared().qm_runInstallScript(
            requests, [&out](bool ok, const ScriptError &error, const std::vector<queues::QueueResult> &made) {
                out = {true, ok, error, made};
            });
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

// One privileged run: the script itself (no shell in between), then the
// resource folder, the working copy, every project and the queues asked
// for, each a whole word; the queues' result lines come back in order.
TEST_F(InstallRun, InstallScriptGetsWholeArgumentsWithAdministratorRights)
{
    // The script writes each argument on a line of its own and reports the
    // first queue made, the second not.
    test::writeFile(resources_ + "/install.sh",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$1/args.txt\"\n"
        "printf 'install.sh: udev: not running here\\nqueue-made\\tDesk\\nqueue-not-made\\tHall_2\\tlpadmin: "
        "Forbidden\\n'\nexit 3\n",
        0755);
    const std::string cfg = QMApp::shared().path_cfg();
    test::writeFile(cfg, "{}", 0600);
    const std::vector<queues::QueueRequest> requests {
        {"Desk", "Desk 'one'", "usb://Kelmar/kvt3190?serial=S1", "/p/kvt3190.ppd", ""},
        {"Hall_2", "Hall $(x)", "socket://192.0.2.1", "/p/kvt2800.ppd", "6B3E"},
        {"Gone", "Gone", "socket://192.0.2.2", "/p/kvt2800.ppd", ""},
    };

    Outcome out = runScript(requests);
    ASSERT_TRUE(out.called);
    // Some queue not made: the driver is in place all the same.
    EXPECT_TRUE(out.ok) << out.error.message;
    EXPECT_TRUE(out.error.empty());
    std::vector<std::string> argv {resources_ + "/install.sh", resources_, cfg, resources_ + "/Projects/a-series",
        resources_ + "/Projects/b-series"};
    const auto queueArguments = queues::toArguments(requests);
    argv.insert(argv.end(), queueArguments.begin(), queueArguments.end());
    ASSERT_EQ(privilege_->calls().size(), 1u);
    EXPECT_EQ(privilege_->calls()[0], argv);
    std::string lines;
    for (std::size_t i = 1; i < argv.size(); ++i)
        lines += argv[i] + "\n";
    EXPECT_EQ(test::readFile(resources_ + "/args.txt"), lines);
    // Each queue's result, in the order asked; one the run did not report says so.
    ASSERT_EQ(out.queues.size(), 3u);
    EXPECT_EQ(out.queues[0], (queues::QueueResult {"Desk", true, ""}));
    EXPECT_EQ(out.queues[1], (queues::QueueResult {"Hall_2", false, "lpadmin: Forbidden"}));
    EXPECT_FALSE(out.queues[2].made);
    EXPECT_EQ(out.queues[2].error, "the install run did not report the queue");
}

TEST_F(InstallRun, InstallScriptFailures)
{
    const std::string cfg = QMApp::shared().path_cfg();
    const std::string script = resources_ + "/install.sh";
    using platform::privilege::kNoAuthenticationAgent;
    using platform::privilege::kNotAuthorised;
    using platform::privilege::kUserCancelled;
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
        {"the user cancels the prompt", AdminResult {false, kUserCancelled, "cancelled", ""}, "exit 0\n", 0755, 0600,
            true, kUserCancelled},
        {"no authentication agent", AdminResult {false, kNoAuthenticationAgent, "No authentication agent found.", ""},
            "exit 0\n", 0755, 0600, true, kNoAuthenticationAgent},
        {"not authorised", AdminResult {false, kNotAuthorised, "Not authorized", ""}, "exit 0\n", 0755, 0600, true,
            kNotAuthorised},
        {"the script fails", std::nullopt, "echo broken >&2; exit 1\n", 0755, 0600, true, 1},
        {"a script others may change is not run", std::nullopt, "exit 0\n", 0777, 0600, false, -1},
        {"a configuration others may change is not handed on", std::nullopt, "exit 0\n", 0755, 0666, false, -1},
    };
    const std::vector<queues::QueueRequest> requests {{"Desk", "Desk", "usb://K/P?serial=1", "/p/a.ppd", ""}};
    for (const auto &c : cases) {
        privilege_ = std::make_shared<FakePrivilege>();
        privilege_->setAnswer(c.answer);
        QMApp::shared().setPrivilege(privilege_);
        test::writeFile(script, "#!/bin/sh\n" + c.scriptText, c.scriptMode);
        test::writeFile(cfg, "{}", c.cfgMode);

        Outcome out = runScript(requests);
        ASSERT_TRUE(out.called) << c.name;
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(out.error.errorNumber, c.errorNumber) << c.name;
        EXPECT_FALSE(out.error.message.empty()) << c.name;
        EXPECT_EQ(privilege_->calls().size(), c.reachesPrivilege ? 1u : 0u) << c.name;
        // The queue was not made, and says why.
        ASSERT_EQ(out.queues.size(), 1u) << c.name;
        EXPECT_FALSE(out.queues[0].made) << c.name;
        EXPECT_NE(out.queues[0].error.find("the driver was not installed"), std::string::npos) << c.name;
    }

    // Without projects the completion still comes, with a failure.
    QMApp::shared().setPath_resources(dir_ / "nothing");
    Outcome out = runScript();
    EXPECT_TRUE(out.called);
    EXPECT_FALSE(out.ok);
}

// A prompt the user never answers ends when the window closes: the run
// comes back cancelled, and no run is pending any more.
TEST_F(InstallRun, EndingTheRunEndsItsPrompt)
{
    // The script waits as a prompt nobody answers does.
    const std::string waiting = dir_ / "waiting";
    test::writeFile(resources_ + "/install.sh", "#!/bin/sh\n: > '" + waiting + "'\nexec sleep 60\n", 0755);
    test::writeFile(QMApp::shared().path_cfg(), "{}", 0600);
    EXPECT_FALSE(QMApp::shared().privilegedRunPending());
    std::future<Outcome> run = std::async(std::launch::async, [] { return runScript(); });
    for (int i = 0; i < 2000 && !fs::exists(waiting); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(waiting));
    EXPECT_TRUE(QMApp::shared().privilegedRunPending());
    QMApp::shared().endPrivilegedRun();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Outcome out = run.get();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error.errorNumber, platform::privilege::kUserCancelled);
    EXPECT_FALSE(QMApp::shared().privilegedRunPending());
}

// The agents the script installed are reloaded, off the UI thread; the
// completion comes on the main thread. Nothing of CUPS is touched.
TEST_F(InstallRun, ReloadReloadsInstalledAgents)
{
    test::TempDir root;
    ::setenv("KELMAR_ROOT", root.path().c_str(), 1);
    QMApp::shared().qm_handleResourceFiles();
    // The script installed only one of the recorded agents.
    test::writeFile(root / "etc/systemd/user/kelmar-b.service", "[Unit]\n");
    const auto mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> doneThread;
    QMApp::shared().reloadPlists([&] {
        doneThread = std::this_thread::get_id();
        platform::dispatch::quitMainLoop();
    });
    platform::dispatch::runMainLoop();
    EXPECT_EQ(system_->calls(),
        std::vector<std::string> {"reloadAgent " + root.path() + "/etc/systemd/user/kelmar-b.service"});
    EXPECT_EQ(doneThread, mainThread);
    EXPECT_TRUE(privilege_->calls().empty());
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
