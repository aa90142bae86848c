// Started by platform_usb_libusb_test with umockdev's preload library: the
// real libusb over a mocked sysfs and usbfs made from
// tests/fixtures/two-devices.umockdev, with a device plugged and unplugged.
#include "platform/usb/usb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <sstream>

namespace usb = platform::usb;

namespace {

// umockdev's library through dlopen, so the build needs no GLib headers.
class Testbed
{
public:
    Testbed()
    {
        lib_ = dlopen("libumockdev.so.0", RTLD_NOW);
        if (!lib_)
            return;
        newTestbed_ = reinterpret_cast<void *(*)()>(dlsym(lib_, "umockdev_testbed_new"));
        add_ = reinterpret_cast<int (*)(void *, const char *, ErrorView **)>(
            dlsym(lib_, "umockdev_testbed_add_from_string"));
        uevent_
            = reinterpret_cast<void (*)(void *, const char *, const char *)>(dlsym(lib_, "umockdev_testbed_uevent"));
        remove_ = reinterpret_cast<void (*)(void *, const char *)>(dlsym(lib_, "umockdev_testbed_remove_device"));
        unref_ = reinterpret_cast<void (*)(void *)>(dlsym(lib_, "g_object_unref"));
        if (newTestbed_ && add_ && uevent_ && remove_ && unref_)
            bed_ = newTestbed_();
    }
    ~Testbed()
    {
        if (bed_)
            unref_(bed_); // also removes its folder
    }
    bool ready() const { return bed_ != nullptr; }

    // Adds devices given in umockdev's text form; "" or the error text.
    std::string add(const std::string &text)
    {
        ErrorView *err = nullptr;
        if (add_(bed_, text.c_str(), &err))
            return "";
        return err && err->message ? err->message : "failed";
    }
    void uevent(const std::string &path, const char *action) { uevent_(bed_, path.c_str(), action); }
    void remove(const std::string &path) { remove_(bed_, path.c_str()); }

private:
    struct ErrorView // the public head of a GError
    {
        uint32_t domain;
        int code;
        char *message;
    };
    void *lib_ = nullptr;
    void *bed_ = nullptr;
    void *(*newTestbed_)() = nullptr;
    int (*add_)(void *, const char *, ErrorView **) = nullptr;
    void (*uevent_)(void *, const char *, const char *) = nullptr;
    void (*remove_)(void *, const char *) = nullptr;
    void (*unref_)(void *) = nullptr;
};

// A third device, on port 4 of the root hub.
const char *kThirdDevice = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-4
N: bus/usb/001/006
E: DEVNAME=/dev/bus/usb/001/006
E: DEVTYPE=usb_device
E: DRIVER=usb
E: BUSNUM=001
E: DEVNUM=006
E: MAJOR=189
E: MINOR=5
E: SUBSYSTEM=usb
A: busnum=1
A: devnum=6
A: bConfigurationValue=1
A: bNumConfigurations=1
A: speed=480
H: descriptors=1201000200000040FA34020000010102030109022000010100C0320904000002070102000705010200020007058102000200
)";

std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const usb::DeviceInfo *find(const std::vector<usb::DeviceInfo> &list, uint16_t vid, uint16_t pid)
{
    for (const usb::DeviceInfo &d : list)
        if (d.vendorId == vid && d.productId == pid)
            return &d;
    return nullptr;
}

