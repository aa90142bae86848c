// The robot's failures end the application it drives with status 1 and a
// log line naming the step and the reason, also when the application would
// have ended with status 0: an unknown route, a route past its time limit,
// and an application that ends in the middle of its route.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/process.h"
#include "testenv/child_process.h"
#include "testenv/temp_dir.h"

namespace {

using kelmar::testenv::readFile;
using kelmar::testenv::TempDir;

// The robot's environment for a program of the build tree: offscreen, its
// log in `out`, and a CUPS server that does not exist, so the applications
// never reach the machine's.
std::vector<std::string> robotEnvironment(const TempDir &dir, const std::string &route, const std::string &out)
{
    return {"QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=" KELMAR_ROBOT_PLUGIN_PATH,
        "QT_QPA_GENERIC_PLUGINS=kelmar-robot:" + route, "KELMAR_ROBOT_DIR=" + out, "HOME=" + dir.path(),
        "XDG_STATE_HOME=" + dir / "state", "XDG_CONFIG_HOME=" + dir / "config", "XDG_RUNTIME_DIR=" + dir.path(),
        "CUPS_SERVER=" + dir / "no-cupsd.sock", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir / "no-bus",
        // In the sanitizer build: fontconfig's caches live as long as the process.
        "LSAN_OPTIONS=suppressions=" KELMAR_LSAN_SUPPRESSIONS};
}

struct Case
{
    const char *what;
    const char *route;
    const char *seconds; // KELMAR_ROBOT_SECONDS
    const char *line; // in the robot's log
    const char *shot; // a screenshot the failure saved, or null
};

TEST(Robot, FailureEndsTheApplicationWithStatusOneAndSaysWhy)
{
    const Case cases[] = {
        {"unknown route", "no-such-route", "60", "FAILED at step 1 (the end): no route named \"no-such-route\"",
            nullptr},
        // Without a CUPS server the list never shows a queue.
        {"route past its limit", "uninstaller-remove", "2",
            "FAILED at step 1 (list page: the series' queues): the route took longer than 2 s", "01-failed.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("robot");
        const std::string out = dir / "robot";
        platform::system::RunOptions options;
        options.limit = std::chrono::seconds(60);
        for (const auto &assignment : robotEnvironment(dir, c.route, out)) {
            const auto eq = assignment.find('=');
            options.setEnv[assignment.substr(0, eq)] = assignment.substr(eq + 1);
        }
        options.setEnv["KELMAR_ROBOT_SECONDS"] = c.seconds;
        const auto run = platform::system::runProgram({KELMAR_UNINSTALLER}, options);
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(readFile(out + "/robot.log").find(c.line), std::string::npos) << readFile(out + "/robot.log");
        if (c.shot) {
            EXPECT_TRUE(std::filesystem::exists(out + "/" + c.shot));
        }
    }
}

// The status monitor ends its event loop on SIGTERM (status 0 of its own);
// under a route that has not ended, that is a failure.
TEST(Robot, ApplicationEndingMidRouteIsAFailure)
{
    TempDir dir("robot");
    const std::string out = dir / "robot";
    std::vector<std::string> argv {"/usr/bin/env"};
    for (const auto &assignment : robotEnvironment(dir, "installer-usb", out))
        argv.push_back(assignment);
    argv.push_back(KELMAR_LOOKOUT);
    kelmar::testenv::ChildProcess lookout(argv);
    // The robot's first line comes from the running event loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readFile(out + "/robot.log").find("route installer-usb:") == std::string::npos && lookout.running()
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(lookout.running()) << readFile(out + "/robot.log");
    ASSERT_EQ(::kill(lookout.pid(), SIGTERM), 0);
    const int status = lookout.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readFile(out + "/robot.log").find("FAILED at step 1 (welcome page: agreement ticked): the application ended"),
        std::string::npos)
        << readFile(out + "/robot.log");
}

} // namespace
