#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "FakeQMCLibrary.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "TempDir.h"

using namespace qmc;
using qmc::test::FakeQMCLibrary;
using qmc::test::readFile;
using qmc::test::TempDir;
using qmc::test::writeFile;

namespace {

// ctest runs every test in its own process, so each one starts with a fresh
// server; the fake goes in before the server's first use.
class QMCServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeQMCLibrary>();
        fake->errorNames = {{23, "Timeout"}, {31, "IOError"}};
        QMCCommon::shared().setLibrary(fake);
    }
    void TearDown() override
    {
        // Leave the server as a fresh process finds it.
        QMCServer &server = QMCServer::shared();
        server.setDelegate(nullptr);
        server.setLogFilePath("");
        server.setLogLevel(0);
        server.setCfgPath("", "");
        QMCCommon::shared().setCfgDic(nullptr);
        QMCCommon::shared().setLibrary(nullptr);
    }

    std::shared_ptr<FakeQMCLibrary> fake;
    TempDir dir;
};

class RecordingUSBSearch : public QMCUSBSearchService
{
public:
    void start(const VIDPIDFilter &filter) override { filters.push_back(filter); }
    void stop() override { ++stops; }
    std::vector<VIDPIDFilter> filters;
    int stops = 0;
};

TEST_F(QMCServerTest, FirstUseSwitchesBothLogsOff)
{
    QMCServer &server = QMCServer::shared();
    auto calls = fake->takeLogFileCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "");
    EXPECT_EQ(calls[0].mask, 0);
    EXPECT_EQ(calls[0].truncate, 1);
    EXPECT_EQ(server.version(), "9.8.7.6");
    EXPECT_EQ(server.logLevel(), 0u);
    EXPECT_TRUE(server.frameworkLogFile().empty());
    EXPECT_EQ(&server, &QMCServer::shared());
}

TEST_F(QMCServerTest, FrameworkLogFileLandsBesideTheLibraryLog)
{
    std::filesystem::create_directories(dir / "existing");
    writeFile(dir / "plain-file", "x");
    const struct
    {
        std::string path, expectedFile;
    } cases[] = {
        {dir / "a/app.log", dir / "a/QMCOM_framework.log"}, // missing file with extension
        {dir / "b/logs", dir / "b/logs/QMCOM_framework.log"}, // missing path, made a folder
        {dir / "existing", dir / "existing/QMCOM_framework.log"}, // existing folder
        {dir / "plain-file", dir / "QMCOM_framework.log"}, // existing file without extension
    };
    QMCServer &server = QMCServer::shared();
    server.setLogLevel(255);
    for (const auto &c : cases) {
        fake->takeLogFileCalls();
        server.setLogFilePath(c.path);
        EXPECT_EQ(server.frameworkLogFile(), c.expectedFile) << c.path;

        auto calls = fake->takeLogFileCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, c.path);
        EXPECT_EQ(calls[0].mask, 255);
        EXPECT_EQ(calls[0].truncate, 1);

        log::flush();
        std::string text = readFile(c.expectedFile);
        EXPECT_NE(text.find("Version: 9.8.7.6"), std::string::npos) << c.path;
        EXPECT_NE(text.find("C中间件日志路径: " + c.path), std::string::npos) << c.path;
        EXPECT_NE(text.find("设置日志级别: ALL"), std::string::npos) << c.path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b/logs"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a/app.log")); // the library's file, not ours
}

