// The callback table in-process: opening and closing devices, the registry,
// properties built from the bundle and the model, messages, sessions and
// the settings made from set-parameters requests.
#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "CallbackTable.h"
#include "IcaTestSupport.h"
#include "OrvaneScanner_new.h"
#include "platform/imagecapture/UTTypes.h"
#include "platform/imagecapture/Wire.h"
#include "scannermanager/ScanDevice.h"
#include "scannermanager/ScannerModelTable.h"

using namespace foxglove;
using namespace foxglove::test;
using scannermanager::test::LogCapture;

namespace {


// A TCP listener on the scanner's port at an address of our own.
class PortListener {
public:
    PortListener() {
        for (int attempt = 0; attempt < 20 && m_fd < 0; ++attempt) {
            m_address = OwnLoopbackAddress();
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(9200);
            inet_pton(AF_INET, m_address.c_str(), &a.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0)
                m_fd = fd;
            else
                ::close(fd);
        }
    }
    ~PortListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const std::string &address() const { return m_address; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_address;
};

Dict NetParams(const std::string &service, const std::string &address, const std::string &model) {
    return {{ica::kICABonjourServiceNameKey, service},
            {"ipAddress", address},
            {ica::kICABonjourTXTRecordKey, {{"usb_MDL", Dict::binary(std::vector<uint8_t>(model.begin(), model.end()))}}}};
}

class Foxglove : public IcaOverSim {};

TEST_F(Foxglove, UsbRegistryOpensEachLocationOnce) {
    Plug({});
    LogCapture log;
    int r = 1;
    EXPECT_EQ(OpenUsb(0, &r), 0u);
    EXPECT_EQ(r, ica::kICAParamErr);
    EXPECT_EQ(registeredDeviceCount(), 0u);

    const uint32_t first = OpenUsb(Location(), &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(OpenUsb(Location(), &r), 0u);
    EXPECT_EQ(r, ica::kICAParamErr);
    EXPECT_EQ(registeredDeviceCount(), 1u);
    EXPECT_TRUE(log.has("--> _ICD_ScannerOpenUSBDevice\n"));
    EXPECT_TRUE(log.has("<-- _ICD_ScannerOpenUSBDevice\n"));

    // The record the host keeps: a scanner device with the model's name.
    Dict info = host->request({{"slot", 0}, {"location", Location(2)}});
    EXPECT_EQ(info["result"], 0) << "a location without a scanner still gets an object";
    EXPECT_EQ(info["info"]["name"], "Kelmar unknown device");

    EXPECT_EQ(Request(2, first)["result"], 0);
    EXPECT_EQ(registeredDeviceCount(), 1u);
    EXPECT_NE(OpenUsb(Location(), &r), 0u);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Request(2, 0xdead)["result"], ica::kICAParamErr) << "no record";
}

TEST_F(Foxglove, DeviceRecordAndProperties) {
    Plug({});
    Dict r = host->request({{"slot", 0}, {"location", Location()}});
    ASSERT_EQ(r["result"], 0);
    const Dict &info = r["info"];
    EXPECT_EQ(info["type"], ica::kICADevice);
    EXPECT_EQ(info["subtype"], ica::kICADeviceScanner);
    EXPECT_EQ(info["thumbnailSize"], 1);
    EXPECT_EQ(info["name"], "Kelmar KM3190DN");
    EXPECT_EQ(info["creationDate"].get<std::string>().size(), 19u);

    Dict props = Request(11, r["object"])["dict"];
    EXPECT_EQ(props[ica::kICAUserAssignedDeviceNameKey], "Kelmar KM3190DN");
    EXPECT_EQ(props["supportsICARawFileFormat"], 1);
    EXPECT_TRUE(props["Buttons"].is_array());
    EXPECT_EQ(Request(11, 0x777)["result"], ica::kICAParamErr);
}

TEST_F(Foxglove, UnitsFollowTheModel) {
    struct Case {
        const char *what;
        uint32_t pid;
        std::vector<std::string> units;
        Dict available, duplex;
    } cases[] = {
        {"feeder and two sides", 0x3190, {"0", "0-Delay", "2", "2-Delay"}, Dict::array({0, 2}), 1},
        {"flatbed only", 0x3191, {"0", "0-Delay"}, Dict::array({0}), 0},
    };
    uint8_t port = 1;
    for (const Case &c : cases) {
        Plug({{"pid", c.pid}}, port);
        Dict r = host->request({{"slot", 0}, {"location", Location(port)}});
        ++port;
        ASSERT_EQ(r["result"], 0) << c.what;
        // The selected unit as the host reads it.
        Dict got = Request(17, r["object"], {{"dict", Dict::object()}});
        const Dict &flatbed = got["dict"]["device"];
        EXPECT_EQ(flatbed["functionalUnits"]["availableFunctionalUnitTypes"], c.available) << c.what;
        EXPECT_EQ(flatbed["ICAP_PHYSICALWIDTH"]["value"], 1754) << c.what;
        EXPECT_EQ(flatbed["ICAP_PHYSICALHEIGHT"]["value"], 2560) << c.what;
        EXPECT_EQ(flatbed["ICAP_XRESOLUTION"]["value"], Dict::array({200, 300, 600})) << c.what;
        EXPECT_EQ(flatbed["ICAP_YRESOLUTION"]["value"], Dict::array({200, 300, 600})) << c.what;
        EXPECT_EQ(flatbed["CAP_DUPLEX"]["value"], c.duplex) << c.what;
        // The file's sizes, then 13; 11, 6, 4, 9, 52 for A3; 4 for legal length.
        EXPECT_EQ(flatbed["ICAP_SUPPORTEDSIZES"]["value"], Dict::array({1, 3, 13, 11, 6, 4, 9, 52, 4})) << c.what;
        // Switch to each unit the model has, and read it back.
        for (const std::string &u : c.units) {
            if (u.find('-') != std::string::npos || u == "0")
                continue;
            EXPECT_EQ(SetArea(r["object"], {{"selectedFunctionalUnitType", std::stoi(u)}}), 0);
            Dict feeder = Request(17, r["object"], {{"dict", Dict::object()}})["dict"]["device"];
            EXPECT_TRUE(feeder.contains("CAP_FEEDERENABLED")) << c.what;
            EXPECT_EQ(feeder["ICAP_XRESOLUTION"]["value"], Dict::array({200, 300, 600})) << c.what;
        }
    }
}

TEST_F(Foxglove, NetworkRegistryByServiceName) {
    PortListener scanner;
    ASSERT_TRUE(scanner.ok());
    LogCapture log;
    struct Case {
        const char *what;
        Dict params;
        int result;
        const char *line;
    } cases[] = {
        {"first service", NetParams("scanner A", scanner.address(), "KM3190DN"), 0, "usb_MDL is KM3190DN"},
        {"same service again", NetParams("scanner A", scanner.address(), "KM3190DN"), ica::kICAParamErr, nullptr},
        {"second service", NetParams("scanner B", scanner.address(), "KM3190"), 0, nullptr},
        {"model not in the table", NetParams("scanner C", scanner.address(), "XY-1"), ica::kICAParamErr,
         "can not find model from "},
        {"no IPv6 fallback", NetParams("scanner D", "", "KM3190"), ica::kICAParamErr, "no tcp ipv6 addresses!"},
        {"no service name", {{"ipAddress", scanner.address()}}, ica::kICAParamErr, nullptr},
    };
    for (const Case &c : cases) {
        Dict r = host->request({{"slot", 22}, {"params", c.params}});
        EXPECT_EQ(r["result"], c.result) << c.what;
        if (c.line) {
            bool seen = false;
            for (const auto &l : log.all())
                seen = seen || l.rfind(c.line, 0) == 0;
            EXPECT_TRUE(seen) << c.what << ": " << c.line;
        }
    }
    EXPECT_EQ(registeredDeviceCount(), 2u);
}

TEST_F(Foxglove, MessagesAndSessions) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    ASSERT_NE(dev, 0u);
    struct Case {
        const char *what;
        Dict body;
        int result;
        bool completed;
        std::vector<uint8_t> data;
    } cases[] = {
        {"button query", {{"type", ica::FourCC("btn?")}, {"data", Dict::binary({9, 9, 9, 9})}}, 0, true, {0, 0, 0, 0}},
        {"button query with 3 bytes", {{"type", ica::FourCC("btn?")}, {"data", Dict::binary({9, 9, 9})}},
         ica::kICAParamErr, false, {9, 9, 9}},
        {"unknown message", {{"type", ica::FourCC("zzzz")}}, ica::kICAParamErr, false, {}},
        {"delete of an unknown image", {{"type", ica::FourCC("del1")}}, ica::kICAParamErr, false, {}},
        {"overview without the invert feature", {{"type", ica::FourCC("area")}, {"dict", Dict::object()}}, 0, true, {}},
    };
    for (const Case &c : cases) {
        Dict r = Request(10, dev, c.body);
        EXPECT_EQ(r["result"], c.result) << c.what;
        EXPECT_EQ(r["err"], c.result) << c.what;
        EXPECT_EQ(r["completed"], c.completed) << c.what;
        if (r.contains("data")) {
            EXPECT_EQ(r["data"].get_binary(), c.data) << c.what;
        }
    }
    EXPECT_EQ(Request(10, dev, {{"type", ica::FourCC("zzzz")}})["status"], ica::kICAParamErr);
    EXPECT_EQ(Request(4, dev, {{"index", 0}})["result"], ica::kICAIndexOutOfRangeErr);

