// The configuration sequence with scripted printer answers on a fake clock:
// the route by wifiCode, every capability answer, set-Wi-Fi failures, the
// 5-second pause, the address poll and its limit, the progress bar, the
// close policy, and answers that come after the flow moved on.
#include <gtest/gtest.h>

#include <deque>

#include "FakeScheduler.h"
#include "TestSupport.h"
#include "lanyard/Manager/QMConfigFlow.h"

namespace lanyard {
namespace {

using namespace std::chrono_literals;

struct Sink : QMConfigSink
{
    unsigned value = 0;
    std::vector<std::string> pages;
    QMFailure failure;
    unsigned progress() const override { return value; }
    void setProgress(unsigned v) override { value = v; }
    void showComplete() override { pages.push_back("complete"); }
    void showFailed(const QMFailure &f) override
    {
        failure = f;
        pages.push_back("failed");
    }
    void showConfigFailed() override { pages.push_back("configFailed"); }
};

// Scripted printer: answers are given right away (as on the main queue);
// commands are recorded.
struct Script
{
    CodeResult capability {0, 1};
    CodeResult set {0, 1};
    std::deque<CodeText> addresses; // one per poll; empty: (7, no data)
    std::vector<std::string> sent;
    bool holdSet = false; // keep the set answer for the test to deliver
    QMManager::ResultCompletion heldSet;

    QMConfigOps ops()
    {
        QMConfigOps o;
        o.wake = [this](const std::string &, uint32_t, QMManager::WakeCompletion c) {
            sent.push_back("FF21");
            c(true, "");
        };
        o.capability = [this](const std::string &, uint32_t, QMManager::ResultCompletion c) {
            sent.push_back("FF81");
            c(capability);
        };
        o.setWiFi = [this](const std::string &, uint32_t, const std::string &, const platform::Secret &,
                        QMManager::ResultCompletion c) {
            sent.push_back("FF80");
            if (holdSet)
                heldSet = c;
            else
                c(set);
        };
        o.readAddress = [this](const std::string &, uint32_t, QMManager::TextCompletion c) {
            sent.push_back("FF0F");
            if (addresses.empty())
                return c({7, kNoDataText});
            auto a = addresses.front();
            addresses.pop_front();
            c(a);
        };
        return o;
    }
};

class Flow : public ::testing::Test
{
protected:
    std::shared_ptr<QMPrinter> printer(int64_t wifiCode)
    {
        auto p = std::make_shared<QMPrinter>();
        p->setPrinterType("KP-3100DW");
        p->wifiCode = wifiCode;
        p->usbObj.URI = "usb://Kelmar/KP-3100DW?serial=KP0001";
        return p;
    }
    QMWiFi network(std::string ssid = "HomeNet", std::string password = "secret12")
    {
        QMWiFi w;
        w.SSID = std::move(ssid);
        w.password = platform::Secret(std::move(password));
        return w;
    }
    std::shared_ptr<QMConfigFlow> run(int64_t wifiCode, QMWiFi wifi)
    {
        auto flow = QMConfigFlow::create(sink, script.ops(), clock, QMManager::shared());
        flow->start(printer(wifiCode), std::move(wifi));
        return flow;
    }