TEST_F(QMCServerTest, LevelDecidesWhatTheFrameworkWrites)
{
    const struct
    {
        uint64_t level;
        bool error, warning, info, debug, verbose;
        const char *levelLine;
    } cases[] = {
        {1, true, false, false, false, false, nullptr}, {3, true, true, false, false, false, nullptr},
        {7, true, true, true, false, false, "设置日志级别: INFO"},
        {15, true, true, true, true, false, "设置日志级别: DEBUG"},
        {255, true, true, true, true, true, "设置日志级别: ALL"},
        {2, false, false, false, false, false, nullptr}, // not a level: nothing of the framework
    };
    QMCServer &server = QMCServer::shared();
    int round = 0;
    for (const auto &c : cases) {
        const std::string folder = dir / ("level" + std::to_string(round++));
        server.setLogLevel(c.level);
        server.setLogFilePath(folder);
        QMCLogError("line-error");
        QMCLogWarn("line-warning");
        QMCLogInfo("line-info");
        QMCLogDebug("line-debug");
        QMCLogVerbose("line-verbose");
        log::flush();
        const std::string text = readFile(folder + "/QMCOM_framework.log");
        EXPECT_EQ(text.find("line-error") != std::string::npos, c.error) << c.level;
        EXPECT_EQ(text.find("line-warning") != std::string::npos, c.warning) << c.level;
        EXPECT_EQ(text.find("line-info") != std::string::npos, c.info) << c.level;
        EXPECT_EQ(text.find("line-debug") != std::string::npos, c.debug) << c.level;
        EXPECT_EQ(text.find("line-verbose") != std::string::npos, c.verbose) << c.level;
        if (c.levelLine) {
            EXPECT_NE(text.find(c.levelLine), std::string::npos) << c.level;
        }
        if (c.level == 2) {
            EXPECT_TRUE(text.empty()) << text;
        }

        auto calls = fake->takeLogFileCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().mask, static_cast<long>(c.level)); // the library gets the level as it is
    }
}

TEST_F(QMCServerTest, ErrorLinesCarryFunctionAndLine)
{
    QMCServer &server = QMCServer::shared();
    server.setLogLevel(255);
    server.setLogFilePath(dir.path());
    QMCLogError("broken {}", 42);
    QMCLogWarn("careful");
    log::flush();
    const std::string text = readFile(dir / "QMCOM_framework.log");
    EXPECT_NE(text.find("❌ <Function: TestBody> <Line: "), std::string::npos) << text;
    EXPECT_NE(text.find("> broken 42\n"), std::string::npos) << text;
    EXPECT_NE(text.find("⚠️ careful\n"), std::string::npos) << text;
    const size_t warning = text.find("careful");
    const size_t lineStart = text.rfind('\n', warning);
    EXPECT_EQ(text.substr(lineStart, warning - lineStart).find("<Function:"), std::string::npos);
}

TEST_F(QMCServerTest, LevelBeforePathKeepsLogsOffUntilThePathComes)
{
    QMCServer &server = QMCServer::shared();
    fake->takeLogFileCalls();
    server.setLogLevel(255);
    auto calls = fake->takeLogFileCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "");
    EXPECT_EQ(calls[0].mask, 0);
    EXPECT_TRUE(server.frameworkLogFile().empty());

    server.setLogFilePath(dir / "app.log");
    calls = fake->takeLogFileCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mask, 255);
    EXPECT_EQ(server.frameworkLogFile(), dir / "QMCOM_framework.log");

    // Level 0 switches both off again; lines after that go nowhere.
    server.setLogLevel(0);
    calls = fake->takeLogFileCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mask, 0);
    QMCLogError("after-off");
    log::flush();
    EXPECT_EQ(readFile(dir / "QMCOM_framework.log").find("after-off"), std::string::npos);
}

TEST_F(QMCServerTest, ConfigurationLoadsOnceBothPartsAreSet)
{
    QMCServer &server = QMCServer::shared();
    const std::string json = R"({"printer_info":[{"device_name":"XY100","series_name":"9346"}]})";
    server.setCfgPath(json);
    EXPECT_TRUE(fake->takeCfgCalls().empty());
    EXPECT_EQ(QMCCommon::shared().cfgDic(), nullptr);

    server.setModulePath(dir / "modules");
    auto calls = fake->takeCfgCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].cfg.has_value());
    EXPECT_EQ(nlohmann::json::parse(*calls[0].cfg), nlohmann::json::parse(json));
    EXPECT_EQ(calls[0].modulePath, dir / "modules");
    auto cfg = QMCCommon::shared().cfgDic();
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ((*cfg)["printer_info"][0]["series_name"], "9346");
    EXPECT_EQ(QMCCommon::shared().modulePath(), dir / "modules");
}