    const std::pair<uint32_t, int> sessions[] = {{15, ica::kICAInvalidSessionErr}, {14, 0}, {14, ica::kICAInvalidSessionErr},
                                                 {15, 0}, {15, ica::kICAInvalidSessionErr}};
    for (auto [slot, result] : sessions)
        EXPECT_EQ(Request(slot, dev, {{"dict", Dict::object()}})["result"], result) << slot;
    EXPECT_EQ(Request(14, 0x999, {{"dict", Dict::object()}})["result"], ica::kICAParamErr);
    EXPECT_EQ(Request(17, dev)["result"], ica::kICAParamErr) << "get without a dictionary";
    EXPECT_EQ(Request(18, dev)["result"], -1) << "set without a dictionary";
}

TEST_F(Foxglove, OverviewOverlayIsTheInvertedSample) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    // The vendor feature on, then an area of the sample's top-left corner:
    // the sample is 128 x 176 pixels for the unit's 1754 x 2560 at 150 dpi.
    ASSERT_EQ(SetArea(dev, {{"vendor features", {{{"feature", "VF_Invert"}, {"value", 1}}}}}), 0);
    const Dict area = {{"ICAP_XRESOLUTION", {{"value", 150}}}, {"ICAP_YRESOLUTION", {{"value", 150}}},
                       {"offsetX", 0}, {"offsetY", 0}, {"width", 137}, {"height", 128}};
    Dict r = Request(10, dev, {{"type", ica::FourCC("area")}, {"dict", area}});
    EXPECT_EQ(r["result"], 0);
    ASSERT_EQ(host->notifications.size(), 1u);
    const Dict &n = host->notifications[0];
    EXPECT_EQ(n[ica::kICANotificationTypeKey], ica::kICANotificationTypeScannerOverviewOverlayAvailable);
    EXPECT_EQ(n["width"], 137);
    const auto &bytes = n[ica::kICANotificationDataKey].get_binary();
    ASSERT_EQ(bytes.size(), 137u * 128 * 3);
    // The sample's dark frame (20, 20, 20) inverted at the corner.
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2]}), (std::vector<int>{235, 235, 235}));
    // An area off the sample gives no overlay and no notification.
    Dict off = area;
    off["offsetX"] = 5000;
    EXPECT_EQ(Request(10, dev, {{"type", ica::FourCC("area")}, {"dict", off}})["result"], 0);
    EXPECT_EQ(host->notifications.size(), 1u);
}

