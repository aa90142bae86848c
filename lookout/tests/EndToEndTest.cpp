// The program end to end: a private cupsd with a queue for the simulated USB
// printer, a job printed to it, lookout (offscreen) noticing the job through
// cupsd, polling the printer and showing its levels; test messages on a
// private session bus, from this user and from another; its subscriptions in
// cupsd when it is ended, killed and started twice in one session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CupsSubscriptions.h"
#include "LookoutFixtures.h"
#include "QueuePPD.h"
#include "SimPrinter.h"
#include "lookout/LookoutMonitor.h"
#include "lookout/TestMessage.h"
#include "platform/notify/notify.h"
#include "platform/notify/testing/private_bus.h"
#include "platform/paths/paths.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/peer.h"
#include "testenv/peer_process.h"
#include "testenv/private_cupsd.h"

#include <cups/ipp.h>

namespace lookout::test {
namespace {

const platform::Secret kKey("k3lm4r-test-key-0123456789abcdef"), kIV("k3lm4r-test-iv-0");

// A test tool's message with one status id of the model KP-3100DN.
std::string testMessage(const std::string &id)
{
    return encryptTestMessage(Json({{"device_name", "KP-3100DN"}, {"k_toner_remain", 60},
                                       {"status_list", Json::array({{{"status_id", id}, {"seq", 1}}})}})
                                  .dump(),
        kKey, kIV);
}

std::string readAll(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for another process's file (or a text in a folder's files) to appear.
bool waitFor(const std::function<bool()> &ready, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

bool folderHolds(const fs::path &folder, const std::string &text)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
        if (readAll(it->path()).find(text) != std::string::npos)
            return true;
    return false;
}

class LookoutProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(cupsd.running(), "cupsd did not start");
        KELMAR_REQUIRE_PEER(bus.running(), bus.why());
        cupsd.useInThisProcess();
        ASSERT_TRUE(usb.running());
        ASSERT_NE(usb.plug("printer", tonerLowPrinter("KP0042")), 0u);

        const fs::path modules = platform::resolveIn(root().string(), "/Library/Printers/Kelmar/Agents/ProductModules");
        const fs::path cfg
            = platform::resolveIn(root().string(), "/Library/Printers/Kelmar/Agents/ProductModules/product.cfg");
        fs::create_directories(modules);
        fs::create_directories(cfg.parent_path());
        fs::copy_file(KELMAR_PRODUCT_CFG, cfg);
        fs::copy_file(KELMAR_MODULE_FILE, modules / fs::path(KELMAR_MODULE_FILE).filename());
        fs::copy(KELMAR_SERIES_RESOURCES, modules / "9346", fs::copy_options::recursive);
        const fs::path osRelease = platform::resolveIn(root().string(), "/etc/os-release");
        fs::create_directories(osRelease.parent_path());
        writeFile(osRelease, "NAME=Other\nPRETTY_NAME=\"Lookout Test OS 1\"\n");
        writeFile(settings(),
            Json({{"LookoutTestMessage", {{"key", kKey.reveal()}, {"iv", kIV.reveal()}}}, {"LookoutBonjour", false},
                     {"LookoutBusAddress", bus.address()}})
                .dump());
        writeFile(dir() / "kp.ppd", queuePPD("KP-3100DN Series"));
        ASSERT_EQ(cupsd
                      .client({"/usr/sbin/lpadmin", "-p", "KP3100", "-E", "-v", uri, "-D", "Office printer", "-P",
                          (dir() / "kp.ppd").string()})
                      .status,
            0);
        fs::create_directories(shots());
    }
    void TearDown() override
    {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The program's log beside the screenshots, to look at.
        std::error_code ec;
        fs::create_directories(KELMAR_ARTIFACTS, ec);
        for (auto it = fs::directory_iterator(logs(), ec); !ec && it != fs::directory_iterator(); ++it)
            fs::copy_file(it->path(), fs::path(KELMAR_ARTIFACTS) / it->path().filename(),
                fs::copy_options::overwrite_existing, ec);
    }
    fs::path dir() const { return dir_.path(); }
    fs::path root() const { return dir() / "root"; }
    fs::path settings() const { return dir() / "settings.json"; }
    fs::path shots() const { return dir() / "shots"; }
    fs::path logs() const { return dir() / "state/kelmar/Lookout/logs"; }

