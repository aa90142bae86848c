// The application's state and messages: ignore-list levels, the settings
// message, the test tool's message; and the queue watch on a fake CUPS.
#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "Harness.h"
#include "lookout/LookoutMonitor.h"
#include "lookout/QMServer.h"
#include "lookout/TestMessage.h"

namespace lookout::test {
namespace {

TEST(IgnoreList, Levels)
{
    ModelFolder models;
    const fs::path other = models.series() / "Other";
    writeFile(other / "ignore_status.cfg", "A0\nB0\n");
    writeFile(other / "ignore_status_level_1.cfg", "L1\n");
    writeFile(other / "ignore_status_level_2.cfg", "L2a\r\nL2b\r\n");
    writeFile(other / "ignore_status_level_7.cfg", "L7");
    writeFile(other / "ignore_status_level_3.cfg", "");
    struct Row
    {
        uint8_t level;
        IdList ids;
    } rows[] = {
        {255, {}},
        {0, {"A0", "B0"}},
        {1, {"L1"}},
        {3, {"L1", "L2a\r", "L2b\r"}}, // CRLF files keep their carriage returns
        {4, {}},
        {64, {"L7"}},
        {128, {}},
        {129, {"L1"}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ignoreListForLevel(models.series(), row.level), row.ids) << int(row.level);
    writeFile(other / "ignore_status_level_0.cfg", "Z0");
    EXPECT_EQ(ignoreListForLevel(models.series(), 0), IdList({"Z0"}));
    EXPECT_FALSE(ignoreListForLevel(models.dir() / "nope", 0));

    QMApp app(models.dir(), "9346");
    app.setIgnoreStatus({"keep"});
    QMApp elsewhere("/nonexistent", "9346");
    elsewhere.setIgnoreStatus({"keep"});
    elsewhere.updateIgnore_statusArray();
    EXPECT_EQ(*elsewhere.ignoreStatus(), IdList({"keep"})) << "a missing series folder keeps the list";
    app.setPureMode(1);
    app.updateIgnore_statusArray();
    EXPECT_EQ(*app.ignoreStatus(), IdList({"L1"}));
}

const platform::Secret kKey("0123456789abcdef0123456789abcdef"), kIV("fedcba9876543210");

TEST(TestMessageCipher, DecryptsWhatTheToolEncryptsAndRefusesTheRest)
{
    const std::string plain = R"({"device_name": "KX-100"})";
    const std::string text = encryptTestMessage(plain, kKey, kIV);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(decryptTestMessage(text, kKey, kIV), plain);
    // Line breaks and other characters outside the alphabet are skipped.
    EXPECT_EQ(decryptTestMessage(text.substr(0, 10) + "\n \t" + text.substr(10), kKey, kIV), plain);
    EXPECT_FALSE(decryptTestMessage(text, platform::Secret("0123456789abcdef0123456789abcdeX"), kIV));
    EXPECT_NE(decryptTestMessage(text, kKey, platform::Secret("fedcba987654321X")), plain);
    EXPECT_FALSE(decryptTestMessage(text, platform::Secret("short"), kIV)) << "a key must be 32 bytes";

    // Texts that are no message; none may throw. Padding is at most two '='
    // at the very end of the text.
    const std::string notMessages[] = {"", "not base64 at all!", "====", "========", "QQ===", "A===", "=QQQ",
        "QQ==QQ==", "QQ=A", text + "====", std::string(kMaxTestMessageText + 4, 'A')};
    for (const auto &bad : notMessages)
        EXPECT_FALSE(decryptTestMessage(bad, kKey, kIV)) << bad.substr(0, 32);

    // The largest cipher text (1 MiB) is taken, one block more is not.
    const std::string largest(kMaxTestMessageCipher - 1, 'x');
    const std::string largestText = encryptTestMessage(largest, kKey, kIV);
    ASSERT_LE(largestText.size(), kMaxTestMessageText);
    EXPECT_EQ(decryptTestMessage(largestText, kKey, kIV), largest);
    EXPECT_FALSE(decryptTestMessage(encryptTestMessage(largest + "y", kKey, kIV), kKey, kIV));
}

struct MonitorHarness : Harness
{
    MonitorHarness()
    {
        defaults = std::make_shared<UserDefaults>((models.dir() / "defaults/lookout.json").string());
        monitor = std::make_unique<LookoutMonitor>(
            app, defaults, [this] { return context(); }, kKey, kIV);
    }
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<LookoutMonitor> monitor;
};

TEST(SettingsMessage, SeriesMustMatchExactlyAndPureModeIsKept)
{
    MonitorHarness h;
    writeFile(h.models.series() / "Other/ignore_status_level_1.cfg", "L1");
    struct Row
    {
        std::optional<std::string> object;
        uint8_t levelAfter;
    } rows[] = {
        {std::nullopt, 0},
        {"{bad json", 0},
        {R"({"SeriesName": "9346X", "PureMode": 1})", 0},
        {R"({"PureMode": 1})", 0},
        {R"({"SeriesName": "9346"})", 0}, // only logs
        {R"({"SeriesName": "9346", "PureMode": 1})", 1},
        {R"({"SeriesName": "9346", "PureMode": 255})", 255},
    };
    for (const auto &row : rows) {
        h.monitor->lookoutNotification(row.object);
        EXPECT_EQ(h.app->pureMode(), row.levelAfter) << row.object.value_or("(none)");
    }
    EXPECT_EQ(h.defaults->pureMode(), 255);
    // A new launch takes the stored level.
    h.app->setPureMode(0);
    h.defaults->setPureMode(1);
    h.monitor->applicationDidFinishLaunching();
    EXPECT_EQ(h.app->pureMode(), 1);
    EXPECT_EQ(*h.app->ignoreStatus(), IdList({"L1"}));
}

// A log sink that holds the first thread logging `text` until released. It
// takes no lock of its own, so other threads log past it meanwhile.
class HoldingSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
    explicit HoldingSink(std::string text)
        : text_(std::move(text))
    {
    }
    std::promise<void> held;
    std::promise<void> release;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        if (std::string_view(msg.payload.data(), msg.payload.size()) == text_ && !once_.exchange(true)) {
            held.set_value();
            released_.wait();
        }
    }
    void flush_() override { }

private:
    std::string text_;
    std::atomic<bool> once_ {false};
    std::shared_future<void> released_ = release.get_future().share();
};

// A printer load rebuilds the ignore list for the old level and is held just
// before it stores the list; a settings message for a new level comes
// meanwhile. The list the monitor ends with is the new level's.
TEST(IgnoreList, RebuildForAnOlderLevelNeverReplacesANewerOne)
{
    MonitorHarness h;
    writeFile(h.models.series() / "Other/ignore_status_level_1.cfg", "L1");
    writeFile(h.models.series() / "Other/ignore_status_level_2.cfg", "L2");
    h.app->setPureMode(1);
    auto sink = std::make_shared<HoldingSink>("状态监视器忽略：L1");
    auto held = sink->held.get_future();
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("held", sink));

