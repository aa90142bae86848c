// The simulated bus end to end: tools/sim/usbbus.py runs as a child process,
// devices are plugged in and out, and everything goes through platform/usb.
#include "platform/usb/testing/sim_bus.h"
#include "platform/usb/usb.h"
#include "sim_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace usb = platform::usb;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kVendor = 0x34fa;

// The bus with plug() taking JSON records, failing the test on errors.
class BusProcess : public usb::testing::SimBus
{
public:
    BusProcess()
    {
        if (!running())
            throw std::runtime_error("usbbus.py did not come up");
    }
    uint64_t plug(const std::string &type, const nlohmann::json &args, uint8_t bus, std::vector<uint8_t> ports)
    {
        uint64_t id = SimBus::plug(type, args.dump(), bus, ports);
        if (id == 0)
            throw std::runtime_error("plug failed");
        return id;
    }
    void unplug(uint64_t id) { ASSERT_TRUE(SimBus::unplug(id)); }
    const std::string &socket() const { return socketPath(); }
};

// Two devices: a loopback printer-like device and a second one on a hub.
class SimBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        printer_ = bus_.plug("loopback", {{"product_id", 0x0001}, {"serial", "LOOP-A"}}, 1, {2});
        scanner_ = bus_.plug(
            "loopback", {{"product_id", 0x1001}, {"serial", "Scan-B"}, {"product", "orvane S1"}}, 3, {1, 4});
        ASSERT_EQ(usb::createSimContext(bus_.socket(), ctx_), usb::Error::Success);
    }

    std::unique_ptr<usb::Device> openScanner()
    {
        std::unique_ptr<usb::Device> dev;
        EXPECT_EQ(ctx_->openByLocation(0x03140000, kVendor, 0x1001, dev), usb::Error::Success);
        if (dev) {
            EXPECT_EQ(dev->claimInterface(0), usb::Error::Success);
        }
        return dev;
    }

    BusProcess bus_;
    uint64_t printer_ = 0, scanner_ = 0;
    std::unique_ptr<usb::Context> ctx_;
};

TEST_F(SimBusTest, ListsDevicesWithIdsLocationsAndStrings)
{
    // The environment variable picks the simulated bus.
    bus_.exportEnvironment();
    std::unique_ptr<usb::Context> ctx;
    usb::Error made = usb::createContext(ctx);
    unsetenv("KELMAR_USB_SIM");
    ASSERT_EQ(made, usb::Error::Success);
    EXPECT_STREQ(ctx->backendName(), "sim");

    std::vector<usb::DeviceInfo> list;
    ASSERT_EQ(ctx->devices(list), usb::Error::Success);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vendorId, kVendor);
    EXPECT_EQ(list[0].productId, 0x0001);
    EXPECT_EQ(list[0].locationId, 0x01200000u);
    EXPECT_EQ(list[0].serialNumber, "LOOP-A");
    EXPECT_EQ(list[0].manufacturer, "Kelmar");
    EXPECT_EQ(list[1].productId, 0x1001);
    EXPECT_EQ(list[1].locationId, 0x03140000u);
    EXPECT_EQ(list[1].ports, (std::vector<uint8_t> {1, 4}));
    EXPECT_EQ(list[1].serialNumber, "Scan-B");
    EXPECT_EQ(list[1].product, "orvane S1");
    ASSERT_FALSE(list[1].interfaces.empty());
    usb::Endpoints e = usb::findEndpoints(list[1].interfaces[0]);
    EXPECT_EQ(e.bulkOut, 0x01);
    EXPECT_EQ(e.bulkIn, 0x81);
    EXPECT_EQ(e.interruptIn, 0x83);
}