TEST_F(QMCServerTest, ConfigurationFromFileOrText)
{
    const std::string good = R"({"usb_printer":{"vid_pids":{"0x34fa":["0x0001"]}}})";
    writeFile(dir / "product.cfg", good);
    writeFile(dir / "broken.cfg", "{ not json");
    // Copying or printing a parsed value recurses per level.
    const std::string deep = R"({"printer_info":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
    writeFile(dir / "deep.cfg", deep);
    const struct
    {
        std::string cfgPath;
        bool loaded;
    } cases[] = {
        {dir / "product.cfg", true}, {good, true}, // the text itself
        {dir / "broken.cfg", false}, // a file that does not parse
        {dir / "missing.cfg", false}, // neither a file nor JSON
        {"[1,2]", false}, // JSON, but not a configuration object
        {dir / "deep.cfg", false}, {deep, false}, // nested too deep to be a configuration
    };
    QMCServer &server = QMCServer::shared();
    for (const auto &c : cases) {
        server.setCfgPath(c.cfgPath, dir / "modules");
        auto calls = fake->takeCfgCalls();
        ASSERT_EQ(calls.size(), 1u) << c.cfgPath;
        EXPECT_EQ(calls[0].cfg.has_value(), c.loaded) << c.cfgPath;
        EXPECT_EQ(QMCCommon::shared().cfgDic() != nullptr, c.loaded) << c.cfgPath;
    }
}

TEST_F(QMCServerTest, SharedWithDelegateSetsEverythingAndReportsABrokenConfiguration)
{
    writeFile(dir / "broken.cfg", "{ not json");
    auto delegate = std::make_shared<QMCServerDelegate>();
    QMCServer &server
        = QMCServer::sharedWithDelegate(delegate, 255, dir / "QMCore-Test.log", dir / "broken.cfg", dir / "modules");
    EXPECT_EQ(server.delegate(), delegate);
    EXPECT_EQ(server.logLevel(), 255u);
    EXPECT_EQ(server.logFilePath(), dir / "QMCore-Test.log");
    EXPECT_EQ(server.cfgPath(), dir / "broken.cfg");
    EXPECT_EQ(server.modulePath(), dir / "modules");
    log::flush();
    const std::string text = readFile(dir / "QMCOM_framework.log");
    EXPECT_NE(text.find("cfg 文件，JSON解析失败！path: " + (dir / "broken.cfg")), std::string::npos) << text;
    EXPECT_NE(text.find("'.cfg' 设置成功！"), std::string::npos);
}

TEST_F(QMCServerTest, USBSearchFilters)
{
    auto search = std::make_shared<RecordingUSBSearch>();
    QMCCommon::shared().setUSBSearchService(search);
    QMCServer &server = QMCServer::shared();
    const VIDPIDFilter builtIn = {{"0x2e2b", {}}, {"0x2e07", {}}, {"0xfe30", {}}, {"0x1f01", {}}};

    server.registerUSBSearchServiceWithVIDs({});
    server.registerUSBSearchServiceWithVIDs({"0x34fa"});
    server.registerUSBSearchServiceWithVIDs({"0x34FA", "2e2b"}); // texts go on unparsed
    server.setCfgPath(R"({"usb_printer":{"vid_pids":{"0x34fa":["0x0001","0x0002"],"0x1234":[]}}})", dir.path());
    server.registerUSBSearchServiceFromCfg();
    server.setCfgPath(R"({"usb_printer":{"vid_pids":{}}})", dir.path());
    server.registerUSBSearchServiceFromCfg();
    server.setCfgPath(R"({"usb_printer":{"vid_pids":{"0x34fa":"0x0001","0x1111":[1,"0x2"]}}})", dir.path());
    server.registerUSBSearchServiceFromCfg();

    const std::vector<VIDPIDFilter> expected = {
        builtIn, {{"0x34fa", {}}}, {{"0x34FA", {}}, {"2e2b", {}}}, {{"0x34fa", {"0x0001", "0x0002"}}, {"0x1234", {}}},
        builtIn, {{"0x1111", {"0x2"}}}, // a vendor whose products are not a list is left out
    };
    EXPECT_EQ(search->filters, expected);
    EXPECT_EQ(QMCCommon::shared().VID_PIDs(), expected.back());

    QMCCommon::shared().usbList.add(QMCUSBPrinter::initWithVID(1, 2, 3));
    server.removeUSBSearchService();
    EXPECT_EQ(search->stops, 1);
    EXPECT_EQ(QMCCommon::shared().usbList.count(), 0u);
    QMCCommon::shared().setUSBSearchService(nullptr);
}