// Set-parameters requests turned into the next scan's settings.
TEST_F(Foxglove, ScanSettingsFromRequests) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    ASSERT_NE(dev, 0u);
    auto &device = *static_cast<OrvaneScanner_new *>(host->record(dev)->privateData);
    const Dict feeder1 = {{"value", 1}};
    struct Case {
        const char *what;
        Dict area;
        int result;
        int source, colorType, resolution;
        std::vector<int> window; // top, left, bottom, right
    } cases[] = {
        {"flatbed, colour, a window", {{"ICAP_PIXELTYPE", {{"value", 2}}}, {"ICAP_XRESOLUTION", {{"value", 300}}},
                                       {"offsetX", 150}, {"offsetY", 75}, {"width", 2550}, {"height", 300}},
         0, 0, 2, 300, {50, 100, 150, 950}},
        {"feeder, one side, gray", {{"CAP_FEEDERENABLED", feeder1}, {"ICAP_PIXELTYPE", {{"value", 1}}},
                                    {"ICAP_XRESOLUTION", {{"value", 200}}}},
         0, 1, 1, 200, {0, 0, 0, 0}},
        {"duplex asked with value 0", {{"CAP_FEEDERENABLED", feeder1}, {"CAP_DUPLEXENABLED", {{"value", 0}}},
                                       {"ICAP_XRESOLUTION", {{"value", 600}}}},
         0, 1, 1, 600, {0, 0, 0, 0}},
        {"duplex at 300", {{"CAP_FEEDERENABLED", feeder1}, {"CAP_DUPLEXENABLED", feeder1},
                           {"ICAP_XRESOLUTION", {{"value", 300}}}},
         0, 2, 1, 300, {0, 0, 0, 0}},
        {"duplex at 600 on the product's model", {{"CAP_FEEDERENABLED", feeder1}, {"CAP_DUPLEXENABLED", feeder1},
                                                  {"ICAP_XRESOLUTION", {{"value", 600}}}},
         0, 2, 1, 600, {0, 0, 0, 0}},
        {"a scan area in an array", Dict::array({Dict::object(), {{"ICAP_XRESOLUTION", {{"value", 200}}}}}),
         0, 0, 1, 200, {0, 0, 0, 0}},
        {"resolution 0 keeps the default", {{"ICAP_XRESOLUTION", {{"value", 0}}}, {"width", 100}, {"height", 100}},
         0, 0, 1, 300, {0, 0, 50, 50}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SetArea(dev, c.area), c.result) << c.what;
        const auto &s = device.scanSetting();
        EXPECT_EQ(s.source, c.source) << c.what;
        EXPECT_EQ(s.colorType, c.colorType) << c.what;
        EXPECT_EQ(s.resolution, c.resolution) << c.what;
        EXPECT_EQ(s.paperSize, 26) << c.what;
        EXPECT_EQ((std::vector<int>{s.windowTop, s.windowLeft, s.windowBottom, s.windowRight}), c.window) << c.what;
    }

    // A model without duplex at 600 dpi: the alert, then -9913; the source
    // is set, the rest of the request not applied.
    device.supportsDuplexAt600dpi = [](const scannermanager::Struct_DeviceInfo *) { return false; };
    host->notifications.clear();
    EXPECT_EQ(SetArea(dev, {{"CAP_FEEDERENABLED", feeder1}, {"CAP_DUPLEXENABLED", feeder1},
                            {"ICAP_PIXELTYPE", {{"value", 2}}}, {"ICAP_XRESOLUTION", {{"value", 600}}}}),
              ica::kICAPropertyNotSupportedErr);
    EXPECT_EQ(device.scanSetting().source, 2);
    EXPECT_EQ(device.scanSetting().colorType, 2) << "left from initScanSetting";
    ASSERT_EQ(host->notifications.size(), 1u);
    EXPECT_EQ(host->notifications[0][ica::kICANotificationSubTypeKey],
              "This scanner cannot scan both sides at 600 dpi. Choose a lower resolution.");
    EXPECT_EQ(SetArea(dev, {{"CAP_FEEDERENABLED", feeder1}, {"CAP_DUPLEXENABLED", feeder1},
                            {"ICAP_XRESOLUTION", {{"value", 300}}}}),
              0);
    EXPECT_EQ(device.scanSetting().source, 2);
}