TEST_F(SimBusTest, OpenRoads)
{
    struct Case
    {
        const char *road;
        std::function<usb::Error(std::unique_ptr<usb::Device> &)> open;
        usb::Error error;
        const char *serial;
    } cases[] = {
        {"location", [&](auto &d) { return ctx_->openByLocation(0x03140000, kVendor, 0x1001, d); }, usb::Error::Success,
            "Scan-B"},
        {"location, any ids", [&](auto &d) { return ctx_->openByLocation(0x01200000, 0, 0, d); }, usb::Error::Success,
            "LOOP-A"},
        {"location with other ids", [&](auto &d) { return ctx_->openByLocation(0x03140000, kVendor, 0x0001, d); },
            usb::Error::NotFound, nullptr},
        {"ids", [&](auto &d) { return ctx_->openByIds(kVendor, 0x1001, d); }, usb::Error::Success, "Scan-B"},
        {"any ids: first listed", [&](auto &d) { return ctx_->openByIds(0, 0, d); }, usb::Error::Success, "LOOP-A"},
        {"serial, other case", [&](auto &d) { return ctx_->openBySerial("scan-b", kVendor, 0, d); },
            usb::Error::Success, "Scan-B"},
        {"unknown serial", [&](auto &d) { return ctx_->openBySerial("nope", kVendor, 0, d); }, usb::Error::NotFound,
            nullptr},
        {"empty serial", [&](auto &d) { return ctx_->openBySerial("", 0, 0, d); }, usb::Error::InvalidParam, nullptr},
    };
    for (const Case &c : cases) {
        std::unique_ptr<usb::Device> dev;
        EXPECT_EQ(c.open(dev), c.error) << c.road;
        if (c.serial) {
            ASSERT_TRUE(dev) << c.road;
            EXPECT_EQ(dev->info().serialNumber, c.serial) << c.road;
        } else {
            EXPECT_FALSE(dev) << c.road;
        }
    }
}

TEST_F(SimBusTest, TransfersInBothDirections)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    usb::Endpoints ep;
    ASSERT_EQ(dev->endpoints(0, ep), usb::Error::Success);
    EXPECT_EQ(ep.bulkInMaxPacket, 512);

    // Bulk out, echoed back and read in 4096-byte pieces.
    std::vector<uint8_t> out(10000);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 7);
    size_t done = 0;
    ASSERT_EQ(dev->bulkWrite(ep.bulkOut, out.data(), out.size(), &done, 2000), usb::Error::Success);
    EXPECT_EQ(done, out.size());
    std::vector<uint8_t> in(out.size());
    std::vector<size_t> pieces;
    for (size_t got = 0; got < in.size(); got += done) {
        ASSERT_EQ(dev->bulkRead(ep.bulkIn, in.data() + got, std::min<size_t>(4096, in.size() - got), &done, 2000),
            usb::Error::Success);
        pieces.push_back(done);
    }
    EXPECT_EQ(in, out);
    EXPECT_EQ(pieces, (std::vector<size_t> {4096, 4096, 1808}));

    // A short packet ends a read early and is not an error.
    const uint8_t small[] = {1, 2, 3};
    ASSERT_EQ(dev->bulkWrite(ep.bulkOut, small, sizeof small, &done, 2000), usb::Error::Success);
    uint8_t buf[4096];
    ASSERT_EQ(dev->bulkRead(ep.bulkIn, buf, sizeof buf, &done, 2000), usb::Error::Success);
    EXPECT_EQ(done, 3u);

    // Control OUT stores a record that control IN and the interrupt pipe hand back.
    uint8_t record[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    ASSERT_EQ(dev->control(0x40, 0x01, 0, 0, record, sizeof record, &done, 1000), usb::Error::Success);
    EXPECT_EQ(done, sizeof record);
    uint8_t back[64] = {};
    ASSERT_EQ(dev->control(0xc0, 0x02, 0, 0, back, sizeof back, &done, 1000), usb::Error::Success);
    EXPECT_EQ(std::vector<uint8_t>(back, back + done), std::vector<uint8_t>(record, record + sizeof record));
    uint8_t button[8] = {};
    ASSERT_EQ(dev->interruptRead(ep.interruptIn, button, sizeof button, &done, 0), usb::Error::Success);
    EXPECT_EQ(done, 5u); // a shorter record than asked for
    EXPECT_EQ(button[4], 0x50);

    // Standard requests: the device descriptor and a string.
    uint8_t desc[18] = {};
    ASSERT_EQ(dev->control(0x80, 0x06, 0x0100, 0, desc, sizeof desc, &done, 1000), usb::Error::Success);
    const uint8_t expected[18]
        = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0xfa, 0x34, 0x01, 0x10, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(desc, desc + done), std::vector<uint8_t>(expected, expected + 18));
    std::string product;
    ASSERT_EQ(dev->stringDescriptor(dev->info().iProduct, product), usb::Error::Success);
    EXPECT_EQ(product, "orvane S1");

    // An unknown request stalls; clear halt and reset are accepted.
    EXPECT_EQ(dev->control(0xc0, 0x77, 0, 0, back, sizeof back, &done, 1000), usb::Error::Stall);
    EXPECT_EQ(dev->clearHalt(ep.bulkIn), usb::Error::Success);
    EXPECT_EQ(dev->reset(), usb::Error::Success);
}