class RecordingNetSearch : public QMCNetSearchService
{
public:
    void start(bool onlyBonjour) override { events.push_back(onlyBonjour ? "start-bonjour" : "start-all"); }
    void stop() override { events.push_back("stop"); }
    std::vector<std::string> events;
};

TEST_F(QMCServerTest, NetSearchStartsAfterStoppingAndStopClearsItsLists)
{
    auto search = std::make_shared<RecordingNetSearch>();
    QMCCommon &common = QMCCommon::shared();
    common.setNetSearchService(search);
    QMCServer &server = QMCServer::shared();

    server.registerNetSearchServiceOnlyBonjour();
    EXPECT_TRUE(common.isOnlyBonjour);
    server.registerNetSearchService();
    EXPECT_FALSE(common.isOnlyBonjour);
    EXPECT_TRUE(common.isFirstSLP);

    // A search in progress: its lists fill up and the SLP timer runs.
    common.isFirstSLP = false;
    common.deviceList.add(std::make_shared<QMCNetPrinter>());
    common.bonjourDic.set("10.0.0.2", std::make_shared<QMCNetPrinter>());
    common.slpDic.set("10.0.0.3", std::make_shared<QMCNetPrinter>());
    common.slpUUIDs.add("uuid-1");
    common.browserDic.set("_ipp._tcp.", {{"svc", {"10.0.0.2"}}});
    common.setLocalIPs({"10.0.0.1"});
    std::atomic<int> ticks {0};
    auto timer = std::make_shared<platform::dispatch::Timer>(
        platform::dispatch::globalQueue(), std::chrono::hours(1), [&] { ++ticks; }, std::chrono::hours(1));
    common.setSlpTimer(timer);

    server.removeNetSearchService();
    EXPECT_EQ(search->events, (std::vector<std::string> {"stop", "start-bonjour", "stop", "start-all", "stop"}));
    EXPECT_EQ(common.deviceList.count(), 0u);
    EXPECT_EQ(common.bonjourDic.count(), 0u);
    EXPECT_EQ(common.slpDic.count(), 0u);
    EXPECT_EQ(common.slpUUIDs.count(), 0u);
    EXPECT_EQ(common.browserDic.count(), 1u); // kept for the next search
    EXPECT_TRUE(common.localIPs().empty());
    EXPECT_TRUE(common.isFirstSLP);
    EXPECT_EQ(common.slpTimer(), nullptr);
    EXPECT_TRUE(timer->isCancelled());
    common.setNetSearchService(nullptr);
}

TEST_F(QMCServerTest, DelegateIsHeldWeakly)
{
    QMCServer &server = QMCServer::shared();
    auto delegate = std::make_shared<QMCServerDelegate>();
    std::weak_ptr<QMCServerDelegate> weak = delegate;
    server.setDelegate(delegate);
    EXPECT_EQ(server.delegate(), delegate);
    delegate.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(server.delegate(), nullptr);
    // Lists for a delegate that is gone are dropped quietly.
    server.deliverNetPrinterList({});
    server.deliverUSBPrinterList({});
}

TEST_F(QMCServerTest, DelegateGetsListsOffTheCallingThread)
{
    QMCServer &server = QMCServer::shared();
    auto delegate = std::make_shared<QMCServerDelegate>();
    std::promise<std::pair<std::thread::id, size_t>> usb, net;
    delegate->refreshUSBPrinterList = [&](std::vector<std::shared_ptr<QMCUSBPrinter>> list) {
        usb.set_value({std::this_thread::get_id(), list.size()});
    };
    delegate->refreshNetPrinterList = [&](std::vector<std::shared_ptr<QMCNetPrinter>> list) {
        net.set_value({std::this_thread::get_id(), list.size()});
    };
    server.setDelegate(delegate);
    server.deliverUSBPrinterList({QMCUSBPrinter::initWithVID(1, 2, 3), QMCUSBPrinter::initWithVID(4, 5, 6)});
    server.deliverNetPrinterList({});
    for (auto *promise : {&usb, &net}) {
        auto future = promise->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto [thread, count] = future.get();
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(count, promise == &usb ? 2u : 0u);
    }
    // The callbacks capture this frame: let the delivery queue finish with
    // them before it goes.
    server.setDelegate(nullptr);
    std::promise<void> drained;
    auto last = std::make_shared<QMCServerDelegate>();
    last->refreshNetPrinterList = [&](std::vector<std::shared_ptr<QMCNetPrinter>>) { drained.set_value(); };
    server.setDelegate(last);
    server.deliverNetPrinterList({});
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    server.setDelegate(nullptr);
}

