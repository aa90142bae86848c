// Scans in-process against the simulated scanner on the simulated USB bus:
// pages handed over as bands, as raw files and as documents; the client's
// cancel; results shown as messages; requests arriving during a scan.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CallbackTable.h"
#include "IcaTestSupport.h"
#include "ImageFiles.h"
#include "OrvaneScanner_new.h"
#include "platform/imagecapture/UTTypes.h"

using namespace foxglove;
using namespace foxglove::test;
using scannermanager::test::LogCapture;

namespace {

constexpr int kW = 200, kH = 160; // the page at 200 dpi
constexpr int kMargin = 24;       // the default edge erase (25/254 inch) and then some
constexpr int kF = 760;           // feeder pages are at least 3.74 inches long

// A feeder job of square pages.
Dict FeederArea(const Dict &extra = Dict::object());

Dict Area(const Dict &extra = Dict::object()) {
    Dict a = {{"ICAP_PIXELTYPE", {{"value", 2}}}, {"ICAP_BITDEPTH", {{"value", 8}}},
              {"ICAP_XRESOLUTION", {{"value", 200}}}, {"ICAP_YRESOLUTION", {{"value", 200}}},
              {"offsetX", 0}, {"offsetY", 0}, {"width", kW}, {"height", kH}};
    a.update(extra);
    return a;
}

Dict FeederArea(const Dict &extra) {
    Dict a = Area({{"CAP_FEEDERENABLED", {{"value", 1}}}, {"width", kF}, {"height", kF}});
    a.update(extra);
    return a;
}

std::vector<Dict> OfType(const std::vector<Dict> &all, const char *type) {
    std::vector<Dict> out;
    for (const Dict &n : all)
        if (n.value(ica::kICANotificationTypeKey, "") == type)
            out.push_back(n);
    return out;
}

std::vector<std::string> Types(const std::vector<Dict> &all) {
    std::vector<std::string> out;
    for (const Dict &n : all) {
        const std::string t = n.value(ica::kICANotificationTypeKey, "");
        if (t != ica::kICANotificationTypeScanProgressStatus || n.contains("ICANotificationBand") ||
            (n.contains(ica::kICANotificationImageKey) && n[ica::kICANotificationImageKey]["width"] != 0))
            out.push_back(t);
    }
    return out;
}

// Compares the inside of two pages of `channels` bytes a pixel, away from the erased edges.
::testing::AssertionResult SameInside(const std::string &got, const std::string &want, int w, int h, int channels) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size();
    for (int y = kMargin; y < h - kMargin; ++y)
        for (int x = kMargin * channels; x < (w - kMargin) * channels; ++x) {
            const size_t i = size_t(y) * w * channels + x;
            if (got[i] != want[i])
                return ::testing::AssertionFailure() << "row " << y << " byte " << x << ": " << int(uint8_t(got[i]))
                                                     << " instead of " << int(uint8_t(want[i]));
        }
    return ::testing::AssertionSuccess();
}

class Scan : public IcaOverSim {
protected:
    uint32_t OpenWithPages(const std::vector<std::string> &jpegs, const nlohmann::json &extra = {}) {
        nlohmann::json pages = nlohmann::json::array();
        for (const auto &j : jpegs)
            pages.push_back({{"jpeg", j}});
        nlohmann::json config = {{"pages", pages}};
        if (extra.is_object())
            config.update(extra);
        Plug(config);
        return OpenUsb(Location());
    }
    OrvaneScanner_new &Device(uint32_t handle) {
        return *static_cast<OrvaneScanner_new *>(host->record(handle)->privateData);
    }
    int Start(uint32_t dev) { return Request(20, dev, {{"dict", Dict::object()}}).value("result", 1); }
};