// Offsets and sizes of a host far outside the glass, at the unit's
// resolutions: the scan device bounds the window before it turns it into
// pixels (the sanitizers stop the test at an overflow or a conversion out
// of range), and the window it scans lies on the glass.
TEST_F(Foxglove, OutOfRangeAreasAreBoundedBeforeTheyAreConverted) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    ASSERT_NE(dev, 0u);
    auto &device = *static_cast<OrvaneScanner_new *>(host->record(dev)->privateData);
    struct Case {
        const char *what;
        double offsetX, offsetY, width, height;
        int resolution;
    } cases[] = {
        {"far above the glass", 0, -1e9, 2550, 300, 600},
        {"far above, high resolution", 0, -1e9, 2550, 300, 19200},
        {"far left and above", -1e9, -1e9, 1e9, 1e9, 1200},
        {"far right and below", 1e9, 1e9, 1e9, 1e9, 600},
        {"negative sizes", 150, 75, -1e9, -1e9, 600},
        {"beyond what is read as a number", 1e300, -1e300, 1e300, -1e300, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SetArea(dev, {{"ICAP_XRESOLUTION", {{"value", c.resolution}}}, {"offsetX", c.offsetX},
                                {"offsetY", c.offsetY}, {"width", c.width}, {"height", c.height}}),
                  0);
        scannermanager::ScanSetting s = device.scanSetting();
        EXPECT_EQ(s.resolution, c.resolution);
        const scannermanager::Struct_DeviceInfo *row = device.currentDevice().info;
        scannermanager::ScanL scanDevice(nullptr, row);
        scannermanager::ScanJob job{};
        scanDevice.computeWindow(&s, &job, row);
        int maxWidth = 0, maxLength = 0;
        scannermanager::getMaxScanArea(row, s.source, &maxWidth, &maxLength);
        EXPECT_GE(s.windowTop, 0);
        EXPECT_GE(s.windowLeft, 0);
        EXPECT_GT(s.windowBottom, s.windowTop);
        EXPECT_GT(s.windowRight, s.windowLeft);
        EXPECT_LE(s.windowBottom, maxLength);
        EXPECT_LE(s.windowRight, maxWidth);
        EXPECT_GT(job.pixelsPerLine, 0);
        EXPECT_GT(job.lines, 0);
        EXPECT_EQ(job.totalBytes, int64_t(job.bytesPerLine) * job.lines);
    }
}