    auto load = std::async(std::launch::async, [&h] { h.app->updateIgnore_statusArray(); });
    held.wait();
    auto settings = std::async(
        std::launch::async, [&h] { h.monitor->lookoutNotification(R"({"SeriesName": "9346", "PureMode": 2})"); });
    // The settings message may finish its own rebuild now or wait its turn;
    // given a moment to finish, a slow start can only hide the fault, never
    // fake it.
    (void)settings.wait_for(std::chrono::milliseconds(300));
    sink->release.set_value();
    load.wait();
    settings.wait();
    spdlog::set_default_logger(previous);
    EXPECT_EQ(h.app->pureMode(), 2);
    EXPECT_EQ(*h.app->ignoreStatus(), IdList({"L2"}));
}

TEST(TestToolMessage, ShowsThePseudoPrinterAndDropsBadMessages)
{
    MonitorHarness h;
    const std::string status
        = R"({"device_name": "KX-100", "status_list": [{"status_id": "0x30100011", "seq": 1}], "k_toner_remain": 30})";
    h.monitor->showStatus(encryptTestMessage(status, kKey, kIV));
    ASSERT_EQ(h.view->models.size(), 1u);
    EXPECT_EQ(h.view->models[0].printerName, "KX-100（状态监视器测试工具）");
    EXPECT_EQ(h.view->models[0].errorTitle, "Cover open");
    EXPECT_EQ(h.view->models[0].black, 30);
    auto first = h.monitor->tmpPrinter();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->snapshot().polling) << "the pseudo-printer never polls";
    EXPECT_TRUE(h.requests->requests.empty());

    h.monitor->showStatus(encryptTestMessage(status, kKey, kIV));
    EXPECT_NE(h.monitor->tmpPrinter(), first) << "a second message replaces the pseudo-printer";
    EXPECT_EQ(h.view->models.size(), 2u);

    const std::string bad[] = {
        "%%%",
        encryptTestMessage(status, platform::Secret("0123456789abcdef0123456789abcdeX"), kIV),
        encryptTestMessage(R"({"status_list": []})", kKey, kIV),
        encryptTestMessage(R"({"device_name": "KX-999"})", kKey, kIV),
        encryptTestMessage("not json", kKey, kIV),
    };
    h.view->take();
    for (const auto &text : bad)
        h.monitor->showStatus(text);
    EXPECT_TRUE(h.view->take().empty());
}