TEST_F(Scan, BandsCarryTheScannersPixels) {
    struct Case {
        const char *what;
        int jpegBits;
        Dict area;
        int bytesPerRow, rowsPerBand, channels;
    } cases[] = {
        {"colour as scan data", 24, Area({{"progressNotificationWithScanData", true},
                                          {"progressNotificationWithScanDataMaxBandSize", 40000}}),
         3 * kW, 50, 3},
        {"gray as overview data", 8, Area({{"ICAP_PIXELTYPE", {{"value", 1}}}, {"progressNotificationWithData", true},
                                           {"progressNotificationWithScanDataMaxBandSize", 6000}}),
         kW, 30, 1},
        {"black and white, bits", 8, Area({{"ICAP_PIXELTYPE", {{"value", 0}}}, {"ICAP_BITDEPTH", {{"value", 1}}},
                                           {"progressNotificationWithScanData", true}}),
         kW / 8, kH, 0},
    };
    uint8_t port = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string jpg = JpegPage(bus->folder(), port, kW, kH, c.jpegBits);
        Plug({{"pages", {{{"jpeg", jpg}}}}}, port);
        const uint32_t dev = OpenUsb(Location(port));
        ++port;
        ASSERT_EQ(SetArea(dev, c.area), 0);
        host->notifications.clear();
        ASSERT_EQ(Start(dev), 0);

        // Rows put together from the bands, in order from the top.
        std::string page;
        std::vector<int> starts;
        const bool banded = c.area.value("progressNotificationWithScanData", false);
        for (const Dict &n : OfType(host->notifications, ica::kICANotificationTypeScanProgressStatus)) {
            const char *key = banded ? "ICANotificationBand" : ica::kICANotificationImageKey;
            if (!n.contains(key) || n[key]["width"] == 0)
                continue;
            const Dict &b = n[key];
            EXPECT_EQ(b["bytesPerRow"], c.bytesPerRow);
            EXPECT_EQ(b["height"], kH);
            starts.push_back(b["dataStartRow"]);
            const auto &data = b["data"].get_binary();
            EXPECT_EQ(data.size(), b["dataNumberOfRows"].get<size_t>() * c.bytesPerRow);
            page.append(data.begin(), data.end());
        }
        std::vector<int> want;
        for (int s = 0; s < kH; s += c.rowsPerBand)
            want.push_back(s);
        EXPECT_EQ(starts, want);

        const std::string decoded = Djpeg(jpg);
        if (c.channels) {
            EXPECT_TRUE(SameInside(page, decoded, kW, kH, c.channels));
        } else {
            // One bit a pixel, set where the gray value is above 128.
            std::string bits(size_t(kW / 8 * kH), '\0');
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    if (uint8_t(decoded[size_t(y * kW + x)]) > 128)
                        bits[size_t(y * kW / 8 + x / 8)] |= char(0x80 >> (x % 8));
            std::string inside, wanted;
            for (int y = kMargin; y < kH - kMargin; ++y) {
                inside += page.substr(size_t(y * kW / 8 + 3), kW / 8 - 6);
                wanted += bits.substr(size_t(y * kW / 8 + 3), kW / 8 - 6);
            }
            EXPECT_EQ(inside, wanted);
            EXPECT_EQ(uint8_t(page[0]), 0xFF) << "the erased edge is white";
        }
        EXPECT_EQ(Types(host->notifications).back(), ica::kICANotificationTypeScannerScanDone);
        EXPECT_EQ(OfType(host->notifications, ica::kICANotificationTypeScannerPageDone).size(), 1u);
        EXPECT_TRUE(OfType(host->notifications, ica::kICANotificationTypeTransactionCanceled).empty());
        for (const Dict &n : host->notifications)
            EXPECT_EQ(n[ica::kICANotificationICAObjectKey], dev);
    }
}

TEST_F(Scan, ClientCancelsWithMinus128) {
    const std::string dir = bus->folder();
    const uint32_t dev = OpenWithPages({JpegPage(dir, 0, kF, kF, 24), JpegPage(dir, 1, kF, kF, 24),
                                        JpegPage(dir, 2, kF, kF, 24)},
                                       {{"block_delay", 0.02}});
    ASSERT_EQ(SetArea(dev, FeederArea({{"progressNotificationWithScanData", true},
                                       {"progressNotificationWithScanDataMaxBandSize", 400000}})),
              0);
    host->notifications.clear();
    // The client cancels at the first band it gets.
    host->replyPolicy = [](const Dict &n) { return n.contains("ICANotificationBand") ? -128 : 0; };
    LogCapture log;
    EXPECT_EQ(Start(dev), 0);
    size_t bands = 0;
    for (const Dict &n : host->notifications)
        bands += n.contains("ICANotificationBand");
    EXPECT_EQ(bands, 1u) << "no band after the cancel";
    const auto types = Types(host->notifications);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], ica::kICANotificationTypeScannerScanDone);
    EXPECT_EQ(types.back(), ica::kICANotificationTypeTransactionCanceled);
    EXPECT_TRUE(log.has("ScannerManager cancel:1"));
    EXPECT_TRUE(OfType(host->notifications, ica::kICANotificationTypeDeviceStatusError).empty())
        << "the client's own cancel shows no message";
}

