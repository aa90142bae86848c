// Page assembly driven by phase streams like the scan device's: pages in
// files of a private job folder, listed in ScanedImages, duplex order,
// JPEG pages processed whole, progress, free-space refusal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanedDataManager.h"
#include "TestSupport.h"

using namespace scannermanager;
using scannermanager::test::ReadFile;
using scannermanager::test::TempFolder;

namespace {

struct PhaseLog {
    std::vector<int> phases;
    std::vector<long> values;
    std::vector<int> progressLines;
    std::vector<size_t> listedAtPageEnd;
    ScanedImages *pages = nullptr;
    int answer = 0;
    int progressAnswer = 0;
};

int Record(void *context, int phase, ScanDataBlock *block, long value) {
    auto *log = static_cast<PhaseLog *>(context);
    log->phases.push_back(phase);
    log->values.push_back(value);
    if (phase == ScanPhase_progress)
        log->progressLines.push_back(block->lines);
    if (phase == ScanPhase_page_end && log->pages)
        log->listedAtPageEnd.push_back(log->pages->images.size());
    if (phase == ScanPhase_progress)
        return log->progressAnswer;
    return phase == ScanPhase_page_start || phase == ScanPhase_page_scanning ? log->answer : 7;
}

// Drives a data manager the way the scan device does.
struct Driver {
    explicit Driver(ScanedDataManager &m, int source = 0) : manager(m) {
        block.job = &job;
        job.setting.resolution = 300;
        job.setting.colorType = 2;
        job.scaned_source = source;
        manager.phaseCallback = Record;
        manager.phaseContext = &log;
        manager.scanedImages = &pages;
        log.pages = &pages;
    }
    int begin() {
        int r = manager.beginScan(&block);
        return r != 0 ? r : manager.onScanPhase(ScanPhase_job_start, &block, 0);
    }
    int pageStart(int width, int lines, int bpp, int dataType, int side = 0) {
        job.pixelsPerLine = width;
        job.lines = lines;
        job.bytesPerLine = width * bpp;
        job.bytesPerPixel = bpp;
        job.totalBytes = int64_t(job.bytesPerLine) * lines;
        clearBlockFields(block);
        block.dataType = dataType;
        block.bytesPerPixel = bpp;
        block.width = width;
        block.length = job.bytesPerLine;
        block.side = side;
        return manager.onScanPhase(ScanPhase_page_start, &block, 0);
    }
    int data(std::vector<uint8_t> bytes, int lines) {
        buffer = std::move(bytes);
        block.data = buffer.data();
        block.length = int64_t(buffer.size());
        block.lines = lines;
        int r = manager.onScanPhase(ScanPhase_page_scanning, &block, long(buffer.size()));
        block.linesDone += lines;
        return r;
    }
    int pageEnd() {
        clearBlockFields(block);
        return manager.onScanPhase(ScanPhase_page_end, &block, 0);
    }
    int end() {
        manager.onScanPhase(ScanPhase_end, &block, 0);
        int r = manager.onScanPhase(ScanPhase_job_end, &block, 0);
        manager.endScan(true);
        return r;
    }
    // One raw gray page of `lines` rows of `width` bytes filled with `fill`.
    void grayPage(int width, int lines, uint8_t fill, int side = 0) {
        ASSERT_EQ(pageStart(width, lines, 1, ScanData_Gray, side), 0);
        ASSERT_EQ(data(std::vector<uint8_t>(size_t(width * lines), fill), lines), 0);
        ASSERT_EQ(pageEnd(), 7);
    }
    ScanedDataManager &manager;
    ScanJob job{};
    ScanDataBlock block{};
    ScanedImages pages;
    PhaseLog log;
    std::vector<uint8_t> buffer;
};

std::string Name(int page) { return "image_cache_" + std::to_string(page) + ".raw"; }

} // namespace