// A CUPS of the test's own making.
class FakeQueues : public QueueSource
{
public:
    std::optional<std::vector<QueueRecord>> queues() override { return list; }
    bool registerQueue(const std::string &name) override
    {
        registered.insert(name);
        return true;
    }
    void cancelQueue(const std::string &name) override { registered.erase(name); }
    std::vector<std::string> takeSignals() override { return std::exchange(signals, {}); }
    std::optional<std::vector<QueueRecord>> list = std::vector<QueueRecord>();
    std::set<std::string> registered;
    std::vector<std::string> signals;
};

struct WatchHarness : Harness
{
    WatchHarness()
        : server(app, queues, runtime, [this] { return context(); })
    {
    }
    std::shared_ptr<FakeQueues> queues = std::make_shared<FakeQueues>();
    QMServer server;
};

// A tick of the watch in progress when the server goes (its source waits on
// a cupsd that hangs): the server's end does not wait for it, and the tick
// finishes on what it holds; the source goes after it.
TEST(QueueWatch, EndingTheServerDoesNotWaitForATickInProgress)
{
    struct SlowQueues : FakeQueues
    {
        std::promise<void> entered;
        std::shared_future<void> release;
        std::optional<std::vector<QueueRecord>> queues() override
        {
            entered.set_value();
            release.wait();
            return list;
        }
    };
    Harness h;
    auto slow = std::make_shared<SlowQueues>();
    std::weak_ptr<SlowQueues> watched = slow;
    std::promise<void> release;
    slow->release = release.get_future().share();
    auto entered = slow->entered.get_future();
    auto server = std::make_unique<QMServer>(h.app, std::move(slow), dispatchRuntime(), [&h] { return h.context(); });
    server->startMonitor();
    entered.wait();
    EXPECT_TRUE(server->ticking());
    auto ended = std::async(std::launch::async, [&server] { server.reset(); });
    // Only a hang breaks this bound.
    const bool endedFirst = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    ended.wait();
    EXPECT_TRUE(endedFirst) << "the end waited for the tick";
    for (int i = 0; i < 6000 && !watched.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watched.expired()) << "the tick let go of the source";
}

const QueueRecord kUsb {"Kelmar KX-100 Series", "Office", "usb://Kelmar/KX-100?serial=1", "KX100"};

