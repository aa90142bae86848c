// The Summoner without a device: saving pages that are raw cache files as
// the page assembly leaves them, the names it picks, the preferences it
// reads, the messages for scan results and the progress of the phases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "TestFiles.h"
#include "platform/dispatch/dispatch.h"
#include "summo/core/Preferences.h"
#include "summo/core/SummoStrings.h"
#include "summo/core/Summoner.h"

using namespace summo;
using namespace summo::test;
using scannermanager::ScanDataBlock;
using scannermanager::ScanJob;

namespace {

struct RecordingUi : SummoUi {
    std::vector<std::string> calls;
    void showMergeScanWindow() override { calls.push_back("show"); }
    void mergeScanCloseWindow() override { calls.push_back("close"); }
    void mergeScanUpdateProgress(double p) override { calls.push_back("progress " + std::to_string(int(p))); }
    void mergeScanUpdatePageNum(int n) override { calls.push_back("page " + std::to_string(n)); }
    void mergeScanEnableCancel(bool e) override { calls.push_back(e ? "cancel on" : "cancel off"); }
    void showManualDuplexTipsWindow() override { calls.push_back("tips"); }
    void closeManualDuplexTipsWindow() override { calls.push_back("tips closed"); }
    void showAlert(const std::string &t) override { calls.push_back("alert " + t); }
    void openPath(const std::string &p) override { calls.push_back("open " + p); }
    void terminate() override { calls.push_back("terminate"); }
};

// Pages as cache files: colour type 0 (1 bit, rows `width` bytes), 1, 2.
std::vector<ScanedImageStruct> CachePages(const TempDir &dir, int count, int colorType) {
    std::vector<ScanedImageStruct> pages;
    for (int i = 0; i < count; ++i) {
        ScanedImageStruct p{};
        const std::string name = dir / ("image_cache_" + std::to_string(i) + ".raw");
        std::snprintf(p.filename, sizeof p.filename, "%s", name.c_str());
        p.page = i;
        p.width = 40;
        p.height = 30;
        p.depth = colorType == 2 ? 3 : 1;
        p.bytesPerRow = colorType == 2 ? 120 : 40;
        p.length = int64_t(p.bytesPerRow) * p.height;
        p.resolution = 75;
        p.colorType = colorType;
        WriteFile(name, std::string(size_t(p.length), char(40 + 50 * i)));
        pages.push_back(p);
    }
    return pages;
}

class SummonerSave : public ::testing::Test {
protected:
    SummonerSave() : summoner(ui, {"summo"}, home.path()) { summoner.setDestination(dest.path(), false, false); }
    RecordingUi ui;
    TempDir home, dest, job;
    Summoner summoner;
};

} // namespace

TEST_F(SummonerSave, NamesAreTakenInOrderAndNeverReused) {
    const std::string first = summoner.getSavePath(dest.path(), 4);
    const std::string second = summoner.getSavePath(dest.path(), 4);
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/img-\\d{12}-001\\.pdf"))) << first;
    // Within the same second the next index, else index 001 of a new second.
    EXPECT_TRUE(std::regex_match(second, std::regex(".*/img-\\d{12}-00[12]\\.pdf"))) << second;
    EXPECT_NE(first, second);
    EXPECT_TRUE(Exists(first) && Exists(second));
    const struct {
        int format;
        const char *ext;
    } rows[] = {{0, "jpg"}, {1, "tiff"}, {2, "bmp"}, {3, "png"}, {5, "ofd"}, {6, "xps"}, {7, "pdf"}, {12, "jpg"}};
    for (const auto &r : rows)
        EXPECT_EQ(extensionForFormat(r.format), std::string(r.ext));
    // A folder that refuses new files gives no name.
    EXPECT_EQ(summoner.getSavePath(dest / "missing", 4), "");
}

TEST_F(SummonerSave, SplitPdfInGroups) {
    summoner.setPdfParameters(0, "", 2);
    const std::string path = summoner.getSavePath(dest.path(), 4);
    ASSERT_EQ(summoner.saveImage(path, CachePages(job, 5, 2), 4), 0);
    const std::string base = path.substr(0, path.size() - 8);
    const int counts[] = {2, 2, 1};
    for (int k = 0; k < 3; ++k) {
        const std::string part = base + "-00" + std::to_string(k + 1) + ".pdf";
        ASSERT_TRUE(Exists(part)) << part;
        EXPECT_EQ(PdfPageColours(part).size(), size_t(counts[k]));
    }
    // The first part takes the reserved name itself.
    EXPECT_EQ(base + "-001.pdf", path);
    EXPECT_EQ(ListFolder(dest.path()).size(), 3u);
    // The temporary JPEGs are gone; the page files stay for their owner.
    EXPECT_EQ(ListFolder(job.path()).size(), 5u);
}

TEST_F(SummonerSave, PasswordPdfNeedsAKnownPassword) {
    const std::string plain = summoner.getSavePath(dest.path(), 8);
    ASSERT_EQ(summoner.saveImage(plain, CachePages(job, 1, 1), 8), 0);
    EXPECT_EQ(RunProgram({"qpdf", "--check", plain}).status, 0);
    EXPECT_EQ(ReadFile(plain).find("/Encrypt"), std::string::npos);

    summoner.setPdfParameters(1, "scan-pw", 0);
    const std::string locked = summoner.getSavePath(dest.path(), 8);
    ASSERT_EQ(summoner.saveImage(locked, CachePages(job, 1, 1), 8), 0);
    EXPECT_NE(ReadFile(locked).find("/Encrypt 2 0 R"), std::string::npos);
    EXPECT_EQ(RunProgram({"qpdf", "--password=scan-pw", "--check", locked}).status, 3);
}