TEST_F(Foxglove, CapabilitiesAndOptionsFromRequests) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    auto &device = *static_cast<OrvaneScanner_new *>(host->record(dev)->privateData);
    auto value = [&](const char *key) { return device.getValueForKey(key); };

    EXPECT_EQ(value("ICAP_XRESOLUTION"), 300);
    struct Case {
        const char *what;
        Dict area;
        const char *key;
        Dict expect;
    } cases[] = {
        {"enumeration to a listed value", {{"ICAP_XRESOLUTION", {{"value", 600}}}}, "ICAP_XRESOLUTION", 600},
        {"enumeration to an unlisted value", {{"ICAP_XRESOLUTION", {{"value", 450}}}}, "ICAP_XRESOLUTION", 600},
        {"range at its max", {{"ICAP_XSCALING", {{"value", 1000}}}}, "ICAP_XSCALING", 1000},
        {"range past its max", {{"ICAP_XSCALING", {{"value", 1001}}}}, "ICAP_XSCALING", 1000},
        {"range at its min", {{"ICAP_XSCALING", {{"value", 1}}}}, "ICAP_XSCALING", 1},
        {"one value replaced", {{"ICAP_UNITS", {{"type", "TWON_ONEVALUE"}, {"value", 2}}}}, "ICAP_UNITS", 2},
        {"range set by a plain value inside it", {{"ICAP_YSCALING", {{"type", "TWON_ONEVALUE"}, {"value", 7}}}},
         "ICAP_YSCALING", 7},
        {"negative value for a range", {{"ICAP_YSCALING", {{"value", -3}}}}, "ICAP_YSCALING", 7},
        {"no userScanArea changes nothing", Dict(), "ICAP_XRESOLUTION", 600},
    };
    for (const Case &c : cases) {
        const Dict body = c.area.is_null() ? Dict{{"dict", Dict::object()}} : Dict{{"dict", {{"userScanArea", c.area}}}};
        EXPECT_EQ(Request(18, dev, body)["result"], 0) << c.what;
        EXPECT_EQ(value(c.key), c.expect) << c.what;
    }

    // A unit change to the unit already selected: nothing else applied.
    EXPECT_EQ(SetArea(dev, {{"selectedFunctionalUnitType", 0}, {"ICAP_XRESOLUTION", {{"value", 200}}}}), 0);
    EXPECT_EQ(value("ICAP_XRESOLUTION"), 600);

    // Without data and without a format: TIFF with the system's extension.
    EXPECT_EQ(SetArea(dev, {{"progressNotificationNoData", true}}), 0);
    EXPECT_EQ(device.documentUTI(), ica::kUTTypeTIFF);
    EXPECT_EQ(device.documentExtension(), "tiff");
    EXPECT_EQ(SetArea(dev, {{"progressNotificationWithScanData", true}}), 0);
    EXPECT_EQ(device.documentUTI(), "");
}

