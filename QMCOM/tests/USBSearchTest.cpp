// The USB search over the simulated bus: printers plugged in and pulled out
// reach the delegate's list, the filter decides which devices count, and a
// stopped search says nothing more.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "FakeQMCLibrary.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Private/QMCServer+USB.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/peer.h"

using namespace qmc;
using namespace std::chrono_literals;
using qmc::test::FakeQMCLibrary;

namespace {

using Summary = std::vector<std::string>;

Summary Summarise(const std::vector<std::shared_ptr<QMCUSBPrinter>> &list)
{
    Summary lines;
    for (const auto &p : list)
        lines.push_back(fmt::format("{:04x}:{:04x} {} {} {} {}", p->VID(), p->PID(), p->product(), p->SN(), p->URI(),
            p->UUID()));
    return lines;
}

std::string Printer(unsigned vendor, unsigned product, const std::string &serial)
{
    return fmt::format(R"({{"vendor_id":{},"product_id":{},"product":"Kelmar KM3190DN","serial":"{}"}})", vendor,
        product, serial);
}

std::string Line(const std::string &ids, const std::string &serial, const std::string &uuid)
{
    return ids + " Kelmar KM3190DN " + serial + " usb://Kelmar/Kelmar%20KM3190DN?serial=" + serial + " " + uuid;
}

const std::string kUUID_A = "00004142-3132-3334-3536-373839303132"; // AB123456789012
const std::string kUUID_B = "00000000-0000-0000-0000-000000004232"; // B2

class USBSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string> {platform::usb::testing::SimBus::scriptPath().substr(
                                          0, platform::usb::testing::SimBus::scriptPath().rfind('/'))
                + "/printer.py"});
        KELMAR_REQUIRE_PEER(bus->running(), "the simulated USB bus did not start");
        bus->exportEnvironment();
        QMCCommon::shared().setLibrary(std::make_shared<FakeQMCLibrary>());
        delegate = std::make_shared<QMCServerDelegate>();
        delegate->refreshUSBPrinterList = [this](std::vector<std::shared_ptr<QMCUSBPrinter>> list) {
            std::lock_guard<std::mutex> lock(mutex);
            lists.push_back(Summarise(list));
            arrived.notify_all();
        };
        QMCServer::shared().setDelegate(delegate);
    }

    void TearDown() override
    {
        QMCServer::shared().removeUSBSearchService();
        QMCServer::shared().setDelegate(nullptr);
        QMCCommon::shared().setUSBSearchService(nullptr);
        QMCCommon::shared().setLibrary(nullptr);
    }

    std::shared_ptr<QMCUSBSearch> Install(std::chrono::milliseconds emptyReportDelay)
    {
        QMCUSBSearchOptions options;
        options.emptyReportDelay = emptyReportDelay;
        auto search = std::make_shared<QMCUSBSearch>(options);
        QMCCommon::shared().setUSBSearchService(search);
        return search;
    }

    // Waits for the next list.
    std::optional<Summary> Next()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, 20s, [&] { return !lists.empty(); }))
            return std::nullopt;
        Summary list = lists.front();
        lists.erase(lists.begin());
        return list;
    }

    // The lists that came since the last call, behind a marker list sent
    // through the delegate's queue.
    std::vector<Summary> Rest()
    {
        auto marker = QMCUSBPrinter::initWithVID(0xffff, 0xffff, 0);
        QMCServer::shared().deliverUSBPrinterList({marker});
        const Summary markerLine = Summarise({marker});
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, 10s, [&] { return !lists.empty() && lists.back() == markerLine; });
        std::vector<Summary> out = std::move(lists);
        lists.clear();
        if (!out.empty() && out.back() == markerLine)
            out.pop_back();
        else
            ADD_FAILURE() << "the marker list never came";
        return out;
    }

    std::unique_ptr<platform::usb::testing::SimBus> bus;
    std::shared_ptr<QMCServerDelegate> delegate;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Summary> lists;
};

TEST_F(USBSearchTest, NothingAttachedGivesOneEmptyListAfterTwoSeconds)
{
    Install(2000ms);
    const auto started = std::chrono::steady_clock::now();
    QMCServer::shared().registerUSBSearchServiceWithVIDs({"0x34fa"});
    auto list = Next();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, Summary {});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2000ms);
    EXPECT_TRUE(Rest().empty());
}