TEST(DataManager, RawPagesGoToTheJobFolder) {
    test::TestRoot root;
    ScanedDataManager m;
    Driver d(m);
    ASSERT_EQ(d.begin(), 7);
    const std::string folder = m.jobFolder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A colour page of 100 x 150 in blocks of 100 and 50 rows.
    ASSERT_EQ(d.pageStart(100, 150, 3, ScanData_RGB), 0);
    std::vector<uint8_t> first(300 * 100), second(300 * 50);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = uint8_t(i * 7);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = uint8_t(i * 3 + 1);
    ASSERT_EQ(d.data(first, 100), 0);
    EXPECT_EQ(d.data({}, 0), 0); // value 0: only forwarded
    ASSERT_EQ(d.data(second, 50), 0);
    const std::string pageFile = d.job.pageFile;
    EXPECT_EQ(pageFile, folder + "/image_scaned_0.raw");
    EXPECT_EQ(ReadFile(pageFile).size(), 45000u);
    EXPECT_EQ(d.pageEnd(), 7);
    EXPECT_FALSE(std::filesystem::exists(pageFile));
    EXPECT_EQ(d.end(), 1); // phase 9 answers 1 whatever the callback says

    ASSERT_EQ(d.pages.images.size(), 1u);
    const ScanedImageStruct &img = d.pages.images[0];
    EXPECT_EQ(std::string(img.filename), folder + "/" + Name(0));
    EXPECT_EQ(img.page, 0);
    EXPECT_EQ(img.width, 100);
    EXPECT_EQ(img.height, 150);
    EXPECT_EQ(img.bytesPerRow, 300);
    EXPECT_EQ(img.length, 45000);
    EXPECT_EQ(img.depth, 3);
    EXPECT_EQ(img.resolution, 300);
    EXPECT_EQ(img.colorType, 2);
    std::string expected(first.begin(), first.end());
    expected.append(second.begin(), second.end());
    EXPECT_EQ(ReadFile(img.filename), expected);
    EXPECT_TRUE(d.pages.images_front.empty());
    EXPECT_TRUE(d.pages.images_back.empty());

    EXPECT_EQ(d.log.phases, (std::vector<int>{1, 3, 4, 13, 13, 4, 4, 13, 5, 6, 9}));
    EXPECT_EQ(d.log.progressLines, (std::vector<int>{64, 36, 50}));
    EXPECT_EQ(d.log.listedAtPageEnd, (std::vector<size_t>{1}));

    ASSERT_EQ(clearScanedImages(d.pages), 0);
    EXPECT_FALSE(std::filesystem::exists(img.filename));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(d.pages.images.empty());
    EXPECT_EQ(d.pages.image.filename[0], '\0');
    EXPECT_EQ(clearScanedImages(d.pages), 0); // empty: nothing to do
}

TEST(DataManager, TwoJobsNeverShareFiles) {
    test::TestRoot root;
    ScanedDataManager m;
    Driver one(m);
    ASSERT_EQ(one.begin(), 7);
    one.grayPage(16, 4, 0x11);
    one.end();
    Driver two(m);
    ASSERT_EQ(two.begin(), 7);
    two.grayPage(16, 4, 0x22);
    two.end();
    ASSERT_EQ(one.pages.images.size(), 1u);
    ASSERT_EQ(two.pages.images.size(), 1u);
    EXPECT_NE(std::string(one.pages.images[0].filename), two.pages.images[0].filename);
    // Page numbers restart at 0, in a folder of their own.
    EXPECT_EQ(std::filesystem::path(two.pages.images[0].filename).filename(), Name(0));
    EXPECT_EQ(ReadFile(one.pages.images[0].filename), std::string(64, '\x11'));
    EXPECT_EQ(ReadFile(two.pages.images[0].filename), std::string(64, '\x22'));
    clearScanedImages(one.pages);
    EXPECT_EQ(ReadFile(two.pages.images[0].filename), std::string(64, '\x22'));
    clearScanedImages(two.pages);
}

TEST(DataManager, FreeSpaceAtPageStart) {
    test::TestRoot root;
    struct Case {
        uint64_t free;
        int result;
    } cases[] = {{3 * 4000, 0}, {3 * 4000 - 1, ScanResult_NoDiskSpace}};
    for (const Case &c : cases) {
        ScanedDataManager m;
        m.freeSpace = [&c](const std::string &) { return c.free; };
        Driver d(m);
        d.begin();
        EXPECT_EQ(d.pageStart(100, 40, 1, ScanData_Gray), c.result) << c.free;
        if (c.result != 0) {
            EXPECT_EQ(d.log.phases, (std::vector<int>{1})); // nothing forwarded
        }
        d.end();
    }
}

TEST(DataManager, DuplexPagesInReadingOrder) {
    test::TestRoot root;
    struct Case {
        const char *what;
        int source;
        std::vector<int> sides;
        std::vector<int> order; // pages of `images` after the job
        size_t fronts;          // left in images_front afterwards
    } cases[] = {
        {"alternating", 2, {0, 1, 0, 1, 0}, {0, 1, 2, 3, 4}, 0},
        {"backs after fronts", 3, {0, 0, 0, 1, 1}, {0, 3, 1, 4, 2}, 0},
        {"more backs", 2, {0, 0, 1, 1, 1}, {0, 2, 1, 3, 4}, 0},
        {"no backs", 2, {0, 0}, {0, 1}, 2},
        {"simplex", 1, {0, 1, 0}, {0, 1, 2}, 0},
    };
    for (const Case &c : cases) {
        ScanedDataManager m;
        Driver d(m, c.source);
        d.begin();
        for (size_t i = 0; i < c.sides.size(); ++i)
            d.grayPage(8, 2, uint8_t(i), c.sides[i]);
        d.end();
        std::vector<int> order;
        for (const auto &img : d.pages.images)
            order.push_back(img.page);
        EXPECT_EQ(order, c.order) << c.what;
        EXPECT_EQ(d.pages.images_front.size(), c.fronts) << c.what;
        EXPECT_TRUE(d.pages.images_back.empty()) << c.what;
        // A second merge changes nothing.
        ScanedImages again = d.pages;
        mergeDuplexPages(again);
        ASSERT_EQ(again.images.size(), d.pages.images.size());
        clearScanedImages(d.pages);
    }
}