// Requests that the handlers cannot take as they stand fail alone and the
// session goes on: data of another kind than the message type names, bytes
// for a message of size 0, texts that are not UTF-8, keys whose values have
// another type than theirs.
TEST_F(Foxglove, BadRequestsFailAlone) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    ASSERT_NE(dev, 0u);
    // The overlay feature on: the overview message reads its area.
    ASSERT_EQ(SetArea(dev, {{"vendor features", {{{"feature", "VF_Invert"}, {"value", 1}}}}}), 0);
    const std::string notUtf8 = "scan \xff\xfe";
    struct Case {
        const char *what;
        uint32_t slot;
        Dict body;
        int result;
        Dict data; // the message's bytes in the reply, when not null
    } cases[] = {
        {"a document name that is not UTF-8", 18, {{"dict", {{"userScanArea", {{"document name", notUtf8}}}}}}, 0, {}},
        {"a vendor feature named by a number", 18,
         {{"dict", {{"userScanArea", {{"vendor features", {{{"feature", 5}, {"value", 1}}}}}}}}}, 0, {}},
        {"a device path that is a number", 13, {{"guid", 7}, {"path", 5}}, 0, {}},
        {"button query carrying a dictionary", 10,
         {{"type", ica::FourCC("btn?")}, {"dict", {{"a", 1}}}, {"dataSize", 4}}, 0, Dict::binary({0, 0, 0, 0})},
        {"overview area carrying bytes", 10,
         {{"type", ica::FourCC("area")}, {"data", Dict::binary({1, 2, 3, 4, 5, 6, 7, 8})}}, 0, {}},
        {"bytes for a message of size 0", 10,
         {{"type", ica::FourCC("zzzz")}, {"dataSize", 0}, {"data", Dict::binary({1, 2})}}, ica::kICAParamErr,
         Dict::binary({})},
    };
    for (const Case &c : cases) {
        Dict body = c.body;
        body["slot"] = c.slot;
        body["object"] = dev;
        Dict r;
        EXPECT_NO_THROW(r = host->request(body)) << c.what;
        EXPECT_EQ(r.value("result", 1), c.result) << c.what;
        if (!c.data.is_null()) {
            EXPECT_EQ(r.value("data", Dict()), c.data) << c.what;
        }
        EXPECT_EQ(Request(17, dev, {{"dict", Dict::object()}})["result"], 0) << c.what << ": the session goes on";
    }
}