// The server goes while one printer polls and another's start is pending on
// the main queue: the start does nothing, and the printer that ends later
// does not reach into the server.
TEST(QueueWatch, PrintersAndPendingStartsOutliveTheServer)
{
    Harness h;
    auto queues = std::make_shared<FakeQueues>();
    QueueRecord second = kUsb;
    second.name = "KX100b";
    queues->list = std::vector<QueueRecord> {kUsb, second};
    auto server = std::make_unique<QMServer>(h.app, queues, h.runtime, [&h] { return h.context(); });
    server->pollQueues();
    server->printSignal("KX100");
    h.runtime->advance(Millis(1000));
    auto printer = server->printer("KX100");
    ASSERT_TRUE(printer);
    ASSERT_TRUE(printer->snapshot().polling);
    server->printSignal("KX100b");

    server.reset();
    h.runtime->advance(Millis(1000));
    EXPECT_EQ(h.runtime->labels.size(), 1u) << "no printer starts once the server has gone";
    printer->cancelTimer();
    EXPECT_FALSE(printer->snapshot().polling);
}

TEST(QueueWatch, OnlySupportedQueuesThatAreNotLocalAreRegistered)
{
    WatchHarness h;
    h.queues->list = std::vector<QueueRecord> {kUsb,
        {"Kelmar KX-100 Series", "IPP over USB", "ippusb://KX-100/ipp/print", "IppUsb"},
        {"Kelmar KX-100 Series", "Shared here", "ipp://127.0.0.1:631/printers/KX100", "Loop4"},
        {"Kelmar KX-100 Series", "Shared here", "ipp://[::1]:631/printers/KX100", "Loop6"},
        {"Kelmar KX-200 Series", "Other series", "socket://192.0.2.7", "Other"},
        {"Kelmar KX-100 Series", "Network", "socket://192.0.2.8", "Net"}};
    h.server.startMonitor();
    h.runtime->runDue();
    EXPECT_EQ(h.server.registeredQueues(), std::vector<std::string>({"KX100", "Net"}));
    EXPECT_EQ(h.queues->registered, std::set<std::string>({"KX100", "Net"}));
}

TEST(QueueWatch, AddedQueueWithinTwoSecondsAndDeletedQueueDropped)
{
    WatchHarness h;
    h.server.startMonitor();
    h.runtime->runDue();
    h.runtime->advance(Millis(500));
    h.queues->list = std::vector<QueueRecord> {kUsb};
    h.runtime->advance(Millis(1499));
    EXPECT_TRUE(h.server.registeredQueues().empty());
    h.runtime->advance(Millis(1));
    EXPECT_EQ(h.server.registeredQueues(), std::vector<std::string>({"KX100"})) << "within 2 s of being added";

    // A job starts: the printer comes one second later and polls.
    h.queues->signals = {"KX100"};
    h.runtime->advance(Millis(1000));
    EXPECT_FALSE(h.server.printer("KX100")) << "not before a second has passed";
    h.runtime->advance(Millis(1000));
    auto printer = h.server.printer("KX100");
    ASSERT_TRUE(printer);
    EXPECT_TRUE(printer->snapshot().polling);
    EXPECT_EQ(h.requests->requests.size(), 1u);

    // The queue is deleted: polling ends, the window closes, the registration ends.
    h.queues->list = std::vector<QueueRecord> {};
    h.runtime->advance(Millis(2000));
    EXPECT_FALSE(h.server.printer("KX100"));
    EXPECT_FALSE(printer->snapshot().polling);
    EXPECT_TRUE(h.server.registeredQueues().empty());
    EXPECT_TRUE(h.queues->registered.empty());
}