    // Starts the program; its standard output and error go to `out` in the test's folder.
    pid_t startLookout(const std::string &out = "lookout.out")
    {
        std::map<std::string, std::string> env = cupsd.clientEnvironment();
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["KELMAR_ROOT"] = root();
        env["KELMAR_SETTINGS"] = settings();
        env["KELMAR_USB_SIM"] = usb.socketPath();
        env["XDG_STATE_HOME"] = dir() / "state";
        env["XDG_CONFIG_HOME"] = dir() / "config";
        env["KELMAR_LOOKOUT_SHOTS"] = shots();
        env["PATH"] = "/usr/bin:/bin";
        kelmar::testenv::PeerOptions options;
        options.environment.emplace();
        for (const auto &[k, v] : env)
            options.environment->push_back(k + "=" + v);
        options.logFile = dir() / out;
        const pid_t pid = kelmar::testenv::startPeer({KELMAR_LOOKOUT}, options);
        pids_.push_back(pid);
        return pid;
    }
    // Waits for a started program to end; its wait status, -1 when it did not end within the limit.
    int waitForEnd(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        int status = 0;
        if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return -1;
        std::erase(pids_, pid);
        return status;
    }
    // Waits until the program has subscribed to the queue's job events.
    bool subscribed(pid_t pid)
    {
        return waitForCupsSubscriptions(
            [&](const std::vector<CupsSubscription> &all) {
                return std::any_of(
                    all.begin(), all.end(), [&](const CupsSubscription &s) { return madeByMonitor(s, pid); });
            },
            std::chrono::seconds(60));
    }
    // The description of the n-th message on screen.
    Json shot(int n)
    {
        const fs::path path = shots() / ("shown-" + std::to_string(n) + ".json");
        if (!waitFor([&] { return fs::exists(path); }))
            return Json();
        return Json::parse(readAll(path), nullptr, false);
    }

    kelmar::testenv::TempDir dir_ {"lookout-e2e"};
    kelmar::testenv::PrivateCupsd cupsd {[] {
        kelmar::testenv::CupsdOptions o;
        o.standInBackends = {"usb"};
        return o;
    }()};
    platform::notify::testing::PrivateBus bus;
    platform::usb::testing::SimBus usb {{KELMAR_PRINTER_SIM}};
    const std::string uri = "usb://Kelmar/KP-3100DN?serial=KP0042";
    std::vector<pid_t> pids_;
};

TEST_F(LookoutProgram, JobOpensTheStatusWindowAndTestMessages)
{
    startLookout();
    ASSERT_TRUE(waitFor([&] { return folderHolds(logs(), "注册打印通知"); })) << readAll(dir() / "lookout.out");
    // Start-up: the banner, the language, the system of the root the program runs under.
    for (const char *line : {"╔═", "| |__| (_) | (_) ||   <| (_) | |_| | |_", "Local Language: zh-Hans"})
        EXPECT_TRUE(folderHolds(logs(), line)) << line;
    EXPECT_TRUE(waitFor([&] { return folderHolds(logs(), "System Version: Lookout Test OS 1"); }));

    // A job on the queue: cupsd's event wakes the monitor, which polls the printer.
    writeFile(dir() / "job.txt", "a page\f");
    auto lp = cupsd.client({"/usr/bin/lp", "-d", "KP3100", "-o", "raw", (dir() / "job.txt").string()});
    ASSERT_EQ(lp.status, 0) << lp.out;
    Json first = shot(1);
    ASSERT_TRUE(first.is_object()) << readAll(dir() / "lookout.out");
    EXPECT_EQ(first["printerName"], "Office printer");
    EXPECT_EQ(first["title"], "黑色碳粉不足");
    EXPECT_EQ(first["help"], "黑色碳粉即将用完，请准备新的碳粉盒。");
    EXPECT_EQ(first["buyButton"], "Buy supplies");
    EXPECT_EQ(first["rows"], Json::parse(R"([{"name": "黑色", "percent": "15%", "progress": 15}])"));
    EXPECT_TRUE(fs::path(first["animation"].get<std::string>()).filename() == "toner.gif");
    fs::create_directories(KELMAR_ARTIFACTS);
    fs::copy_file(
        shots() / "shown-1.png", fs::path(KELMAR_ARTIFACTS) / "lookout-job.png", fs::copy_options::overwrite_existing);

    // A test message is shown.
    auto center = platform::notify::Center::open(bus.address());
    ASSERT_TRUE(center);
    ASSERT_TRUE(center->post("com.kelmar.monitor", testMessage("0x30100011")));
    Json second = shot(2);
    EXPECT_EQ(second["printerName"], "KP-3100DN（状态监视器测试工具）");
    EXPECT_EQ(second["title"], "盖子打开");
    EXPECT_EQ(second["rows"], Json::parse(R"([{"name": "黑色", "percent": "60%", "progress": 60}])"));
    fs::copy_file(shots() / "shown-2.png", fs::path(KELMAR_ARTIFACTS) / "lookout-test-message.png",
        fs::copy_options::overwrite_existing);

    // Objects longer than a message can be are refused where they arrive.
    EXPECT_FALSE(center->post("com.kelmar.monitor", std::string(kMaxTestMessageText + 1, 'A')));
    EXPECT_FALSE(center->post("com.lookout.Setting", std::string(kMaxSettingsMessage + 1, ' ')));
    ASSERT_TRUE(center->post("com.kelmar.monitor", testMessage("0x30100012")));
    EXPECT_EQ(shot(3)["title"], "缺纸");
}