TEST_F(SimBusTest, ArgumentsAreChecked)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    uint8_t buf[8];
    size_t done = 99;
    EXPECT_EQ(dev->bulkRead(0x01, buf, sizeof buf, &done, 100), usb::Error::InvalidParam); // OUT endpoint
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(dev->bulkWrite(0x81, buf, sizeof buf, &done, 100), usb::Error::InvalidParam); // IN endpoint
    EXPECT_EQ(dev->bulkRead(0x81, nullptr, 8, &done, 100), usb::Error::InvalidParam);
    EXPECT_EQ(dev->interruptRead(0x83, buf, 0, &done, 100), usb::Error::InvalidParam);
    EXPECT_EQ(dev->control(0xc0, 0x02, 0, 0, nullptr, 8, &done, 100), usb::Error::InvalidParam);
    EXPECT_EQ(dev->claimInterface(5), usb::Error::NotFound);
    EXPECT_EQ(dev->setAltSetting(0, 1), usb::Error::NotFound);
    usb::Endpoints ep;
    EXPECT_EQ(dev->endpoints(5, ep), usb::Error::NotFound);
}

TEST_F(SimBusTest, BulkReadTimesOut)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    uint8_t buf[64];
    size_t done = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dev->bulkRead(0x81, buf, sizeof buf, &done, 300), usb::Error::Timeout);
    EXPECT_EQ(done, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(SimBusTest, ClaimedInterfaceIsBusyForOthers)
{
    auto first = openScanner();
    ASSERT_TRUE(first);
    std::unique_ptr<usb::Context> other;
    ASSERT_EQ(usb::createSimContext(bus_.socket(), other), usb::Error::Success);
    std::unique_ptr<usb::Device> second;
    ASSERT_EQ(other->openByLocation(0x03140000, 0, 0, second), usb::Error::Success);
    EXPECT_EQ(second->claimInterface(0), usb::Error::Busy);

    // Closing the first holder frees the interface.
    first.reset();
    usb::Error e = usb::Error::Busy;
    for (int i = 0; i < 50 && e == usb::Error::Busy; ++i) {
        e = second->claimInterface(0);
        if (e == usb::Error::Busy)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(e, usb::Error::Success);
}

TEST_F(SimBusTest, InterruptReadAbortedFromAnotherThread)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t rec[8];
        size_t done = 0;
        return dev->interruptRead(0x83, rec, sizeof rec, &done, 0);
    });
    // The abort only ends reads already waiting; repeat until ours was.
    while (reader.wait_for(20ms) != std::future_status::ready)
        dev->abortPipe(0x83);
    EXPECT_EQ(reader.get(), usb::Error::Aborted);

    // The aborted read has not eaten the next record.
    uint8_t record[] = {0xaa, 0xbb};
    size_t done = 0;
    ASSERT_EQ(dev->control(0x40, 0x01, 0, 0, record, sizeof record, &done, 1000), usb::Error::Success);
    uint8_t rec[8] = {};
    ASSERT_EQ(dev->interruptRead(0x83, rec, sizeof rec, &done, 2000), usb::Error::Success);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(rec[1], 0xbb);
}

// Collects hotplug events for a test to wait on.
struct EventLog
{
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<usb::HotplugEvent, usb::DeviceInfo>> events;

    void add(usb::HotplugEvent e, const usb::DeviceInfo &d)
    {
        std::lock_guard lk(mu);
        events.emplace_back(e, d);
        cv.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 5s, [&] { return events.size() >= n; });
    }
    size_t size()
    {
        std::lock_guard lk(mu);
        return events.size();
    }
};

