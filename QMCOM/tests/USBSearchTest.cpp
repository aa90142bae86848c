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

// Holds the first thread that passes until released, as a slow device or a
// busy machine holds the search's listener.
class Gate
{
public:
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
        waiting_ = false;
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
    }
    // Whether a thread came to the gate while it was held (bounded wait).
    bool waitForSomeone()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return waiting_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, waiting_ = false;
};

// The bus as the search sees it, with gates before it is listed and before a
// device is opened (the string descriptors are read after the open).
class GatedContext : public platform::usb::Context
{
public:
    GatedContext(std::unique_ptr<platform::usb::Context> inner, Gate &listing, Gate &opening)
        : inner_(std::move(inner))
        , listing_(listing)
        , opening_(opening)
    {
    }
    const char *backendName() const override { return inner_->backendName(); }
    platform::usb::Error devices(std::vector<platform::usb::DeviceInfo> &out) override
    {
        listing_.pass();
        return inner_->devices(out);
    }
    platform::usb::Error open(const platform::usb::DeviceInfo &which,
        std::unique_ptr<platform::usb::Device> &out) override
    {
        opening_.pass();
        return inner_->open(which, out);
    }
    int addHotplugCallback(platform::usb::HotplugCallback cb, bool enumerate) override
    {
        return inner_->addHotplugCallback(std::move(cb), enumerate);
    }
    void removeHotplugCallback(int id) override { inner_->removeHotplugCallback(id); }

private:
    std::unique_ptr<platform::usb::Context> inner_;
    Gate &listing_, &opening_;
};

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
        return Install(std::move(options));
    }

    std::shared_ptr<QMCUSBSearch> Install(QMCUSBSearchOptions options)
    {
        auto search = std::make_shared<QMCUSBSearch>(options);
        QMCCommon::shared().setUSBSearchService(search);
        return search;
    }

    // A search over the gated bus whose empty-list check runs when the test
    // calls EmptyReportFallsDue(); `open` false: the bus cannot be reached.
    void InstallGated(bool open = true)
    {
        QMCUSBSearchOptions options;
        options.openContext = [this, open](std::unique_ptr<platform::usb::Context> &out) {
            std::unique_ptr<platform::usb::Context> inner;
            if (!open)
                return platform::usb::Error::NoDevice;
            const auto e = platform::usb::createContext(inner);
            if (e == platform::usb::Error::Success)
                out = std::make_unique<GatedContext>(std::move(inner), listing, opening);
            return e;
        };
        options.scheduleEmptyReport = [this](std::chrono::milliseconds, std::function<void()> check) {
            emptyCheck = std::move(check);
        };
        Install(std::move(options));
    }

    void EmptyReportFallsDue()
    {
        ASSERT_TRUE(emptyCheck) << "the search scheduled no empty-list check";
        emptyCheck();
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
    Gate listing, opening;
    std::function<void()> emptyCheck;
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

// The empty-list check falls due at a chosen point of the first enumeration:
// printers attached at the start come in one list and are never reported as
// "no printer" first; with none of ours attached the empty list comes once,
// after the enumeration.
TEST_F(USBSearchTest, PrintersAttachedAtStartComeInOneListWhenTheEmptyListFallsDue)
{
    const Summary both = {Line("34fa:3190", "AB123456789012", kUUID_A), Line("34fa:3191", "B2", kUUID_B)};
    enum class Due
    {
        BeforeTheBusIsListed,
        WhileTheFirstPrinterIsOpened,
        AfterTheList,
    };
    struct Case
    {
        const char *what;
        bool printersOfOurs;
        Due due;
        Summary list;
    };
    const Case cases[] = {
        {"due before the bus is listed", true, Due::BeforeTheBusIsListed, both},
        {"due while the first printer's strings are read", true, Due::WhileTheFirstPrinterIsOpened, both},
        {"due after the list came", true, Due::AfterTheList, both},
        {"none of ours attached, due before the bus is listed", false, Due::BeforeTheBusIsListed, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> plugged;
        if (c.printersOfOurs) {
            plugged.push_back(bus->plug("printer", Printer(0x34FA, 0x3190, "AB123456789012")));
            plugged.push_back(bus->plug("printer", Printer(0x34FA, 0x3191, "B2")));
        }
        plugged.push_back(bus->plug("printer", Printer(0x05AC, 0x3191, "APPLE1")));
        for (uint64_t id : plugged)
            ASSERT_NE(id, 0u);
        InstallGated();
        Gate &gate = c.due == Due::BeforeTheBusIsListed ? listing : opening;
        if (c.due != Due::AfterTheList)
            gate.hold();

        // An empty filter accepts every device, but never one of Apple's.
        QMCServer::shared().registerUSBSearchServiceWithVID_PIDs({});
        if (c.due != Due::AfterTheList) {
            ASSERT_TRUE(gate.waitForSomeone());
            EmptyReportFallsDue();
            EXPECT_TRUE(Rest().empty()) << "nothing is reported while the enumeration is under way";
            gate.release();
        }
        auto list = Next();
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(*list, c.list);
        if (c.due == Due::AfterTheList)
            EmptyReportFallsDue();
        EXPECT_TRUE(Rest().empty());
        const auto printers = QMCCommon::shared().usbList.snapshot();
        ASSERT_EQ(printers.size(), c.list.size());
        if (!printers.empty()) {
            EXPECT_EQ(printers[0]->manufacturer(), "Kelmar");
            EXPECT_EQ(printers[0]->serialNumber(), "AB123456789012");
            EXPECT_NE(printers[0]->locationID(), printers[1]->locationID());
        }

        QMCServer::shared().removeUSBSearchService();
        for (uint64_t id : plugged)
            bus->unplug(id);
    }
}

// Plugged after the listener registered for notifications but before it
// listed the bus: the printer is in the listing and arrives as well.
TEST_F(USBSearchTest, APrinterPluggedWhileTheSearchStartsIsListedOnce)
{
    InstallGated();
    listing.hold();
    QMCServer::shared().registerUSBSearchServiceWithVIDs({"0x34fa"});
    ASSERT_TRUE(listing.waitForSomeone());
    const uint64_t id = bus->plug("printer", Printer(0x34FA, 0x3190, "AB123456789012"));
    ASSERT_NE(id, 0u);
    listing.release();

    auto list = Next();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, Summary {Line("34fa:3190", "AB123456789012", kUUID_A)});
    // Its removal, which comes after its arrival, leaves no printer behind.
    bus->unplug(id);
    list = Next();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, Summary {});
    EXPECT_TRUE(Rest().empty());
}

TEST_F(USBSearchTest, ABusThatCannotBeReachedGivesOneEmptyList)
{
    InstallGated(false);
    QMCServer::shared().registerUSBSearchServiceWithVIDs({"0x34fa"});
    EmptyReportFallsDue();
    auto list = Next();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, Summary {});
    EXPECT_TRUE(Rest().empty());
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
