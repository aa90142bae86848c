// Pages handed over as files (the host's raw file or a document) that
// cannot be made whole: for every document type of the module, a document
// folder with no free byte and the client's cancel at the first band. Either
// way no file is left, page-done names none and no image object is offered;
// a failed write is the start request's error and ends the scan.
#include <string>
#include <vector>

#include "CallbackTable.h"
#include "IcaTestSupport.h"
#include "OrvaneScanner_new.h"
#include "platform/imagecapture/UTTypes.h"
#include "testenv/full_volume.h"
#include "testenv/peer.h"

using namespace foxglove;
using namespace foxglove::test;
using scannermanager::test::LogCapture;

namespace {

constexpr int kF = 760; // feeder pages at 200 dpi: 3.8 inches square

enum class Ending { FullFolder, CancelAtFirstBand };

struct Row {
    const char *name;
    const char *uti, *extension;
    Ending ending;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

bool IsFirstBand(const Dict &n) {
    return n.value(ica::kICANotificationTypeKey, "") == ica::kICANotificationTypeScanProgressStatus &&
           n.contains(ica::kICANotificationImageKey) && n[ica::kICANotificationImageKey]["width"] != 0 &&
           n[ica::kICANotificationImageKey]["dataStartRow"] == 0;
}

class PageFiles : public IcaOverSim, public ::testing::WithParamInterface<Row> {
protected:
    static void SetUpTestSuite() { kelmar::testenv::enterPrivateMountNamespace(nullptr); }
};

} // namespace

TEST_P(PageFiles, NothingLeftNothingNamed) {
    const Row &r = GetParam();
    const bool full = r.ending == Ending::FullFolder;
    std::string why;
    if (full)
        KELMAR_REQUIRE_PEER(kelmar::testenv::enterPrivateMountNamespace(&why), why);
    scannermanager::test::TempFolder out;
    std::unique_ptr<kelmar::testenv::FullVolume> volume;
    std::string folder = out.path();
    if (full) {
        volume = std::make_unique<kelmar::testenv::FullVolume>(out.path() + "/full");
        ASSERT_TRUE(volume->ok()) << volume->error();
        folder = volume->path();
    }

    // Two feeder pages, each handed over in bands of 13 rows.
    const std::string dir = bus->folder();
    Plug({{"pages", {{{"jpeg", JpegPage(dir, 0, kF, kF, 24)}}, {{"jpeg", JpegPage(dir, 1, kF, kF, 24)}}}},
          {"block_delay", 0.02}});
    const uint32_t dev = OpenUsb(Location());
    ASSERT_NE(dev, 0u);
    const Dict area = {{"ICAP_PIXELTYPE", {{"value", 2}}}, {"ICAP_BITDEPTH", {{"value", 8}}},
                       {"ICAP_XRESOLUTION", {{"value", 200}}}, {"offsetX", 0}, {"offsetY", 0},
                       {"width", kF}, {"height", kF}, {"CAP_FEEDERENABLED", {{"value", 1}}},
                       {"progressNotificationNoData", true}, {"progressNotificationWithScanDataMaxBandSize", 40000},
                       {"document format", r.uti}, {"document extension", r.extension},
                       {"document folder", folder}, {"document name", "page"}};
    ASSERT_EQ(SetArea(dev, area), 0);
    host->notifications.clear();
    if (!full)
        host->replyPolicy = [](const Dict &n) { return IsFirstBand(n) ? ica::kICAUserCanceledErr : 0; };
    LogCapture log;

    const int result = Request(20, dev, {{"dict", Dict::object()}}).value("result", 1);
    auto &device = *static_cast<OrvaneScanner_new *>(host->record(dev)->privateData);
    if (full) {
        EXPECT_EQ(result, ica::kICAFileWriteErr);
        EXPECT_TRUE(log.has("could not write " + folder + "/page." + r.extension + ": No space left on device"))
            << ::testing::PrintToString(log.all());
        EXPECT_FALSE(device.isScanning()) << "the scan ended with the failed page";
    } else {
        EXPECT_EQ(result, 0) << "the transaction-cancelled notification was sent";
        ASSERT_FALSE(host->notifications.empty());
        EXPECT_EQ(host->notifications.back().value(ica::kICANotificationTypeKey, ""),
                  ica::kICANotificationTypeTransactionCanceled);
    }
    size_t pagesDone = 0;
    for (const Dict &n : host->notifications) {
        const std::string type = n.value(ica::kICANotificationTypeKey, "");
        EXPECT_NE(type, ica::kICANotificationTypeObjectAdded);
        if (type != ica::kICANotificationTypeScannerPageDone)
            continue;
        ++pagesDone;
        EXPECT_FALSE(n.contains(ica::kICANotificationScannerDocumentNameKey)) << n.dump();
    }
    EXPECT_EQ(pagesDone, 1u) << "the first page ended the scan";
    using kelmar::testenv::folderNames;
    EXPECT_TRUE(folderNames(folder).empty()) << ::testing::PrintToString(folderNames(folder));
    for (const std::string &n : folderNames(device.privateFolder()))
        EXPECT_EQ(n.find("icaRawImage"), std::string::npos) << n;
    EXPECT_EQ(device.numberOfScannedImages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDocumentType, PageFiles,
    ::testing::Values(Row{"RawFullFolder", ica::kICUTTypeRaw, "ica", Ending::FullFolder},
                      Row{"TiffFullFolder", ica::kUTTypeTIFF, "tiff", Ending::FullFolder},
                      Row{"PngFullFolder", ica::kUTTypePNG, "png", Ending::FullFolder},
                      Row{"JpegFullFolder", ica::kUTTypeJPEG, "jpg", Ending::FullFolder},
                      Row{"BmpFullFolder", ica::kUTTypeBMP, "bmp", Ending::FullFolder},
                      Row{"RawCancelled", ica::kICUTTypeRaw, "ica", Ending::CancelAtFirstBand},
                      Row{"TiffCancelled", ica::kUTTypeTIFF, "tiff", Ending::CancelAtFirstBand},
                      Row{"PngCancelled", ica::kUTTypePNG, "png", Ending::CancelAtFirstBand},
                      Row{"JpegCancelled", ica::kUTTypeJPEG, "jpg", Ending::CancelAtFirstBand},
                      Row{"BmpCancelled", ica::kUTTypeBMP, "bmp", Ending::CancelAtFirstBand}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });
