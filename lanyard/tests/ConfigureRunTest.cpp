// lanyard-configure's run: the USB search of the framework's fake, its
// reports handed to the manager as the framework's delegate call does, the
// printer's answers scripted, every wait on one fake clock. The discovery's
// wait must end nothing once a printer is taken, and reports that come after
// it must not change the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "FakeScheduler.h"
#include "QMCOM/testing/FakeFramework.h"
#include "TestSupport.h"
#include "lanyard/Manager/QMConfigureRun.h"
#include "platform/dispatch/dispatch.h"

namespace lanyard {
namespace {

using namespace std::chrono_literals;
using qmc::testing::FakeFramework;
using qmc::testing::usbPrinter;

using Report = std::vector<std::shared_ptr<qmc::QMCUSBPrinter>>;

// Runs main-queue tasks until `until` holds; false after 30 s without it.
bool pump(const std::function<bool()> &until)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!until()) {
        if (platform::dispatch::drainMainQueue() > 0)
            continue;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs the main-queue tasks there are, and those they post.
void settleMainQueue()
{
    while (platform::dispatch::drainMainQueue() > 0) {
    }
}

// The printer, as the flow's operations over USB would answer it: on the
// main queue, the address after `notYet` polls that answer without data.
struct Printer
{
    int notYet = 0;
    std::vector<std::string> sent; // "FF21 <uri>" ...

    QMConfigOps ops()
    {
        auto later = [](auto done, auto value) { platform::dispatch::mainQueue().async([=] { done(value); }); };
        QMConfigOps o;
        o.wake = [this](const std::string &uri, uint32_t, QMManager::WakeCompletion c) {
            sent.push_back("FF21 " + uri);
            platform::dispatch::mainQueue().async([c] { c(true, ""); });
        };
        o.setWiFi = [this, later](const std::string &uri, uint32_t, const std::string &, const platform::Secret &,
                        QMManager::ResultCompletion c) {
            sent.push_back("FF80 " + uri);
            later(c, CodeResult {0, 1});
        };
        o.readAddress = [this, later](const std::string &uri, uint32_t, QMManager::TextCompletion c) {
            sent.push_back("FF0F " + uri);
            later(c, notYet-- > 0 ? CodeText {7, kNoDataText} : CodeText {0, "192.168.7.20"});
        };
        return o;
    }
};

TEST(ConfigureRun, DiscoveryWaitAndLateReports)
{
    const std::string kURI42 = "usb://Kelmar/KP-3100DW?serial=KP0042";
    const auto p42 = [] { return usbPrinter("Kelmar", "KP-3100DW", "KP0042", 0x34fa, 0x3100, 0x01100000); };
    const auto p07 = [] { return usbPrinter("Kelmar", "KP-3100DW", "KP0007", 0x34fa, 0x3100, 0x01200000); };
    struct Case
    {
        const char *name;
        std::chrono::milliseconds wait;
        std::string serial;
        std::vector<Report> reports; // while the search runs
        std::vector<Report> late; // once the printer was taken
        int notYet;
        int status;
        std::string message;
        std::chrono::milliseconds endsAt;
    };
    const Case cases[] = {
        {"the wait is shorter than the pause after the settings", 3s, "", {{p42()}}, {}, 0, kConfigureJoined,
            "joined \"HomeNet\"; address read back: 192.168.7.20", 5s},
        {"the address comes on the fourth poll, after the wait", 10s, "", {{p42()}}, {}, 3, kConfigureJoined,
            "joined \"HomeNet\"; address read back: 192.168.7.20", 11s},
        {"the printer asked for comes in the second report; later reports list another", 10s, "KP0042",
            {{p07()}, {p07(), p42()}}, {{p07()}, {}}, 3, kConfigureJoined,
            "joined \"HomeNet\"; address read back: 192.168.7.20", 11s},
        {"no printer within the wait", 4s, "KP0042", {{}, {p07()}}, {}, 0, kConfigureNoPrinter,
            "no supported USB printer found", 4s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::PrivateRoot root({testing::entry("KP-3100DW", "1")});
        QMManager::shared().getInstallList();
        FakeFramework fake;
        auto clock = std::make_shared<testing::FakeScheduler>();
        Printer printer;
        printer.notYet = c.notYet;
        std::vector<QMConfigureResult> results;
        std::chrono::milliseconds endedAt {-1};
        QMConfigureRequest request;
        request.ssid = "HomeNet";
        request.password = platform::Secret("secret12");
        request.serial = c.serial;
        request.wait = c.wait;
        auto run = QMConfigureRun::create(QMManager::shared(), printer.ops(), clock, request,
            [&](const QMConfigureResult &r) {
                results.push_back(r);
                endedAt = clock->now();
            });
        platform::dispatch::mainQueue().async([run] { run->start(); });
        ASSERT_TRUE(pump([&] { return fake.usbSearchRunning(); }));

        for (const auto &report : c.reports) {
            QMManager::shared().refreshUSBPrinterList(report);
            settleMainQueue();
        }
        // A printer taken: the commands start once the search has stopped
        // (off the main queue); the clock stands still until then.
        if (c.status == kConfigureJoined) {
            ASSERT_TRUE(pump([&] { return !printer.sent.empty(); })) << "the printer was taken";
        }
        if (!c.late.empty()) {
            for (const auto &report : c.late) {
                QMManager::shared().refreshUSBPrinterList(report);
                settleMainQueue();
            }
        }
        // The clock moves on in steps; whatever falls due runs, in order.
        // Without a printer the run ends once the search has stopped.
        while (results.empty() && clock->now() < 60s) {
            settleMainQueue();
            if (!results.empty())
                break;
            if (clock->pendingCount() > 0)
                clock->advance(100ms);
            else
                ASSERT_TRUE(pump([&] { return !results.empty() || clock->pendingCount() > 0; }));
        }
        // Nothing ends the run a second time.
        clock->advance(60s);
        settleMainQueue();

        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, c.status);
        EXPECT_EQ(results[0].message, c.message);
        EXPECT_EQ(endedAt, c.endsAt);
        if (c.status == kConfigureJoined) {
            ASSERT_TRUE(results[0].printer);
            EXPECT_EQ(results[0].printer->usbObj.URI, kURI42);
            EXPECT_EQ(results[0].printer->ip, "192.168.7.20");
            for (const auto &line : printer.sent)
                EXPECT_NE(line.find(kURI42), std::string::npos) << line;
            EXPECT_EQ(std::count_if(printer.sent.begin(), printer.sent.end(),
                          [](const std::string &l) { return l.starts_with("FF0F"); }),
                c.notYet + 1);
        } else {
            EXPECT_TRUE(printer.sent.empty());
        }
        EXPECT_FALSE(fake.usbSearchRunning()) << "the search was stopped";
        QMManager::shared().waitForDiscoveryCalls();
    }
}

// A report already on its way to the main queue when the listener is cleared
// (lanyard-configure clears it once it has its printer) does not reach it;
// a listener set afterwards hears the next report.
TEST(ConfigureRun, ClearedListenerMissesReportsOnTheirWay)
{
    testing::PrivateRoot root({testing::entry("KP-3100DW", "1")});
    auto &manager = QMManager::shared();
    manager.getInstallList();
    int first = 0, second = 0;
    manager.setOnPrinterListChanged([&] { ++first; });
    manager.refreshUSBPrinterList({usbPrinter("Kelmar", "KP-3100DW", "KP0042")});
    manager.setOnPrinterListChanged({});
    settleMainQueue();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(manager.printerList().size(), 1u);
    manager.setOnPrinterListChanged([&] { ++second; });
    manager.refreshUSBPrinterList({});
    settleMainQueue();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    manager.setOnPrinterListChanged({});
}

} // namespace
} // namespace lanyard