TEST_F(USBSearchTest, PrintersAttachedAtStartComeInOneList)
{
    Install(100ms);
    ASSERT_NE(bus->plug("printer", Printer(0x34FA, 0x3190, "AB123456789012")), 0u);
    ASSERT_NE(bus->plug("printer", Printer(0x34FA, 0x3191, "B2")), 0u);
    ASSERT_NE(bus->plug("printer", Printer(0x05AC, 0x3191, "APPLE1")), 0u);
    // An empty filter accepts every device, but never one of Apple's.
    QMCServer::shared().registerUSBSearchServiceWithVID_PIDs({});
    auto list = Next();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (Summary {Line("34fa:3190", "AB123456789012", kUUID_A), Line("34fa:3191", "B2", kUUID_B)}));
    std::this_thread::sleep_for(500ms); // well past the empty-list report, which stays away
    EXPECT_TRUE(Rest().empty());
    const auto printers = QMCCommon::shared().usbList.snapshot();
    ASSERT_EQ(printers.size(), 2u);
    EXPECT_EQ(printers[0]->manufacturer(), "Kelmar");
    EXPECT_EQ(printers[0]->serialNumber(), "AB123456789012");
    EXPECT_NE(printers[0]->locationID(), printers[1]->locationID());
}

TEST_F(USBSearchTest, PluggedAndPulledPrintersFollowTheBus)
{
    Install(1h);
    QMCServer::shared().registerUSBSearchServiceWithVIDs({"0x34fa"});
    const std::string a = Line("34fa:3190", "AB123456789012", kUUID_A);
    const std::string b = Line("34fa:3191", "B2", kUUID_B);
    uint64_t idA = 0, idB = 0;
    struct Step
    {
        const char *what;
        std::function<void()> act;
        Summary list;
    };
    const Step steps[] = {
        {"a printer comes", [&] { idA = bus->plug("printer", Printer(0x34FA, 0x3190, "AB123456789012")); }, {a}},
        {"a second one", [&] { idB = bus->plug("printer", Printer(0x34FA, 0x3191, "B2")); }, {a, b}},
        {"another vendor's device is no printer of ours but the list is told again",
            [&] { bus->plug("printer", Printer(0x1234, 0x0001, "X")); }, {a, b}},
        {"the first goes", [&] { bus->unplug(idA); }, {b}},
        {"the last goes", [&] { bus->unplug(idB); }, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        auto list = Next();
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(*list, step.list);
    }
    EXPECT_TRUE(Rest().empty());
}

TEST_F(USBSearchTest, StartingAgainLeavesOneListenerAndStoppedOnesStayQuiet)
{
    Install(1h);
    QMCServer &server = QMCServer::shared();
    server.registerUSBSearchServiceWithVIDs({"0x34fa"});
    server.removeUSBSearchService();
    server.registerUSBSearchServiceWithVIDs({"0x34fa"});
    bus->plug("printer", Printer(0x34FA, 0x3190, "AB123456789012"));
    ASSERT_TRUE(Next().has_value());
    EXPECT_TRUE(Rest().empty()) << "one listener, one list";

    server.removeUSBSearchService();
    EXPECT_EQ(QMCCommon::shared().usbList.count(), 0u);
    const uint64_t late = bus->plug("printer", Printer(0x34FA, 0x3191, "B2"));
    bus->unplug(late);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Rest().empty());
    EXPECT_EQ(QMCCommon::shared().usbList.count(), 0u);
}

TEST(USBSearchFilter, VendorAndProductTexts)
{
    const VIDPIDFilter products = {{"34fa", {"0x0001", "2"}}};
    const VIDPIDFilter twoTextsOneVendor = {{"0x34fa", {"0x0001"}}, {"34fa", {}}}; // "0x34fa" sorts first
    const struct
    {
        const char *what;
        VIDPIDFilter filter;
        uint16_t vid, pid;
        bool accepted;
    } cases[] = {
        {"empty filter", {}, 0x1234, 0x5678, true},
        {"listed product with prefix", products, 0x34FA, 0x0001, true},
        {"listed product without prefix", products, 0x34FA, 0x0002, true},
        {"other product", products, 0x34FA, 0x0003, false},
        {"other vendor", products, 0x34FB, 0x0001, false},
        {"any product", {{"0x34fa", {}}}, 0x34FA, 0x7777, true},
        {"only the low 16 bits count", {{"0x134fa", {}}}, 0x34FA, 1, true},
        {"not hexadecimal", {{"zz", {}}}, 0x34FA, 1, false},
        {"'0X' gets a second prefix and reads as 0", {{"0X34fa", {}}}, 0x34FA, 1, false},
        {"vendor 0 matches nothing", {{"0", {}}}, 0, 1, false},
        {"product 0 matches nothing", {{"0x34fa", {"0"}}}, 0x34FA, 0, false},
        {"the first text of a vendor decides", twoTextsOneVendor, 0x34FA, 0x0002, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCUSBSearch::accepts(c.filter, c.vid, c.pid), c.accepted) << c.what;

    const struct
    {
        std::string text;
        uint16_t value;
    } values[] = {{"34fa", 0x34fa}, {"0x34FA", 0x34fa}, {"0x134fa", 0x34fa}, {"12zz", 0x12}, {"", 0}, {"0x", 0},
        {"ffffffffffffffffff", 0xffff}};
    for (const auto &v : values)
        EXPECT_EQ(QMCUSBSearch::hexTextValue(v.text), v.value) << v.text;
}

} // namespace