// The sender runs as another user in a child process: its message never
// reaches the window. Without another user to be had: skipped, failed under CI.
TEST_F(LookoutProgram, AnotherUsersTestMessageNeverReachesTheWindow)
{
    std::string why;
    const auto other = platform::notify::testing::otherUser(&why);
    KELMAR_REQUIRE_PEER(other, why);
    const pid_t pid = startLookout();
    ASSERT_TRUE(subscribed(pid)) << readAll(dir() / "lookout.out");
    EXPECT_EQ(platform::notify::testing::postAs(*other, bus.address(), "com.kelmar.monitor", testMessage("0x30100010")),
        platform::notify::testing::Posted::Refused);
    auto center = platform::notify::Center::open(bus.address());
    ASSERT_TRUE(center);
    ASSERT_TRUE(center->post("com.kelmar.monitor", testMessage("0x30100012")));
    EXPECT_EQ(shot(1)["title"], "缺纸") << "the other user's message never reached the window";
}

// Ended by SIGTERM or SIGINT (the session's end, Ctrl-C), the monitor leaves
// through its event loop and cancels its subscriptions in cupsd.
TEST_F(LookoutProgram, EndedBySignalItCancelsItsSubscriptions)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = startLookout();
        ASSERT_TRUE(subscribed(pid)) << readAll(dir() / "lookout.out");
        kill(pid, sig);
        const int status = waitForEnd(pid);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << readAll(dir() / "lookout.out");
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(cupsSubscriptionsMadeBy(pid).empty());
    }
}

// cupsd hangs (stopped) when the monitor is ended: the monitor ends all the
// same, within a bound only a hang breaks, and says why its subscriptions
// stay (the next start cancels them).
TEST_F(LookoutProgram, EndsWhileCupsdHangs)
{
    const pid_t pid = startLookout();
    ASSERT_TRUE(subscribed(pid)) << readAll(dir() / "lookout.out");
    cupsd.freeze();
    kill(pid, SIGTERM);
    const int status = waitForEnd(pid, std::chrono::seconds(120));
    cupsd.thaw();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << readAll(dir() / "lookout.out");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(folderHolds(logs(), "lookout ends while CUPS does not answer"));
}

// A monitor killed outright leaves its subscriptions; the next start cancels
// them before it subscribes again, so restarts never pile them up in cupsd.
TEST_F(LookoutProgram, NextStartCancelsWhatAKilledRunLeft)
{
    const pid_t first = startLookout();
    ASSERT_TRUE(subscribed(first)) << readAll(dir() / "lookout.out");
    kill(first, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(waitForEnd(first)));
    ASSERT_EQ(cupsSubscriptionsMadeBy(first).size(), 1u);

    const pid_t second = startLookout("second.out");
    ASSERT_TRUE(subscribed(second)) << readAll(dir() / "second.out");
    EXPECT_TRUE(cupsSubscriptionsMadeBy(first).empty());
    EXPECT_EQ(cupsSubscriptionsOf("KP3100").size(), 1u);
}

// One monitor per desktop login: a second one in the same session says why
// and ends, and leaves the first one's subscriptions alone.
TEST_F(LookoutProgram, SecondMonitorInTheSessionEnds)
{
    const pid_t first = startLookout();
    ASSERT_TRUE(subscribed(first)) << readAll(dir() / "lookout.out");
    const pid_t second = startLookout("second.out");
    const int status = waitForEnd(second);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(folderHolds(logs(), "another status monitor runs in this session"));
    EXPECT_TRUE(folderHolds(logs(), "com.kelmar.DistributedNotification"));
    EXPECT_EQ(cupsSubscriptionsMadeBy(first).size(), 1u);
    EXPECT_TRUE(cupsSubscriptionsMadeBy(second).empty());

    // The first one still takes the session's messages.
    auto center = platform::notify::Center::open(bus.address());
    ASSERT_TRUE(center);
    EXPECT_TRUE(center->post("com.lookout.Setting", R"({"SeriesName": "9346", "PureMode": 1})"));
}

} // namespace
} // namespace lookout::test