TEST_F(SimBusTest, ArrivalAndRemovalNotifications)
{
    EventLog log;
    int id = ctx_->addHotplugCallback([&](usb::HotplugEvent e, const usb::DeviceInfo &d) { log.add(e, d); }, true);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(log.waitFor(2)); // the two attached at start
    EXPECT_EQ(log.events[0].first, usb::HotplugEvent::Arrived);
    EXPECT_EQ(log.events[1].second.serialNumber, "Scan-B");

    uint64_t third = bus_.plug("loopback", {{"serial", "NEW-3"}}, 2, {3});
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.events[2].first, usb::HotplugEvent::Arrived);
    EXPECT_EQ(log.events[2].second.locationId, 0x02300000u);
    EXPECT_EQ(log.events[2].second.serialNumber, "NEW-3");

    bus_.unplug(third);
    ASSERT_TRUE(log.waitFor(4));
    EXPECT_EQ(log.events[3].first, usb::HotplugEvent::Left);
    EXPECT_EQ(log.events[3].second.serialNumber, "NEW-3");
    EXPECT_EQ(log.events[3].second.locationId, 0x02300000u);

    // A second registration without enumeration sees only later events.
    EventLog late;
    int id2 = ctx_->addHotplugCallback([&](usb::HotplugEvent e, const usb::DeviceInfo &d) { late.add(e, d); }, false);
    ASSERT_GT(id2, 0);
    ctx_->removeHotplugCallback(id);
    bus_.unplug(printer_);
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_EQ(late.events[0].first, usb::HotplugEvent::Left);
    EXPECT_EQ(late.events[0].second.serialNumber, "LOOP-A");
    EXPECT_EQ(log.size(), 4u); // removed: nothing more
}

TEST_F(SimBusTest, DeviceUnpluggedWhileTransfersWait)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t rec[8];
        size_t done = 0;
        return dev->interruptRead(0x83, rec, sizeof rec, &done, 0);
    });
    std::this_thread::sleep_for(100ms);
    bus_.unplug(scanner_);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), usb::Error::NoDevice);

    // The handle stays safe to use and says the device is gone.
    uint8_t buf[4] = {};
    size_t done = 0;
    EXPECT_EQ(dev->bulkWrite(0x01, buf, sizeof buf, &done, 500), usb::Error::NoDevice);
    EXPECT_EQ(dev->control(0xc0, 0x02, 0, 0, buf, sizeof buf, &done, 500), usb::Error::NoDevice);

    // Plugged in again at the same place: a new device, found by location.
    bus_.plug("loopback", {{"product_id", 0x1001}, {"serial", "Scan-B"}}, 3, {1, 4});
    std::unique_ptr<usb::Device> again;
    EXPECT_EQ(ctx_->openByLocation(0x03140000, kVendor, 0x1001, again), usb::Error::Success);
}

// Misbehaving devices give error codes, never a crash or a hang.
TEST_F(SimBusTest, BadDeviceAnswers)
{
    bus_.plug("faulty", {{"fault", "oversize"}, {"serial", "F-OVER"}}, 4, {1});
    bus_.plug("faulty", {{"fault", "vanish"}, {"serial", "F-GONE"}}, 4, {2});
    bus_.plug("faulty", {{"fault", "stall"}, {"serial", "F-STALL"}}, 4, {3});
    bus_.plug("faulty", {{"fault", "bad_done"}, {"serial", "F-DONE"}}, 4, {4});

    auto open = [&](const char *serial) {
        std::unique_ptr<usb::Device> d;
        EXPECT_EQ(ctx_->openBySerial(serial, 0, 0, d), usb::Error::Success) << serial;
        return d;
    };
    uint8_t buf[100];
    size_t done = 0;

    auto over = open("F-OVER");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->bulkRead(0x81, buf, sizeof buf, &done, 1000), usb::Error::Overflow);
    EXPECT_EQ(done, sizeof buf); // filled, nothing past the buffer
    EXPECT_EQ(over->interruptRead(0x83, buf, 8, &done, 1000), usb::Error::Overflow);
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(over->control(0xc0, 0x02, 0, 0, buf, 10, &done, 1000), usb::Error::Overflow);
    EXPECT_EQ(done, 10u);

    auto gone = open("F-GONE");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->bulkRead(0x81, buf, sizeof buf, &done, 0), usb::Error::NoDevice);
    EXPECT_EQ(gone->bulkRead(0x81, buf, sizeof buf, &done, 0), usb::Error::NoDevice);

    auto stall = open("F-STALL");
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->bulkRead(0x81, buf, sizeof buf, &done, 1000), usb::Error::Stall);
    EXPECT_EQ(stall->bulkRead(0x81, buf, sizeof buf, &done, 1000), usb::Error::Stall); // stays halted
    EXPECT_EQ(stall->clearHalt(0x81), usb::Error::Success);
    const uint8_t data[] = {9, 8, 7};
    ASSERT_EQ(stall->bulkWrite(0x01, data, sizeof data, &done, 1000), usb::Error::Success);

    auto lying = open("F-DONE");
    ASSERT_TRUE(lying);
    EXPECT_EQ(lying->bulkWrite(0x01, data, sizeof data, &done, 1000), usb::Error::Io);
}