TEST(QueueWatch, SignalsNeverMakeTwoPrintersForOneQueue)
{
    WatchHarness h;
    h.queues->list = std::vector<QueueRecord> {kUsb};
    h.server.pollQueues();
    h.server.printSignal("KX100");
    h.runtime->advance(Millis(500));
    h.server.printSignal("KX100"); // within the second: the queue's place is taken
    h.runtime->advance(Millis(600));
    auto printer = h.server.printer("KX100");
    ASSERT_TRUE(printer);
    EXPECT_EQ(h.runtime->labels.size(), 1u) << "one printer polls the queue";
    h.runtime->advance(Millis(2000));

    // A signal while it polls only makes the message show again.
    h.answer(R"({"status_list": [{"status_id": "0x30100011", "seq": 1}]})");
    EXPECT_EQ(h.view->take().size(), 1u);
    h.server.printSignal("KX100");
    h.runtime->advance(Millis(2000));
    h.answer(R"({"status_list": [{"status_id": "0x30100011", "seq": 1}]})");
    EXPECT_EQ(h.view->take().size(), 1u) << "shown again after the repeated signal";
    EXPECT_EQ(h.server.printer("KX100"), printer);

    // Polling ends: the table lets go, and the next signal makes a new printer.
    printer->cancelTimer();
    EXPECT_FALSE(h.server.printer("KX100"));
    h.server.printSignal("KX100");
    h.runtime->advance(Millis(1000));
    EXPECT_NE(h.server.printer("KX100"), printer);
    // A signal of an unregistered queue does nothing.
    h.server.printSignal("Unknown");
    h.runtime->advance(Millis(1000));
    EXPECT_FALSE(h.server.printer("Unknown"));
}

TEST(QueueWatch, HostNameCacheFeedsNetworkPrinters)
{
    WatchHarness h;
    const QueueRecord net {"Kelmar KX-100 Series", "Network", "socket://192.0.2.8", "Net"};
    h.queues->list = std::vector<QueueRecord> {net};
    h.server.refreshNetPrinterList({{"socket://192.0.2.8", "kx100.local", "Kelmar KX-100 Series", "KX 100"},
        {"socket://192.0.2.9", "", "Kelmar KX-100 Series", "no host"},
        {"socket://192.0.2.10", "other.local", "Kelmar KX-200 Series", "other series"}});
    EXPECT_EQ(h.server.hostNameFor("socket://192.0.2.8"), "kx100.local");
    EXPECT_FALSE(h.server.hostNameFor("socket://192.0.2.9"));
    EXPECT_FALSE(h.server.hostNameFor("socket://192.0.2.10"));
    h.server.pollQueues();
    h.server.printSignal("Net");
    h.runtime->advance(Millis(1000));
    ASSERT_EQ(h.requests->requests.size(), 1u);
    EXPECT_EQ(h.requests->requests[0].target, "kx100.local");
}

// No list (CUPS did not answer) says nothing about the queues: the
// registration and the printer stay. An empty list (CUPS has no queue) ends
// both; the queue is registered again when it is back.
TEST(QueueWatch, NoListKeepsTheRegistrationsAndAnEmptyListEndsThem)
{
    struct Row
    {
        const char *what;
        std::optional<std::vector<QueueRecord>> list;
        bool kept;
    } rows[] = {
        {"no list", std::nullopt, true},
        {"an empty list", std::vector<QueueRecord>(), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        WatchHarness h;
        h.queues->list = std::vector<QueueRecord> {kUsb};
        h.server.pollQueues();
        h.server.printSignal("KX100");
        h.runtime->advance(Millis(1000));
        ASSERT_TRUE(h.server.printer("KX100"));
        h.queues->list = row.list;
        for (int poll = 0; poll < 3; ++poll)
            h.server.pollQueues();
        EXPECT_EQ(h.queues->registered.size(), row.kept ? 1u : 0u);
        EXPECT_EQ(h.server.printer("KX100") != nullptr, row.kept);
        h.queues->list = std::vector<QueueRecord> {kUsb};
        h.server.pollQueues();
        EXPECT_EQ(h.queues->registered.size(), 1u) << "registered when the queue is back";
        h.runtime->clear();
    }
}

} // namespace
} // namespace lookout::test
