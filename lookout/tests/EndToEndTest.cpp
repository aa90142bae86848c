// The program end to end: a private cupsd with a queue for the simulated USB
// printer, a job printed to it, lookout (offscreen) noticing the job through
// cupsd, polling the printer and showing its levels; then test messages on a
// private session bus, from this user and from another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "LookoutFixtures.h"
#include "QueuePPD.h"
#include "SimPrinter.h"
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
        kelmar::testenv::stopPeer(pid_);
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

    void startLookout()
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
        options.logFile = dir() / "lookout.out";
        pid_ = kelmar::testenv::startPeer({KELMAR_LOOKOUT}, options);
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
    pid_t pid_ = -1;
};

TEST_F(LookoutProgram, JobOpensTheStatusWindowAndTestMessagesOfThisUserOnly)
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

    // A test message of this user is shown; another user's is refused.
    auto center = platform::notify::Center::open(bus.address());
    ASSERT_TRUE(center);
    const auto message = [](const std::string &id) {
        return encryptTestMessage(Json({{"device_name", "KP-3100DN"}, {"k_toner_remain", 60},
                                           {"status_list", Json::array({{{"status_id", id}, {"seq", 1}}})}})
                                      .dump(),
            kKey, kIV);
    };
    ASSERT_TRUE(center->post("com.kelmar.monitor", message("0x30100011")));
    Json second = shot(2);
    EXPECT_EQ(second["printerName"], "KP-3100DN（状态监视器测试工具）");
    EXPECT_EQ(second["title"], "盖子打开");
    EXPECT_EQ(second["rows"], Json::parse(R"([{"name": "黑色", "percent": "60%", "progress": 60}])"));
    fs::copy_file(shots() / "shown-2.png", fs::path(KELMAR_ARTIFACTS) / "lookout-test-message.png",
        fs::copy_options::overwrite_existing);

    const passwd *nobody = getpwnam("nobody");
    if (geteuid() == 0 && nobody) {
        EXPECT_FALSE(platform::notify::testing::postAs(
            nobody->pw_uid, bus.address(), "com.kelmar.monitor", message("0x30100010")));
    }
    ASSERT_TRUE(center->post("com.kelmar.monitor", message("0x30100012")));
    EXPECT_EQ(shot(3)["title"], "缺纸") << "the other user's message never reached the window";
}

} // namespace
} // namespace lookout::test