    testing::PrivateRoot root;
    Sink sink;
    Script script;
    std::shared_ptr<testing::FakeScheduler> clock = std::make_shared<testing::FakeScheduler>();
};

TEST_F(Flow, CapabilityAnswers)
{
    using Pages = std::vector<std::string>;
    struct Case
    {
        const char *name;
        CodeResult answer;
        Pages pages;
        QMFailure failure;
        int64_t closeEnable;
        unsigned progress;
    };
    const QMFailure none;
    const Case cases[] = {
        {"1 configures", {0, 1}, {"complete"}, none, kCloseQuit, 100},
        {"0xFFFA configures", {0, 0xFFFA}, {"complete"}, none, kCloseQuit, 100},
        {"0xFFFF configures", {0, 0xFFFF}, {"complete"}, none, kCloseQuit, 100},
        {"0xFFFB network off", {0, 0xFFFB}, {"failed"}, {true, false, 0}, kCloseQuit, 0},
        {"0xFFFC", {0, 0xFFFC}, {"failed"}, {false, true, 3}, kCloseQuit, 0},
        {"0xFFFD Wi-Fi fault", {0, 0xFFFD}, {"failed"}, {false, true, 1}, kCloseQuit, 0},
        {"0xFFFE no module", {0, 0xFFFE}, {"failed"}, {false, true, 0}, kCloseQuit, 0},
        {"other result", {0, 7}, {"failed"}, {false, true, 3}, kCloseQuit, 0},
        {"no head", {1, 0}, {"failed"}, {false, true, 3}, kCloseQuit, 0},
        {"wrong echo", {3, 0}, {"failed"}, {false, true, 3}, kCloseQuit, 0},
    };
    for (const auto &c : cases) {
        sink = {};
        script = {};
        script.capability = c.answer;
        script.addresses = {{0, "192.168.7.20"}};
        auto flow = run(kWifiAskFirst, network());
        clock->advance(5s);
        EXPECT_EQ(sink.pages, c.pages) << c.name;
        EXPECT_EQ(sink.failure, c.failure) << c.name;
        EXPECT_EQ(QMManager::shared().closeEnable(), c.closeEnable) << c.name;
        EXPECT_EQ(sink.value, c.progress) << c.name;
        EXPECT_EQ(script.sent[1], "FF81") << c.name;
        EXPECT_FALSE(flow->progressRunning()) << c.name;
    }
}

TEST_F(Flow, RouteByWifiCode)
{
    struct Case
    {
        int64_t wifiCode;
        std::vector<std::string> sent;
        std::vector<std::string> pages;
        int64_t closeEnable;
    };
    const Case cases[] = {
        {kWifiConfigure, {"FF21", "FF80", "FF0F"}, {"complete"}, kCloseQuit},
        {kWifiAskFirst, {"FF21", "FF81", "FF80", "FF0F"}, {"complete"}, kCloseQuit},
        // No Wi-Fi: the failure page (no module) and a window that closes again.
        {kWifiNone, {"FF21"}, {"failed"}, kCloseQuit},
        {5, {"FF21"}, {"failed"}, kCloseQuit},
    };
    for (const auto &c : cases) {
        sink = {};
        script = {};
        script.addresses = {{0, "192.168.7.20"}};
        auto flow = run(c.wifiCode, network());
        clock->advance(5s);
        EXPECT_EQ(script.sent, c.sent) << c.wifiCode;
        EXPECT_EQ(sink.pages, c.pages) << c.wifiCode;
        EXPECT_EQ(QMManager::shared().closeEnable(), c.closeEnable) << c.wifiCode;
    }
}

TEST_F(Flow, SetWiFiFailures)
{
    struct Case
    {
        const char *name;
        CodeResult answer;
        std::string page;
    };
    const Case cases[] = {
        {"refused 0xFFFF: retry page", {1, 0xFFFF}, "configFailed"},
        {"no head: retry page", {1, 0}, "configFailed"},
        {"transfer failed: failure page", {2, 31}, "failed"},
    };
    for (const auto &c : cases) {
        sink = {};
        script = {};
        script.set = c.answer;
        auto flow = run(kWifiConfigure, network());
        EXPECT_EQ(sink.pages, std::vector<std::string> {c.page}) << c.name;
        EXPECT_EQ(sink.failure, QMFailure {}) << c.name;
        EXPECT_EQ(QMManager::shared().closeEnable(), kCloseAsk) << c.name;
        EXPECT_EQ(sink.value, 100u) << c.name;
        EXPECT_FALSE(flow->progressRunning()) << c.name;
    }
}

TEST_F(Flow, UnfitNetworkNeverSent)
{
    for (auto wifi : {network(std::string(33, 's'), ""), network("n", std::string(32, 'p'))}) {
        sink = {};
        script = {};
        auto flow = run(kWifiConfigure, wifi);
        EXPECT_EQ(script.sent, std::vector<std::string> {"FF21"});
        EXPECT_EQ(sink.pages, std::vector<std::string> {"configFailed"});
    }
}

TEST_F(Flow, PauseThenPoll)
{
    script.holdSet = true;
    script.addresses = {{7, kNoDataText}, {6, ""}, {5, kShortDataText}, {0, "192.168.7.20"}};
    auto flow = run(kWifiConfigure, network());
    EXPECT_EQ(QMManager::shared().closeEnable(), kCloseIgnore);
    ASSERT_TRUE(script.heldSet);
    script.heldSet({0, 1});
    // Nothing is asked before the printer has had 5 seconds.
    clock->advance(4999ms);
    EXPECT_EQ(script.sent.back(), "FF80");
    clock->advance(1ms);
    EXPECT_EQ(script.sent.back(), "FF0F");
    // Each failed answer waits 2 seconds.
    for (int retry = 1; retry <= 3; ++retry) {
        clock->advance(1999ms);
        EXPECT_EQ(std::count(script.sent.begin(), script.sent.end(), "FF0F"), retry);
        clock->advance(1ms);
    }
    EXPECT_EQ(std::count(script.sent.begin(), script.sent.end(), "FF0F"), 4);
    EXPECT_EQ(sink.pages, std::vector<std::string> {"complete"});
    EXPECT_EQ(QMManager::shared().closeEnable(), kCloseQuit);
}

TEST_F(Flow, AddressPollGivesUpAfterSeven)
{
    auto flow = run(kWifiConfigure, network());
    clock->advance(5s);
    for (int i = 0; i < 10; ++i)
        clock->advance(2s);
    EXPECT_EQ(std::count(script.sent.begin(), script.sent.end(), "FF0F"), kMaxAddressAttempts);
    EXPECT_EQ(flow->addressAttempts(), kMaxAddressAttempts);
    EXPECT_EQ(sink.pages, std::vector<std::string> {"failed"});
    EXPECT_EQ(sink.failure, QMFailure {});
    EXPECT_EQ(QMManager::shared().closeEnable(), kCloseAsk);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(Flow, ProgressBar)
{
    script.holdSet = true;
    auto flow = run(kWifiConfigure, network());
    EXPECT_EQ(sink.value, 0u); // the first tick at once
    for (int i = 0; i < 150; ++i)
        clock->tick();
    EXPECT_EQ(sink.value, 100u) << "stops at 100 after 101 ticks";
    sink.value = 40;
    clock->tick();
    EXPECT_EQ(sink.value, 40u) << "later ticks change nothing";
    script.heldSet({1, 0});
    EXPECT_EQ(sink.value, 100u);
    EXPECT_EQ(clock->runningTickers(), 0u);
}

TEST_F(Flow, LateAnswersDropped)
{
    script.holdSet = true;
    auto flow = run(kWifiConfigure, network());
    auto stale = script.heldSet;
    flow->stop();
    EXPECT_EQ(clock->runningTickers(), 0u);
    stale({0, 1});
    clock->advance(60s);
    EXPECT_TRUE(sink.pages.empty());
    EXPECT_EQ(std::count(script.sent.begin(), script.sent.end(), "FF0F"), 0);

    // Started anew, only the new run's answers count.
    flow->start(printer(kWifiConfigure), network());
    stale({2, 31});
    EXPECT_TRUE(sink.pages.empty());
    script.heldSet({1, 0xFFFF});
    EXPECT_EQ(sink.pages, std::vector<std::string> {"configFailed"});
}

} // namespace
} // namespace lanyard