TEST(LibusbMockedBus, Inside)
{
    const char *fixture = std::getenv("KELMAR_UMOCKDEV_FIXTURE");
    ASSERT_NE(fixture, nullptr);
    Testbed bed;
    ASSERT_TRUE(bed.ready()) << "umockdev's library or preload is missing";
    ASSERT_EQ(bed.add(readFile(fixture)), "");

    std::unique_ptr<usb::Context> ctx;
    ASSERT_EQ(usb::createLibusbContext(ctx), usb::Error::Success);
    std::vector<usb::DeviceInfo> list;
    ASSERT_EQ(ctx->devices(list), usb::Error::Success);
    ASSERT_EQ(list.size(), 4u); // root hub, printer, hub, scanner

    struct Expect
    {
        uint16_t vid, pid;
        std::vector<uint8_t> ports;
        uint32_t location;
        uint8_t bulkOut, bulkIn, interruptIn;
    } expected[] = {
        {0x34fa, 0x0001, {2}, 0x01200000, 0x01, 0x81, 0x00},
        {0x34fa, 0x1001, {3, 4}, 0x01340000, 0x01, 0x81, 0x83},
        {0x0409, 0x2520, {3}, 0x01300000, 0x00, 0x00, 0x81},
        {0x1d6b, 0x0002, {}, 0x01000000, 0x00, 0x00, 0x81},
    };
    for (const Expect &x : expected) {
        const usb::DeviceInfo *d = find(list, x.vid, x.pid);
        ASSERT_NE(d, nullptr) << std::hex << x.vid << ":" << x.pid;
        EXPECT_EQ(d->bus, 1);
        EXPECT_EQ(d->ports, x.ports) << std::hex << x.pid;
        EXPECT_EQ(d->locationId, x.location) << std::hex << x.pid;
        ASSERT_EQ(d->interfaces.size(), 1u);
        usb::Endpoints ep = usb::findEndpoints(d->interfaces[0]);
        EXPECT_EQ(ep.bulkOut, x.bulkOut);
        EXPECT_EQ(ep.bulkIn, x.bulkIn);
        EXPECT_EQ(ep.interruptIn, x.interruptIn);
    }
    EXPECT_EQ(find(list, 0x34fa, 0x1001)->interfaces[0].interfaceClass, 7);
    EXPECT_EQ(find(list, 0x34fa, 0x1001)->interfaces[0].endpoints[2].maxPacketSize, 8);

    // The lookup roads over real libusb data.
    std::unique_ptr<usb::Device> dev;
    ASSERT_EQ(ctx->openByLocation(0x01340000, 0x34fa, 0x1001, dev), usb::Error::Success);
    EXPECT_EQ(dev->info().productId, 0x1001);
    std::unique_ptr<usb::Device> none;
    EXPECT_EQ(ctx->openByLocation(0x01340000, 0x34fa, 0x0001, none), usb::Error::NotFound);
    EXPECT_EQ(ctx->openBySerial("Scan-B", 0x34fa, 0, none), usb::Error::NotFound); // strings unreadable here
    // A device that is not attached cannot be opened.
    usb::DeviceInfo ghost;
    ghost.bus = 250;
    ghost.ports = {9, 9, 9};
    EXPECT_EQ(ctx->open(ghost, none), usb::Error::NoDevice);
    EXPECT_EQ(ctx->openByLocation(0xfa999000, 0, 0, none), usb::Error::NotFound);

    // A device that answers nothing: errors, never success and never a hang.
    uint8_t buf[64];
    size_t done = 99;
    EXPECT_NE(dev->claimInterface(0), usb::Error::Success);
    EXPECT_NE(dev->bulkRead(0x81, buf, sizeof buf, &done, 200), usb::Error::Success);
    EXPECT_EQ(done, 0u);
    EXPECT_NE(dev->interruptRead(0x83, buf, 8, &done, 200), usb::Error::Success);
    EXPECT_NE(dev->control(0xc0, 0x00, 0, 0, buf, sizeof buf, &done, 200), usb::Error::Success);
    std::string s;
    EXPECT_NE(dev->stringDescriptor(1, s), usb::Error::Success);
    EXPECT_EQ(dev->abortPipe(0x83), usb::Error::Success);

    // A device kept after its context is gone still answers (with errors here).
    std::unique_ptr<usb::Context> other;
    ASSERT_EQ(usb::createLibusbContext(other), usb::Error::Success);
    std::unique_ptr<usb::Device> kept;
    ASSERT_EQ(other->openByLocation(0x01200000, 0, 0, kept), usb::Error::Success);
    other.reset();
    EXPECT_NE(kept->bulkRead(0x81, buf, sizeof buf, &done, 100), usb::Error::Success);
    kept.reset();

    // Notifications: first what is attached, then a device plugged and pulled.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint32_t> arrived, left;
    int id = ctx->addHotplugCallback(
        [&](usb::HotplugEvent e, const usb::DeviceInfo &d) {
            std::lock_guard lk(mu);
            (e == usb::HotplugEvent::Arrived ? arrived : left).push_back(d.locationId);
            cv.notify_all();
        },
        true);
    ASSERT_GT(id, 0);
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return arrived.size() == 4; }));
        std::vector<uint32_t> sorted = arrived;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<uint32_t> {0x01000000, 0x01200000, 0x01300000, 0x01340000}));
    }

    const std::string third = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
    ASSERT_EQ(bed.add(kThirdDevice), "");
    bed.uevent(third, "add");
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return arrived.size() == 5; }));
        EXPECT_EQ(arrived.back(), 0x01400000u);
    }
    bed.uevent(third, "remove");
    bed.remove(third);
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !left.empty(); }));
        EXPECT_EQ(left, (std::vector<uint32_t> {0x01400000}));
    }
    ctx->removeHotplugCallback(id);
    std::vector<usb::DeviceInfo> after;
    ASSERT_EQ(ctx->devices(after), usb::Error::Success);
    EXPECT_EQ(after.size(), 4u);
}

} // namespace