TEST(DataManager, JpegPageIsProcessedWhole) {
    test::TestRoot root;
    TempFolder dir;
    // A 40 x 32 gray JPEG page, decoded by our own reader for comparison.
    const int w = 40, h = 32;
    std::vector<uint8_t> px(size_t(w * h));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i % 251);
    ImageBuffer im{px.data(), w, h, w, int64_t(px.size()), 300, 8};
    const std::string jpg = dir.path() + "/page.jpg";
    ASSERT_EQ(imageFormat_jpeg_encode_file(jpg.c_str(), &im, 90), 0);
    ASSERT_EQ(imageFormat_jpeg_decode_file(jpg.c_str(), (dir.path() + "/ref.raw").c_str()), 0);
    const std::string reference = ReadFile(dir.path() + "/ref.raw");
    const std::string bytes = ReadFile(jpg);

    struct Case {
        const char *what;
        int headerLines; // lines the page header announces
        int listedHeight;
    } cases[] = {{"whole", h, h}, {"decoded shorter than announced", h + 10, h}};
    for (const Case &c : cases) {
        ScanedDataManager m;
        Driver d(m);
        d.begin();
        ASSERT_EQ(d.pageStart(w, c.headerLines, 1, ScanData_JPEG), 0);
        EXPECT_EQ(d.job.deferred, 1);
        const size_t half = bytes.size() / 2;
        d.data(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(half)), 0);
        d.data(std::vector<uint8_t>(bytes.begin() + long(half), bytes.end()), 0);
        EXPECT_TRUE(d.log.progressLines.empty()); // nothing until the page ends
        EXPECT_EQ(d.pageEnd(), 7);
        ASSERT_EQ(d.pages.images.size(), 1u) << c.what;
        const ScanedImageStruct &img = d.pages.images[0];
        EXPECT_EQ(img.height, c.listedHeight) << c.what;
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.length, int64_t(reference.size()));
        EXPECT_EQ(ReadFile(img.filename), reference) << c.what;
        EXPECT_EQ(d.log.progressLines, (std::vector<int>{15, 15, 2})) << c.what;
        EXPECT_EQ(d.job.pageDataType, ScanData_Gray);
        // Neither the JPEG nor its decoded copy stays behind.
        int files = 0;
        for (const auto &e : std::filesystem::directory_iterator(m.jobFolder()))
            files += e.path().filename() != Name(0);
        EXPECT_EQ(files, 0) << c.what;
        d.end();
        clearScanedImages(d.pages);
    }
}

