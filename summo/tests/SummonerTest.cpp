// The Summoner without a device: saving pages that are raw cache files as
// the page assembly leaves them, the names it picks, the preferences it
// reads, the messages for scan results and the progress of the phases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <sstream>

#include "TestFiles.h"
#include "platform/dispatch/dispatch.h"
#include "summo/core/DesktopFolder.h"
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
    void showAlert(const std::string &t, std::function<void()>) override { calls.push_back("alert " + t); }
    void openPath(const std::string &p) override { calls.push_back("open " + p); }
    void terminate() override { calls.push_back("terminate"); }
};

// Pages as cache files: colour type 0 (1 bit, rows `width` bytes), 1, 2.
std::vector<ScanedImageStruct> CachePages(const std::string &dir, int count, int colorType) {
    std::vector<ScanedImageStruct> pages;
    for (int i = 0; i < count; ++i) {
        ScanedImageStruct p{};
        const std::string name = dir + "/image_cache_" + std::to_string(i) + ".raw";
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
std::vector<ScanedImageStruct> CachePages(const TempDir &dir, int count, int colorType) {
    return CachePages(dir.path(), count, colorType);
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
    // Groups of two pages, each group its own document on the next free
    // name; documents already there stay as they are.
    const struct {
        const char *what;
        std::vector<int> existing; // indexes already in the folder
        int reserved;              // the index the document got
        std::vector<int> parts;    // the indexes the parts land on
    } rows[] = {
        {"the first free name", {}, 1, {1, 2, 3}},
        {"-001 taken by an earlier document", {1}, 2, {2, 3, 4}},
        {"names in between taken", {1, 3}, 2, {2, 4, 5}},
        {"an index of four digits", {}, 1000, {1000, 1001, 1002}},
    };
    const int counts[] = {2, 2, 1};
    for (const auto &r : rows) {
        TempDir out;
        summoner.setDestination(out.path(), false, false);
        const std::string stem = out.path() + "/img-261217101010";
        auto name = [&stem](int index) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%03d.pdf", index);
            return stem + suffix;
        };
        for (int e : r.existing)
            WriteFile(name(e), "earlier document");
        const std::string path = name(r.reserved);
        WriteFile(path, ""); // the reservation
        ASSERT_EQ(summoner.saveImage(path, CachePages(job, 5, 2), 4), 0) << r.what;
        for (size_t k = 0; k < r.parts.size(); ++k) {
            const std::string part = name(r.parts[k]);
            ASSERT_TRUE(Exists(part)) << r.what << ": " << part;
            EXPECT_EQ(PdfPageColours(part).size(), size_t(counts[k])) << r.what << ": " << part;
        }
        for (int e : r.existing)
            EXPECT_EQ(ReadFile(name(e)), "earlier document") << r.what;
        EXPECT_EQ(ListFolder(out.path()).size(), r.existing.size() + r.parts.size()) << r.what;
    }
    // The temporary JPEGs are gone; the page files stay for their owner.
    EXPECT_EQ(ListFolder(job.path()).size(), 5u);
}

// Each page keeps its own image in a document of several pages, also when
// the folder of the page files has ".raw" in its name.
TEST_F(SummonerSave, MergedPagesStayDistinct) {
    const std::string folder = job / "pages.raw.d";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (int format : {4, 5, 6}) {
        const std::string path = summoner.getSavePath(dest.path(), format);
        ASSERT_EQ(summoner.saveImage(path, CachePages(folder, 3, 1), format), 0) << format;
        if (format == 4) {
            const auto colours = PdfPageColours(path);
            ASSERT_EQ(colours.size(), 3u);
            EXPECT_NE(colours[0], colours[1]);
            EXPECT_NE(colours[1], colours[2]);
        } else {
            // The package holds three different page images.
            std::istringstream names(RunProgram({"zipinfo", "-1", path}).out);
            std::set<std::string> images;
            for (std::string name; std::getline(names, name);)
                if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".jpg") == 0 ||
                                        name.compare(name.size() - 4, 4, ".JPG") == 0))
                    images.insert(RunProgram({"unzip", "-p", path, name}).out);
            EXPECT_EQ(images.size(), 3u) << format;
        }
    }
    EXPECT_EQ(ListFolder(folder).size(), 3u); // only the page files
}