TEST_F(Scan, RawFileOfferedAsAnImageObject) {
    const std::string jpg = JpegPage(bus->folder(), 0, kW, kH, 24);
    const uint32_t dev = OpenWithPages({jpg});
    ASSERT_EQ(SetArea(dev, Area({{"progressNotificationNoData", true}, {"document format", ica::kICUTTypeRaw},
                                 {"document extension", "ica"}, {"ColorSyncMode", "Device"}})),
              0);
    host->notifications.clear();
    ASSERT_EQ(Start(dev), 0);
    const auto added = OfType(host->notifications, ica::kICANotificationTypeObjectAdded);
    ASSERT_EQ(added.size(), 1u);
    const uint32_t image = added[0][ica::kICANotificationICAObjectKey];
    const auto done = OfType(host->notifications, ica::kICANotificationTypeScannerPageDone);
    ASSERT_EQ(done.size(), 1u);
    const std::string path = done[0][ica::kICANotificationScannerDocumentNameKey];
    char stem[32];
    std::snprintf(stem, sizeof stem, "/%08x_scan.ica", dev);
    EXPECT_EQ(path.substr(path.rfind('/')), stem);
    // Bands travelled without data.
    for (const Dict &n : OfType(host->notifications, ica::kICANotificationTypeScanProgressStatus))
        EXPECT_FALSE(n[ica::kICANotificationImageKey].contains("data"));

    Dict info = Request(4, dev, {{"index", 0}});
    ASSERT_EQ(info["result"], 0);
    EXPECT_EQ(info["info"]["object"], image);
    EXPECT_EQ(info["info"]["type"], ica::kICAFile);
    EXPECT_EQ(info["info"]["subtype"], ica::kICAFileImage);
    EXPECT_EQ(info["info"]["dataSize"], 112 + 3 * kW * kH);
    EXPECT_EQ(info["info"]["dataWidth"], kW);
    EXPECT_EQ(info["info"]["dataHeight"], kH);
    EXPECT_EQ(Request(4, dev, {{"index", 1}})["result"], ica::kICAIndexOutOfRangeErr);

    Dict head = Request(8, image, {{"offset", 0}, {"length", 112}});
    ASSERT_EQ(head["result"], 0);
    const auto &h = head["data"].get_binary();
    ASSERT_EQ(h.size(), 112u);
    auto le = [&](size_t at) { return uint32_t(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | h[at + 3] << 24); };
    EXPECT_EQ((std::vector<uint32_t>{le(0), le(4), le(8), le(12), le(16), le(20), le(24), le(28), le(32), le(40),
                                     le(44)}),
              (std::vector<uint32_t>{112, 1, kW, kH, 3 * kW, 3, 8, 24, 1, 1, 200}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&h[48])), "Device");
    Dict rows = Request(8, image, {{"offset", 112}, {"length", 3 * kW * kH}});
    ASSERT_EQ(rows["result"], 0);
    const auto &px = rows["data"].get_binary();
    EXPECT_TRUE(SameInside(std::string(px.begin(), px.end()), Djpeg(jpg), kW, kH, 3));

    // An image the host does not know, and a range past the end of the
    // file, are errors, not short answers.
    EXPECT_EQ(Request(8, 0x4242, {{"offset", 0}, {"length", 16}})["result"], ica::kICAParamErr);
    EXPECT_EQ(Request(8, image, {{"offset", 112 + 3 * kW * kH - 10}, {"length", 20}})["result"], ica::kICAParamErr);
    EXPECT_EQ(Request(10, image, {{"type", ica::FourCC("del1")}})["result"], 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Request(4, dev, {{"index", 0}})["result"], ica::kICAIndexOutOfRangeErr);
}