TEST(DataManager, DeferredProgressStopsOnRefusalOrCancel) {
    test::TestRoot root;
    TempFolder dir;
    std::vector<uint8_t> px(40 * 32, 0x80);
    ImageBuffer im{px.data(), 40, 32, 40, int64_t(px.size()), 300, 8};
    const std::string jpg = dir.path() + "/page.jpg";
    ASSERT_EQ(imageFormat_jpeg_encode_file(jpg.c_str(), &im, 90), 0);
    const std::string bytes = ReadFile(jpg);
    struct Case {
        const char *what;
        int progressAnswer;
        bool cancel;
    } cases[] = {{"refused", 3, false}, {"cancelled", 0, true}};
    for (const Case &c : cases) {
        ScanedDataManager m;
        Driver d(m);
        d.log.progressAnswer = c.progressAnswer;
        d.begin();
        ASSERT_EQ(d.pageStart(40, 32, 1, ScanData_JPEG), 0);
        d.data(std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
        m.setCancel(c.cancel ? 1 : 0);
        EXPECT_EQ(d.pageEnd(), 7) << c.what; // the page is still listed and forwarded
        EXPECT_EQ(d.log.progressLines, (std::vector<int>{15})) << c.what;
        EXPECT_EQ(d.pages.images.size(), 1u) << c.what;
        d.end();
        clearScanedImages(d.pages);
    }
}

TEST(DataManager, BrokenJpegPageIsStillListed) {
    test::TestRoot root;
    ScanedDataManager m;
    Driver d(m);
    d.begin();
    ASSERT_EQ(d.pageStart(40, 32, 1, ScanData_JPEG), 0);
    d.data({0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}, 0);
    EXPECT_EQ(d.pageEnd(), 7);
    ASSERT_EQ(d.pages.images.size(), 1u);
    EXPECT_EQ(d.pages.images[0].length, 0);
    d.end();
    clearScanedImages(d.pages);
}

TEST(DataManager, RefusalsEndTheScan) {
    test::TestRoot root;
    // The callback refuses a page start: its answer is the result.
    {
        ScanedDataManager m;
        Driver d(m);
        d.begin();
        d.log.answer = 514;
        EXPECT_EQ(d.pageStart(8, 2, 1, ScanData_Gray), 514);
        d.end();
    }
    // The page file cannot be opened (its folder vanished): -1.
    {
        ScanedDataManager m;
        Driver d(m);
        d.begin();
        ASSERT_EQ(d.pageStart(8, 2, 1, ScanData_Gray), 0);
        std::filesystem::remove_all(m.jobFolder());
        EXPECT_EQ(d.data(std::vector<uint8_t>(16, 1), 2), -1);
    }
    // A block claiming more rows than it holds is not stored.
    {
        ScanedDataManager m;
        Driver d(m);
        d.begin();
        ASSERT_EQ(d.pageStart(8, 4, 1, ScanData_Gray), 0);
        d.buffer.assign(16, 1);
        d.block.data = d.buffer.data();
        d.block.length = 16;
        d.block.lines = 4;
        EXPECT_EQ(m.onScanPhase(ScanPhase_page_scanning, &d.block, 16), -1);
        d.pageEnd();
        d.end();
        clearScanedImages(d.pages);
    }
}

TEST(DataManager, NoPagesLeaveNoFolder) {
    test::TestRoot root;
    ScanedDataManager m;
    Driver d(m);
    ASSERT_EQ(d.begin(), 7);
    const std::string folder = m.jobFolder();
    EXPECT_TRUE(std::filesystem::exists(folder));
    d.end();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// A temporary folder whose path leaves no room for page file names: no job,
// and the log says why and what to change.
TEST(DataManager, LongTemporaryFolderIsNamedInTheLog) {
    test::TestRoot root;
    TempFolder base;
    std::string deep = base.path();
    while (deep.size() < 120)
        deep += "/temporary-folder-with-a-long-name";
    std::filesystem::create_directories(deep);
    chmod(deep.c_str(), 0700);
    setenv("TMPDIR", deep.c_str(), 1);
    test::LogCapture log;
    ScanedDataManager m;
    Driver d(m);
    EXPECT_EQ(m.beginScan(&d.block), -1);
    unsetenv("TMPDIR");
    bool named = false;
    for (const std::string &line : log.all())
        named = named || (line.find("TMPDIR") != std::string::npos && line.find(deep) != std::string::npos);
    EXPECT_TRUE(named);
    EXPECT_TRUE(std::filesystem::is_empty(deep)); // no job folder left behind
}

// A job that ends inside a page leaves only the pages it finished; once they
// are cleared, its folder is gone.
TEST(DataManager, JobEndKeepsOnlyFinishedPages) {
    test::TestRoot root;
    const struct {
        const char *what;
        int finished;   // whole pages before the cut
        int dataType;   // of the cut page
    } rows[] = {
        {"cut in the first raw page", 0, ScanData_Gray},
        {"cut in the second raw page", 1, ScanData_Gray},
        {"cut in a JPEG page", 1, ScanData_JPEG},
    };
    for (const auto &r : rows) {
        ScanedDataManager m;
        Driver d(m);
        ASSERT_EQ(d.begin(), 7) << r.what;
        const std::string folder = m.jobFolder();
        for (int i = 0; i < r.finished; ++i)
            d.grayPage(8, 4, uint8_t(10 * i));
        ASSERT_EQ(d.pageStart(8, 4, 1, r.dataType), 0) << r.what;
        ASSERT_EQ(d.data(std::vector<uint8_t>(16, 1), 2), 0) << r.what;
        // No page end: the device stopped. The job ends.
        d.manager.onScanPhase(ScanPhase_end, &d.block, 0);
        d.manager.onScanPhase(ScanPhase_job_end, &d.block, 0);
        m.endScan(false);
        ASSERT_EQ(d.pages.images.size(), size_t(r.finished)) << r.what;
        std::vector<std::string> left;
        if (std::filesystem::exists(folder))
            for (const auto &e : std::filesystem::directory_iterator(folder))
                left.push_back(e.path().string());
        std::vector<std::string> want;
        for (const auto &img : d.pages.images)
            want.emplace_back(img.filename);
        EXPECT_EQ(left, want) << r.what;
        clearScanedImages(d.pages);
        EXPECT_FALSE(std::filesystem::exists(folder)) << r.what;
    }
}