// Black-and-white pages (1 bit, 1 = white) keep their polarity in every
// format, as real readers see them: a black page reads black, a white one
// white.
TEST_F(SummonerSave, OneBitPagesKeepTheirPolarity) {
    const struct {
        const char *what;
        char fill; // every cache byte
        int value; // what a reader sees
    } pages[] = {{"black page", '\x00', 0}, {"white page", '\xff', 255}};
    for (const auto &page : pages) {
        auto cache = CachePages(job, 1, 0);
        WriteFile(cache[0].filename, std::string(size_t(cache[0].length), page.fill));
        for (int format : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::string(page.what) + ", format " + std::to_string(format));
            const std::string path = summoner.getSavePath(dest.path(), format);
            ASSERT_EQ(summoner.saveImage(path, cache, format), 0);
            int seen = -1;
            if (format == 3) {
                const auto px = PngMiddlePixel(path);
                ASSERT_FALSE(px.empty());
                seen = px[0];
            } else if (format == 4 || format == 1) {
                std::string pdf = path;
                if (format == 1) {
                    pdf = path + ".pdf";
                    ASSERT_EQ(RunProgram({"tiff2pdf", "-o", pdf, path}).status, 0);
                }
                const auto colours = PdfPageColours(pdf);
                ASSERT_EQ(colours.size(), 1u);
                seen = colours[0][0];
                if (pdf != path)
                    std::remove(pdf.c_str());
            } else {
                // BMP: the palette entry of the first pixel's bit.
                const std::string bmp = ReadFile(path);
                ASSERT_GT(bmp.size(), 62u);
                const uint32_t dataAt = uint8_t(bmp[10]) | uint8_t(bmp[11]) << 8 | uint8_t(bmp[12]) << 16;
                ASSERT_LT(dataAt, bmp.size());
                const int bit = (uint8_t(bmp[dataAt]) >> 7) & 1;
                seen = uint8_t(bmp[54 + 4 * bit]);
            }
            EXPECT_NEAR(seen, page.value, 8); // JPEG inside PDF may move a level
        }
    }
}

// The device's document parameters arrive as phase 15 through the phase
// callback: password and split apply to the documents saved next.
TEST_F(SummonerSave, DeviceParametersPhaseSetsPasswordAndSplit) {
    ScanJob params{};
    params.PDFPasswordFlag = 1;
    std::snprintf(params.PDFPassword, sizeof params.PDFPassword, "%s", "from-device");
    params.pdfPasswordLen = 11;
    params.DocSplit = 2;
    ScanDataBlock block{};
    block.job = &params;
    EXPECT_EQ(Summoner::appScanPhaseCallback(&summoner, scannermanager::ScanPhase_device_param, &block, 0), 0);
    const std::string path = summoner.getSavePath(dest.path(), 8);
    ASSERT_EQ(summoner.saveImage(path, CachePages(job, 3, 1), 8), 0);
    const auto files = ListFolder(dest.path());
    ASSERT_EQ(files.size(), 2u);
    for (const auto &f : files) {
        EXPECT_NE(ReadFile(dest / f).find("/Encrypt"), std::string::npos) << f;
        EXPECT_EQ(RunProgram({"qpdf", "--password=from-device", "--check", dest / f}).status, 3) << f;
    }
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

    // The binary form, as a property-list writer of its own (Python's) makes it.
    const std::string file = home.path() + "/" + kPreferencesFile;
    const struct {
        const char *dict; // a Python dict
        std::string dest;
        bool openImage, openFolder;
    } binary[] = {
        {"{'DestPath': '~/Binary scans', 'OpenImage': True, 'OpenImageFolder': False, 'n': 3, 'x': {'a': [1]}}",
         home.path() + "/Binary scans", true, false},
        {"{'DestPath': 5, 'OpenImage': 'yes'}", home.path() + "/Desktop", false, true},
        {"['not', 'a', 'dictionary']", home.path() + "/Desktop", false, true},
    };
    for (const auto &r : binary) {
        std::remove(file.c_str());
        ASSERT_EQ(RunProgram({"python3", "-c",
                              std::string("import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps(") +
                                  r.dict + ", fmt=plistlib.FMT_BINARY))",
                              file})
                      .status,
                  0);
        ASSERT_EQ(ReadFile(file).substr(0, 8), "bplist00");
        const SummoPreferences p = readPreferences(home.path());
        EXPECT_EQ(p.destPath, r.dest) << r.dict;
        EXPECT_EQ(p.openImage, r.openImage) << r.dict;
        EXPECT_EQ(p.openImageFolder, r.openFolder) << r.dict;
    }
    // A damaged binary file gives the defaults.
    const std::string whole = ReadFile(file);
    WriteFile(file, whole.substr(0, whole.size() / 2));
    EXPECT_EQ(readPreferences(home.path()).destPath, home.path() + "/Desktop");
}