TEST_F(Scan, DocumentsInTheClientsFolder) {
    scannermanager::test::TempFolder out;
    struct Case {
        const char *uti, *extension;
        std::string magic;
    } cases[] = {
        {ica::kUTTypeTIFF, "tiff", std::string("II*\0", 4)},
        {ica::kUTTypePNG, "png", "\x89PNG"},
        {ica::kUTTypeJPEG, "jpg", "\xFF\xD8\xFF"},
        {ica::kUTTypeBMP, "bmp", "BM"},
    };
    const std::string jpg = JpegPage(bus->folder(), 0, kW, kH, 24);
    const uint32_t dev = OpenWithPages({jpg});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uti);
        ASSERT_EQ(SetArea(dev, Area({{"progressNotificationNoData", true},
                                     {"document format", c.uti}, {"document extension", c.extension},
                                     {"document folder", out.path()}, {"document name", "../scan/page"}})),
                  0);
        host->notifications.clear();
        ASSERT_EQ(Start(dev), 0);
        const auto done = OfType(host->notifications, ica::kICANotificationTypeScannerPageDone);
        ASSERT_FALSE(done.empty());
        const std::string path = done[0][ica::kICANotificationScannerDocumentNameKey];
        // The client's name stays one file name inside the folder.
        EXPECT_EQ(std::filesystem::path(path).parent_path(), out.path());
        EXPECT_EQ(scannermanager::test::ReadFile(path).substr(0, c.magic.size()), c.magic);
        EXPECT_TRUE(OfType(host->notifications, ica::kICANotificationTypeObjectAdded).empty());
        if (std::string(c.uti) == ica::kUTTypeTIFF) {
            Image img;
            ASSERT_TRUE(readTiff(path, img));
            EXPECT_TRUE(SameInside(std::string(img.pixels.begin(), img.pixels.end()), Djpeg(jpg), kW, kH, 3));
        }
    }
    // A name already taken gains " 1", " 2" ...
    ASSERT_EQ(SetArea(dev, Area({{"progressNotificationNoData", true}, {"document format", ica::kUTTypePNG},
                                 {"document extension", "png"}, {"document folder", out.path()},
                                 {"document name", "../scan/page"}})),
              0);
    ASSERT_EQ(Start(dev), 0);
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(out.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"___scan_page 1.png", "___scan_page.bmp", "___scan_page.jpg",
                                               "___scan_page.png", "___scan_page.tiff"}));
    EXPECT_EQ(Device(dev).numberOfScannedImages(), 0u);
}

TEST_F(Scan, TurnedPagesExchangeWidthAndHeight) {
    const std::string jpg = JpegPage(bus->folder(), 0, kW, kH, 24);
    const uint32_t dev = OpenWithPages({jpg});
    ASSERT_EQ(SetArea(dev, Area({{"progressNotificationNoData", true}, {"evenPageOrientation", 6}})), 0);
    ASSERT_EQ(Start(dev), 0);
    const std::string path = OfType(host->notifications, ica::kICANotificationTypeScannerPageDone)[0]
                                 [ica::kICANotificationScannerDocumentNameKey];
    EXPECT_EQ(path.substr(path.size() - 5), ".tiff");
    Image turned;
    ASSERT_TRUE(readTiff(path, turned));
    EXPECT_EQ(turned.width, uint32_t(kH));
    EXPECT_EQ(turned.height, uint32_t(kW));
    const std::string raw = std::string(112, '\0') + std::string(turned.pixels.begin(), turned.pixels.end());
    // Turned by 270 degrees: row r, column c of the result is row c,
    // column kW-1-r of the page.
    const std::string page = Djpeg(jpg);
    int differ = 0;
    for (int r = kMargin; r < kW - kMargin; ++r)
        for (int c = kMargin; c < kH - kMargin; ++c)
            for (int k = 0; k < 3; ++k)
                differ += raw[112 + size_t(r * kH + c) * 3 + k] != page[size_t(c * kW + (kW - 1 - r)) * 3 + k];
    EXPECT_EQ(differ, 0);
}

TEST_F(Scan, ResultsBecomeMessages) {
    // The message table, then two results the simulator can cause.
    const std::pair<int, std::string> table[] = {
        {505, "kICAErrStrDFEmptyErr"}, {506, "kICAErrStrDFPaperErr"},     {507, "kICAErrStrScannerBusyErr"},
        {503, "kICAErrStrScannerComErr"}, {-1, "kICAErrStrScannerComErr"}, {518, "kICAErrStrScannerComErr"},
        {504, "The document feeder cover is open."},                       {520, "The document feeder did not pick up the paper."},
    };
    for (const auto &[result, text] : table)
        EXPECT_EQ(messageForResult(result), text) << result;

    struct Case {
        const char *what;
        nlohmann::json config;
        bool feeder;
        uint8_t port;
        std::string message;
    } cases[] = {
        {"feeder without paper", {{"feeder_status", 5}, {"feeder_value", 0}}, true, 1, "kICAErrStrDFEmptyErr"},
        {"no scanner at the location", nullptr, false, 2, "kICAErrStrScannerComErr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.config.is_null())
            Plug(c.config, c.port);
        const uint32_t dev = OpenUsb(Location(c.port));
        ASSERT_NE(dev, 0u);
        Dict area = Area({{"progressNotificationWithScanData", true}});
        if (c.feeder)
            area["CAP_FEEDERENABLED"] = {{"value", 1}};
        ASSERT_EQ(SetArea(dev, area), 0);
        host->notifications.clear();
        EXPECT_EQ(Start(dev), 0) << "the transaction-cancelled notification was sent";
        const auto types = Types(host->notifications);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[types.size() - 3], ica::kICANotificationTypeScannerScanDone);
        EXPECT_EQ(types[types.size() - 2], ica::kICANotificationTypeDeviceStatusError);
        EXPECT_EQ(types.back(), ica::kICANotificationTypeTransactionCanceled);
        EXPECT_EQ(OfType(host->notifications, ica::kICANotificationTypeDeviceStatusError)[0]
                      [ica::kICANotificationSubTypeKey],
                  c.message);
    }
}