TEST_F(SummonerSave, BmpDepthFollowsTheColourType) {
    for (int colorType : {0, 1, 2}) {
        const std::string path = summoner.getSavePath(dest.path(), 2);
        ASSERT_EQ(summoner.saveImage(path, CachePages(job, 1, colorType), 2), 0);
        const std::string bmp = ReadFile(path);
        ASSERT_GT(bmp.size(), 54u);
        EXPECT_EQ(uint8_t(bmp[28]), colorType == 0 ? 1 : colorType == 1 ? 8 : 24);
    }
}

TEST_F(SummonerSave, FailedSaveLeavesNothing) {
    auto pages = CachePages(job, 2, 2);
    pages[1].length = 1 << 20; // more than its file holds
    for (int format : {1, 4, 5, 6}) {
        const std::string path = summoner.getSavePath(dest.path(), format);
        EXPECT_EQ(summoner.saveImage(path, pages, format), -1) << format;
        EXPECT_TRUE(ListFolder(dest.path()).empty()) << format;
    }
    EXPECT_EQ(summoner.saveFailures(), 4);
    EXPECT_TRUE(summoner.savedDocuments().empty());
}

TEST(PreferencesTest, ReadsTheDictionary) {
    TempDir home;
    const struct {
        const char *body;
        std::string dest;
        bool openImage, openFolder;
    } rows[] = {
        {nullptr, home.path() + "/Desktop", false, true},
        {"<dict><key>DestPath</key><string>~/Scans &amp; more</string><key>OpenImage</key><true/>"
         "<key>OpenImageFolder</key><false/></dict>",
         home.path() + "/Scans & more", true, false},
        {"<dict><key>Nested</key><dict><key>a</key><array><string>x</string></array></dict>"
         "<key>DestPath</key><string>/srv/scans</string></dict>",
         "/srv/scans", false, true},
        {"<dict><key>DestPath</key><string>/unterminated", home.path() + "/Desktop", false, true},
        {"<dict><key>OpenImage</key><string>yes</string></dict>", home.path() + "/Desktop", false, true},
    };
    mkdir((home.path() + "/Library").c_str(), 0700);
    mkdir((home.path() + "/Library/Preferences").c_str(), 0700);
    for (const auto &r : rows) {
        const std::string file = home.path() + "/" + kPreferencesFile;
        std::remove(file.c_str());
        if (r.body)
            WriteFile(file, std::string("<?xml version=\"1.0\"?>\n<!-- c -->\n<plist version=\"1.0\">") + r.body +
                                "</plist>");
        const SummoPreferences p = readPreferences(home.path());
        EXPECT_EQ(p.destPath, r.dest) << (r.body ? r.body : "no file");
        EXPECT_EQ(p.openImage, r.openImage);
        EXPECT_EQ(p.openImageFolder, r.openFolder);
    }
    EXPECT_EQ(expandDestination("Scans", "/home/u").front(), '/');
}

TEST(SummoStringsTest, MessageKeysByResult) {
    const struct {
        int result;
        bool userCancel;
        const char *key;
    } rows[] = {{0, false, ""},
                {501, true, ""},
                {501, false, "Summo Canceled"},
                {504, false, "ADF_COVER_OPEN_MSG"},
                {505, false, "UNCONNECT"},
                {506, false, "ADF_JAM_MSG"},
                {507, false, "UNCONNECT"},
                {514, false, "NON_ENGOUTH_SPACE_MSG"},
                {515, false, "The destination path specified was not found."},
                {519, false, "SCAN_BE_DISABLE_MSG"},
                {520, false, "MISS PICK"},
                {-1, false, "UNCONNECT"}};
    for (const auto &r : rows) {
        EXPECT_EQ(messageKeyForResult(r.result, r.userCancel), r.key) << r.result;
        if (*r.key)
            EXPECT_FALSE(localizedString(r.key, "en").empty());
    }
    EXPECT_EQ(localizedString("Cancel", "zh-Hans"), "取消");
    EXPECT_EQ(localizedString("Cancel", "ru"), "Cancel");
}

// The phases as the window sees them.
TEST(SummonerPhases, ProgressAndManualDuplex) {
    RecordingUi ui;
    TempDir home;
    Summoner summoner(ui, {"summo"}, home.path());
    ScanJob job{};
    ScanDataBlock block{};
    block.job = &job;
    job.windowHeight = 4000;
    block.linesDone = 600;
    block.lines = 400;
    job.manualDuplex = 1;
    job.pageCount = 2;
    summoner.scanInterruptPara().isMergeScan = 1; // pages are kept, not saved
    Summoner::appScanPhaseCallback(&summoner, 3, &block, 0);
    Summoner::appScanPhaseCallback(&summoner, 13, &block, 0);
    Summoner::appScanPhaseCallback(&summoner, 5, &block, 0);
    // A JPEG page processed at its end counts up per block, at most 90.
    job.deferred = 1;
    job.trans_dataType = scannermanager::ScanData_JPEG;
    for (int i = 0; i < 95; ++i)
        Summoner::appScanPhaseCallback(&summoner, 4, &block, 0);
    Summoner::appScanPhaseCallback(&summoner, 13, &block, 0);
    Summoner::appScanPhaseCallback(&summoner, 1, &block, 0);
    platform::dispatch::drainMainQueue();
    std::vector<std::string> want = {"progress 0", "page 3", "cancel off", "progress 25", "progress 100",
                                     "cancel on"};
    for (int i = 1; i <= 90; ++i)
        want.push_back("progress " + std::to_string(i));
    for (int i = 0; i < 5; ++i)
        want.push_back("progress 90");
    want.push_back("progress 91");
    EXPECT_EQ(ui.calls, want);
}