// The desktop folder as xdg-user-dirs writes it: "$HOME/..." and absolute
// paths, escapes, the last line winning; forms it never writes are ignored.
TEST(DesktopFolderTest, XdgDesktopDirLines) {
    const std::string home = "/home/u";
    const struct {
        const char *text;
        std::optional<std::string> desktop;
    } rows[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", "/home/u/桌面"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n  XDG_DESKTOP_DIR = \"$HOME/Schreibtisch/\"\n", "/home/u/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"/srv/desk top\"", "/srv/desk top"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/u"},
        {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\" \\$c\"\n", "/home/u/a \"b\" $c"},
        {"XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n", "/home/u/two"},
        {"XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEPAGE/x\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/unterminated\n", std::nullopt},
        {"#XDG_DESKTOP_DIR=\"$HOME/x\"\n", std::nullopt},
        {"XDG_DESKTOP_DIRS=\"$HOME/x\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &r : rows)
        EXPECT_EQ(desktopFromUserDirs(r.text, home), r.desktop) << r.text;
}

// Without a preferences file (or its DestPath) scans go to the folder that
// user-dirs.dirs names, in $XDG_CONFIG_HOME or ~/.config; ~/Desktop only
// when none is named.
TEST(DesktopFolderTest, DefaultDestination) {
    TempDir home, config;
    EXPECT_EQ(readPreferences(home.path()).destPath, home.path() + "/Desktop");
    mkdir((home.path() + "/.config").c_str(), 0700);
    WriteFile(home.path() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(readPreferences(home.path()).destPath, home.path() + "/桌面");
    WriteFile(config.path() + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(readPreferences(home.path(), config.path()).destPath, home.path() + "/Bureau");
    // A DestPath of the preferences wins.
    mkdir((home.path() + "/Library").c_str(), 0700);
    mkdir((home.path() + "/Library/Preferences").c_str(), 0700);
    WriteFile(home.path() + "/" + kPreferencesFile,
              "<plist><dict><key>DestPath</key><string>~/Scans</string></dict></plist>");
    EXPECT_EQ(readPreferences(home.path(), config.path()).destPath, home.path() + "/Scans");
}

// A press whose destination is missing shows the 515 text with the folder.
TEST(DesktopFolderTest, NotFoundAlertNamesTheFolder) {
    RecordingUi ui;
    TempDir home;
    mkdir((home.path() + "/.config").c_str(), 0700);
    WriteFile(home.path() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    Summoner summoner(ui, {"summo"}, home.path());
    scannermanager::ScanInterruptPara press{};
    summoner.summo(&press);
    platform::dispatch::drainMainQueue();
    ASSERT_FALSE(ui.calls.empty());
    EXPECT_EQ(ui.calls.back(), "alert The destination path specified was not found.\n" + home.path() + "/桌面");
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