// What the module sends fits a frame that the host's reader takes: bands of
// the largest size a client may ask for, and overview overlays of large
// areas.
TEST_F(Foxglove, OutgoingFramesFitTheReader) {
    Plug({});
    const uint32_t dev = OpenUsb(Location());
    auto &device = *static_cast<OrvaneScanner_new *>(host->record(dev)->privateData);
    auto fits = [](const Dict &notification) {
        const auto bytes = ica::wire::encode({ica::wire::Kind::Notification, 1, {{"dict", notification}, {"wait", true}}});
        ica::wire::FrameReader reader;
        reader.feed(bytes.data(), bytes.size());
        ica::wire::Frame f;
        return reader.next(f) == ica::wire::FrameReader::Status::Frame;
    };

    ASSERT_EQ(SetArea(dev, {{"progressNotificationWithScanData", true},
                            {"progressNotificationWithScanDataMaxBandSize", 64 << 20}}),
              0);
    const uint32_t band = device.maxProgressBandSize();
    // Gray rows of 65536 pixels: a whole number of them fill the band.
    const uint32_t bytesPerRow = 65536;
    const uint32_t rows = band / bytesPerRow;
    std::vector<uint8_t> pixels(size_t(rows) * bytesPerRow, 0x5A);
    Dict n = {{ica::kICANotificationICAObjectKey, dev},
              {ica::kICANotificationTypeKey, ica::kICANotificationTypeScanProgressStatus}};
    ica::ICDAddBandInfoToNotificationDictionary(n, bytesPerRow, 30000, 8, 8, 1, 0, 0, bytesPerRow, 0, rows,
                                                uint32_t(pixels.size()), pixels.data());
    EXPECT_TRUE(fits(n)) << "a band of " << band << " bytes";

    // An overlay of an area of 7000 x 8000 pixels at 600 dpi.
    ASSERT_EQ(SetArea(dev, {{"vendor features", {{{"feature", "VF_Invert"}, {"value", 1}}}}}), 0);
    host->notifications.clear();
    const Dict area = {{"ICAP_XRESOLUTION", {{"value", 600}}}, {"ICAP_YRESOLUTION", {{"value", 600}}},
                       {"offsetX", 0}, {"offsetY", 0}, {"width", 7000}, {"height", 8000}};
    EXPECT_EQ(Request(10, dev, {{"type", ica::FourCC("area")}, {"dict", area}})["result"], 0);
    ASSERT_EQ(host->notifications.size(), 1u);
    const Dict &overlay = host->notifications[0];
    const size_t w = overlay["width"], h = overlay["height"];
    EXPECT_EQ(overlay[ica::kICANotificationDataKey].get_binary().size(), w * h * 3);
    EXPECT_NEAR(double(w) / double(h), 7000.0 / 8000.0, 0.01) << "the area's shape";
    EXPECT_TRUE(fits(overlay));
}

// An IPv6 address without a scope is tried on the interfaces this machine has.
TEST(LinkLocalScopes, NameThisMachinesInterfaces) {
    const auto scoped = linkLocalScopes("fe80::5");
    for (const std::string &a : scoped) {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo *res = nullptr;
        EXPECT_EQ(::getaddrinfo(a.c_str(), "9200", &hints, &res), 0) << a << " does not resolve";
        if (res)
            ::freeaddrinfo(res);
    }
    EXPECT_EQ(std::count(scoped.begin(), scoped.end(), "fe80::5%lo"), 1);
}

} // namespace