// A second start and a close that the host sends while the pages are handed
// over: the start changes nothing, the close takes the device out of the
// registry, and the object lives until its scan has been handed over.
TEST_F(Scan, StartAndCloseDuringAScan) {
    const std::string dir = bus->folder();
    const uint32_t dev = OpenWithPages({JpegPage(dir, 0, kF, kF, 24), JpegPage(dir, 1, kF, kF, 24)},
                                       {{"block_delay", 0.02}});
    ASSERT_EQ(SetArea(dev, FeederArea({{"progressNotificationWithScanData", true}})), 0);
    host->notifications.clear();
    host->post({{"slot", 20}, {"object", dev}, {"dict", Dict::object()}});
    host->post({{"slot", 2}, {"object", dev}});
    EXPECT_EQ(Start(dev), 0);
    ASSERT_EQ(host->postedReplies.size(), 2u);
    EXPECT_EQ(host->postedReplies[0]["result"], 0) << "start while scanning";
    EXPECT_EQ(host->postedReplies[1]["result"], 0) << "close";
    EXPECT_EQ(registeredDeviceCount(), 0u);
    EXPECT_EQ(OfType(host->notifications, ica::kICANotificationTypeScannerPageDone).size(), 2u);
    EXPECT_EQ(host->record(dev), nullptr) << "the host's record went with the close";
}

// A host that hangs up during a scan: the failed notification counts as a
// cancel, and the scan ends instead of running on unseen.
TEST_F(Scan, HostHangingUpCancelsTheScan) {
    const std::string dir = bus->folder();
    const uint32_t dev = OpenWithPages({JpegPage(dir, 0, kF, kF, 24), JpegPage(dir, 1, kF, kF, 24),
                                        JpegPage(dir, 2, kF, kF, 24)},
                                       {{"block_delay", 0.02}});
    ASSERT_EQ(SetArea(dev, FeederArea({{"progressNotificationWithScanData", true}})), 0);
    // Gone after answering its first notification.
    host->replyPolicy = [&](const Dict &) {
        host->hungUp = true;
        return 0;
    };
    LogCapture log;
    Start(dev);
    EXPECT_TRUE(log.has("ScannerManager cancel:1"));
}

// A set-parameters request that arrives while a scan runs is refused: the
// scan keeps the settings it started with, and the request is taken once
// the scan has ended.
TEST_F(Scan, SettingsHeldWhileScanning) {
    const uint32_t dev = OpenWithPages({JpegPage(bus->folder(), 0, kW, kH, 24)});
    ASSERT_EQ(SetArea(dev, Area({{"progressNotificationWithScanData", true},
                                 {"progressNotificationWithScanDataMaxBandSize", 40000}})),
              0);
    const Dict change = {{"slot", 18},
                         {"object", dev},
                         {"dict", {{"userScanArea", Area({{"ICAP_PIXELTYPE", {{"value", 1}}},
                                                          {"ICAP_XRESOLUTION", {{"value", 100}}},
                                                          {"progressNotificationWithScanData", true},
                                                          {"progressNotificationWithScanDataMaxBandSize", 6000}})}}}};
    host->notifications.clear();
    host->post(change);
    ASSERT_EQ(Start(dev), 0);
    ASSERT_EQ(host->postedReplies.size(), 1u);
    EXPECT_NE(host->postedReplies[0]["result"], 0) << "settings changed under a running scan";
    size_t bands = 0;
    for (const Dict &n : OfType(host->notifications, ica::kICANotificationTypeScanProgressStatus)) {
        if (!n.contains("ICANotificationBand"))
            continue;
        ++bands;
        EXPECT_EQ(n["ICANotificationBand"]["bytesPerRow"], 3 * kW);
        EXPECT_EQ(n["ICANotificationBand"]["dataStartRow"].get<int>() % 50, 0);
    }
    EXPECT_EQ(bands, size_t((kH + 49) / 50));
    EXPECT_EQ(Device(dev).scanSetting().resolution, 200);
    EXPECT_EQ(host->request(change)["result"], 0) << "taken after the scan";
    EXPECT_EQ(Device(dev).scanSetting().resolution, 100);
}

} // namespace