TEST_F(QMCServerTest, ErrorFromLibraryCode)
{
    const struct
    {
        uint32_t code;
        std::optional<QMCError> expected;
    } cases[] = {
        {0, std::nullopt}, {23, QMCError {"Timeout", 23}}, {31, QMCError {"IOError", 31}},
        {83, QMCError {"(null)", 83}}, // a code the library has no name for
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCCommon::errorFromQMCOMError(c.code), c.expected) << c.code;
}

TEST(QMCCommonTime, RemainTimeNeverWraps)
{
    const uint64_t now = QMCCommon::startTime();
    const uint64_t fiveSecondsAgo = now - 5'000'000'000ull;
    EXPECT_EQ(QMCCommon::remainTime(fiveSecondsAgo, 1000), 0u);
    uint64_t left = QMCCommon::remainTime(fiveSecondsAgo, 60000);
    EXPECT_LE(left, 55000u);
    EXPECT_GT(left, 50000u);
    left = QMCCommon::remainTime(QMCCommon::startTime(), 10000);
    EXPECT_LE(left, 10000u);
    EXPECT_GT(left, 9000u);
    EXPECT_EQ(QMCCommon::remainTime(now, 0), 0u);
}

} // namespace

namespace {

// The same conversion against libqmcom itself.
TEST(QMCCommonRealLibrary, ErrorNamesComeFromTheLibrary)
{
    QMCCommon::shared().setLibrary(nullptr);
    const struct
    {
        uint32_t code;
        std::optional<QMCError> expected;
    } cases[] = {
        {0, std::nullopt},
        {14, QMCError {"InvalidSnmpVersion", 14}},
        {28, QMCError {"ConnectServerFailed", 28}},
        {82, QMCError {"NetAdapterNotExist", 82}},
        {83, QMCError {"(null)", 83}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCCommon::errorFromQMCOMError(c.code), c.expected) << c.code;
}

} // namespace

namespace {

// Worker threads keep logging while the application redoes the set-up.
TEST_F(QMCServerTest, SetUpWhileOtherThreadsLog)
{
    QMCServer &server = QMCServer::shared();
    server.setLogLevel(255);
    std::atomic<bool> stop {false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&stop, t] {
            for (int i = 0; !stop; ++i)
                QMCLogDebug("worker {} line {}", t, i);
        });
    for (int round = 0; round < 20; ++round) {
        server.setLogFilePath(dir / ("round" + std::to_string(round % 3)));
        if (round % 5 == 0)
            server.setLogLevel(round % 2 ? 0 : 255);
    }
    stop = true;
    for (auto &worker : workers)
        worker.join();
    server.setLogLevel(255);
    server.setLogFilePath(dir / "final");
    QMCLogInfo("still here");
    log::flush();
    EXPECT_NE(readFile(dir / "final/QMCOM_framework.log").find("still here"), std::string::npos);
}

// Both logs against libqmcom itself: the library writes the file the
// application named, the framework its own file beside it.
TEST(QMCServerRealLibrary, BothLogsLandInTheApplicationsFolder)
{
    QMCCommon::shared().setLibrary(nullptr);
    TempDir dir;
    const std::string cfg = R"({"printer_info":[{"device_name":"XY100","series_name":"9346"}]})";
    QMCServer &server = QMCServer::sharedWithDelegate(nullptr, 255, dir / "QMCore-Test.log", cfg, dir / "modules");
    log::flush();
    EXPECT_NE(readFile(dir / "QMCore-Test.log").find("3.0.3.16"), std::string::npos);
    const std::string framework = readFile(dir / "QMCOM_framework.log");
    EXPECT_NE(framework.find("Version: 3.0.3.16"), std::string::npos) << framework;
    EXPECT_NE(framework.find("'.cfg' 设置成功！"), std::string::npos) << framework;
    EXPECT_EQ(server.version(), "3.0.3.16");
    server.setLogLevel(0);
}

} // namespace