TEST_F(SimBusTest, BusGoneEndsEverything)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    EventLog log;
    ASSERT_GT(
        ctx_->addHotplugCallback([&](usb::HotplugEvent e, const usb::DeviceInfo &d) { log.add(e, d); }, false), 0);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t rec[8];
        size_t done = 0;
        return dev->interruptRead(0x83, rec, sizeof rec, &done, 0);
    });
    std::this_thread::sleep_for(100ms);
    bus_.stop();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), usb::Error::NoDevice);
    ASSERT_TRUE(log.waitFor(2)); // both devices reported gone
    EXPECT_EQ(log.events[0].first, usb::HotplugEvent::Left);
    std::vector<usb::DeviceInfo> list;
    EXPECT_EQ(ctx_->devices(list), usb::Error::NoDevice);
}

// A bus that answers with garbage: a one-shot server in this process.
class FakeBus
{
public:
    explicit FakeBus(std::vector<uint8_t> answer)
        : answer_(std::move(answer))
    {
        char tmpl[] = "/tmp/usbbus-fake-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/bus";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 1) != 0)
            throw std::runtime_error("bind");
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            uint8_t skip[256];
            (void)!recv(c, skip, sizeof skip, 0); // the hello
            (void)!send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    ~FakeBus()
    {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        std::filesystem::remove_all(dir_);
    }
    const std::string &path() const { return path_; }

private:
    std::vector<uint8_t> answer_;
    std::string dir_, path_;
    int fd_ = -1;
    std::thread thread_;
};

TEST(SimBusGarbage, MalformedAnswersFailCleanly)
{
    auto frame = [](const std::string &json) { return usb::sim::encodeFrame(json, {}); };
    struct Case
    {
        const char *what;
        std::vector<uint8_t> answer;
        usb::Error error;
    } cases[] = {
        {"length beyond the limit", {0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0}, usb::Error::NoDevice},
        {"not JSON", frame("{nope"), usb::Error::NoDevice},
        {"not an object", frame("[1,2]"), usb::Error::NoDevice},
        {"truncated frame", {0, 0, 0, 40, 0, 0, 0, 0, '{'}, usb::Error::NoDevice},
        {"unknown error name", frame(R"({"id":1,"error":"weird"})"), usb::Error::Io},
        {"wrong version", frame(R"({"id":1,"version":99})"), usb::Error::NotSupported},
    };
    for (const Case &c : cases) {
        FakeBus fake(c.answer);
        std::unique_ptr<usb::Context> ctx;
        EXPECT_EQ(usb::createSimContext(fake.path(), ctx), c.error) << c.what;
        EXPECT_FALSE(ctx) << c.what;
    }
    std::unique_ptr<usb::Context> ctx;
    EXPECT_EQ(usb::createSimContext("/nonexistent/bus", ctx), usb::Error::NoDevice);
    EXPECT_EQ(usb::createSimContext(std::string(200, 'x'), ctx), usb::Error::InvalidParam);
}

} // namespace

namespace {

TEST_F(SimBusTest, DeviceOutlivesItsContext)
{
    auto dev = openScanner();
    ASSERT_TRUE(dev);
    ctx_.reset();
    const uint8_t data[] = {1, 2, 3, 4};
    size_t done = 0;
    ASSERT_EQ(dev->bulkWrite(0x01, data, sizeof data, &done, 1000), usb::Error::Success);
    uint8_t back[8] = {};
    ASSERT_EQ(dev->bulkRead(0x81, back, sizeof back, &done, 1000), usb::Error::Success);
    EXPECT_EQ(done, sizeof data);
}

} // namespace

namespace {

TEST_F(SimBusTest, CallbackMayRemoveItself)
{
    EventLog log;
    std::atomic<int> id {0};
    id = ctx_->addHotplugCallback(
        [&](usb::HotplugEvent e, const usb::DeviceInfo &d) {
            log.add(e, d);
            ctx_->removeHotplugCallback(id);
        },
        false);
    ASSERT_GT(id.load(), 0);
    EventLog other; // a second listener shows that later events were sent
    ASSERT_GT(
        ctx_->addHotplugCallback([&](usb::HotplugEvent e, const usb::DeviceInfo &d) { other.add(e, d); }, false), 0);
    bus_.plug("loopback", {{"serial", "X-1"}}, 5, {1});
    bus_.plug("loopback", {{"serial", "X-2"}}, 5, {2});
    ASSERT_TRUE(other.waitFor(2));
    EXPECT_EQ(log.size(), 1u);
}

} // namespace
