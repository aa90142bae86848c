// The USB walk and the lookups over it, on the simulated bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/usb/testing/sim_bus.h"
#include "platform/usb/usb.h"
#include "scannermanager/ScannerModelTable.h"
#include "scannermanager/common/UsbEnumeration.h"

using namespace scannermanager;

namespace {

std::string ScannerScript() {
    const char *src = std::getenv("KELMAR_SOURCE_DIR");
    return std::string(src ? src : "") + "/tools/sim/scanner.py";
}

std::string Ids(int vid, int pid) {
    return "{\"config\": {\"vid\": " + std::to_string(vid) + ", \"pid\": " + std::to_string(pid) + "}}";
}

struct Visit {
    std::vector<uint32_t> locations;
    int32_t answer = 1;
};

int32_t Record(void *context, uint32_t, uint32_t, uint32_t location) {
    auto *v = static_cast<Visit *>(context);
    v->locations.push_back(location);
    return v->answer;
}

class UsbLookups : public ::testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<platform::usb::testing::SimBus>(std::vector<std::string>{ScannerScript()});
        ASSERT_TRUE(bus->running());
        bus->exportEnvironment();
        // An unsupported device, then both models, one behind a hub port.
        ASSERT_NE(bus->plug("a3scanner", Ids(0x1234, 0x3190), 1, {1}), 0u);
        ASSERT_NE(bus->plug("a3scanner", Ids(0x34FA, 0x3190), 1, {2}), 0u);
        ASSERT_NE(bus->plug("a3scanner", Ids(0x34FA, 0x3191), 2, {3, 1}), 0u);
    }
    void TearDown() override { unsetenv("KELMAR_USB_SIM"); }
    static uint32_t Loc(uint8_t bus, std::vector<uint8_t> ports) { return platform::usb::locationId(bus, ports); }
    std::unique_ptr<platform::usb::testing::SimBus> bus;
};

} // namespace

TEST_F(UsbLookups, WalkVisitsEveryDeviceOrStops) {
    Visit all;
    EXPECT_EQ(enumerateUsbDevices(&all, Record), 0);
    EXPECT_EQ(all.locations, (std::vector<uint32_t>{Loc(1, {1}), Loc(1, {2}), Loc(2, {3, 1})}));
    Visit first;
    first.answer = 0;
    EXPECT_EQ(enumerateUsbDevices(&first, Record), 0);
    EXPECT_EQ(first.locations.size(), 1u);
}

TEST_F(UsbLookups, FindByLocation) {
    EXPECT_STREQ(findUsbDeviceByLocation(Loc(1, {2}))->name, "KM3190DN");
    EXPECT_STREQ(findUsbDeviceByLocation(Loc(2, {3, 1}))->name, "KM3190");
    // Unsupported vendor, or nothing there: the unknown-device row.
    EXPECT_EQ(findUsbDeviceByLocation(Loc(1, {1}))->pid, kUnknownProductId);
    EXPECT_EQ(findUsbDeviceByLocation(Loc(3, {1}))->pid, kUnknownProductId);
}

TEST_F(UsbLookups, ListUsbScanners) {
    Struct_Device devices[20];
    int count = -3;
    EXPECT_EQ(listUsbScanners(devices, 0, &count), -1);
    EXPECT_EQ(count, -3);
    EXPECT_EQ(listUsbScanners(devices, 20, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(devices[0].type, 0);
    EXPECT_EQ(uint32_t(devices[0].usb.locationID), Loc(1, {2}));
    EXPECT_EQ(devices[0].usb.vid, 0x34FA);
    EXPECT_STREQ(devices[1].info->name, "KM3190");
    EXPECT_EQ(listUsbScanners(devices, 1, &count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(UsbLookups, AtMostTenListed) {
    for (uint8_t port = 4; port < 15; ++port)
        ASSERT_NE(bus->plug("a3scanner", Ids(0x34FA, 0x3190), 1, {port}), 0u);
    Struct_Device devices[20];
    int count = 0;
    EXPECT_EQ(listUsbScanners(devices, 20, &count), 0);
    EXPECT_EQ(count, 10);
}
