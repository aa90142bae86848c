// The page pool between two threads: page exchange with white fill, the
// reader's waits, page ends, and where and how page files are made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CDataPoolFile.h"
#include "EnginePaths.h"
#include "ScanLLD.h"

using swlld::CDataPoolFile;

namespace {

// A page header as the data adjustment writes it.
std::vector<uint8_t> ImageInfo(uint32_t bytesPerLine, uint32_t pixels, uint32_t lines, uint8_t bits = 8,
                               bool jpeg = false) {
    std::vector<uint8_t> info(128, 0);
    info[0] = jpeg ? 1 : 0;
    info[1] = bits == 24 ? 4 : 2;
    info[2] = bits;
    info[18] = 300 & 0xFF;
    info[19] = 300 >> 8;
    auto put32 = [&](int off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            info[off + i] = uint8_t(v >> (8 * i));
    };
    put32(20, bytesPerLine);
    put32(24, pixels);
    put32(28, lines);
    return info;
}

class EnginePool : public ::testing::Test {
protected:
    void SetUp() override {
        // Page files go to the user's private folder: give this test its own.
        char tmpl[] = "/tmp/swlld-pool-XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    size_t FilesInDir() {
        size_t n = 0;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::string dir;
};

} // namespace

TEST_F(EnginePool, WriterAndReaderExchangeAPageFilledWithWhite) {
    const uint32_t bpl = 2480, lines = 100, written = 60;
    CDataPoolFile pool;
    pool.SetToTwain(1);
    pool.SetDataSize(uint64_t(bpl) * 10); // smaller than the page: raised by the page header
    pool.SetDataType(0);
    pool.SetScanSource(1);
    pool.StartJob();

    std::thread writer([&] {
        pool.ResetPool();
        auto info = ImageInfo(bpl, bpl, lines);
        pool.SetImageInfo(info.data());
        std::vector<uint8_t> line(bpl);
        // 60 lines in three blocks, with pauses the reader has to wait out.
        for (int block = 0; block < 3; ++block) {
            std::vector<uint8_t> data;
            for (uint32_t l = 0; l < written / 3; ++l) {
                std::memset(line.data(), block * 20 + l, bpl);
                data.insert(data.end(), line.begin(), line.end());
            }
            EXPECT_EQ(pool.Put(data.data(), uint32_t(data.size())), data.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        pool.EndData();
        pool.EndJob();
    });

    std::vector<uint8_t> page;
    std::vector<int> answers;
    bool headerSeen = false;
    int last = 0;
    for (int guard = 0; guard < 500; ++guard) {
        int w = pool.WaitForDateLen(bpl * 10);
        answers.push_back(w);
        if (w == ERROR_IMAGE_INFO) {
            uint8_t info[128];
            ASSERT_EQ(pool.GetImageInfo(info), 0);
            EXPECT_EQ(pool.GetImageInfo(info), 2);
            headerSeen = true;
            continue;
        }
        if (w == swlld::kPoolNothingYet || w == swlld::kPoolStillWriting)
            continue;
        if (w == ERROR_SCAN_FINISHED)
            break;
        ASSERT_TRUE(w == 0 || w == ERROR_DataShort) << w;
        std::vector<uint8_t> buf(bpl * 10);
        uint32_t got = 0;
        last = pool.Get(buf.data(), int32_t(buf.size()), &got);
        page.insert(page.end(), buf.begin(), buf.begin() + got);
    }
    writer.join();

    EXPECT_TRUE(headerSeen);
    EXPECT_EQ(last, ERROR_PAGE_END);
    EXPECT_EQ(answers.back(), ERROR_SCAN_FINISHED);
    ASSERT_EQ(page.size(), size_t(bpl) * lines);
    for (uint32_t l = 0; l < lines; ++l) {
        uint8_t expect = l < written ? uint8_t(l) : 0xFF;
        ASSERT_EQ(page[size_t(l) * bpl], expect) << "line " << l;
        ASSERT_EQ(page[size_t(l) * bpl + bpl - 1], expect) << "line " << l;
    }
    EXPECT_EQ(FilesInDir(), 0u) << "a page file is deleted once read";
}

TEST_F(EnginePool, WhiteFillOnlyForRawOutputPages) {
    struct Row {
        const char *what;
        uint32_t toTwain, dataType;
        uint64_t expectBytes;
    } rows[] = {
        {"raw output page", 1, 0, 100 * 2480},
        {"JPEG output page", 1, 1, 60 * 2480},
        {"input page", 0, 0, 60 * 2480},
    };
    for (const Row &r : rows) {
        CDataPoolFile pool;
        pool.SetToTwain(r.toTwain);
        pool.SetDataSize(100 * 2480);
        pool.SetDataType(r.dataType);
        pool.StartJob();
        pool.ResetPool();
        auto info = ImageInfo(2480, 2480, 100);
        pool.SetImageInfo(info.data());
        std::vector<uint8_t> data(60 * 2480, 0x11);
        pool.Put(data.data(), uint32_t(data.size()));
        pool.EndData();
        struct stat st{};
        ASSERT_EQ(stat(pool.FileNames().at(0).c_str(), &st), 0) << r.what;
        EXPECT_EQ(uint64_t(st.st_size), r.expectBytes) << r.what;
    }
}

TEST_F(EnginePool, OutputPageTakesNoMoreThanItsSize) {
    CDataPoolFile pool;
    pool.SetToTwain(1);
    pool.SetDataSize(0);
    pool.StartJob();
    pool.ResetPool();
    auto info = ImageInfo(100, 100, 80); // 8000 bytes
    pool.SetImageInfo(info.data());
    std::vector<uint8_t> data(5000, 1);
    uint32_t written = 0;
    EXPECT_EQ(pool.Put(data.data(), 5000, &written), 5000u);
    EXPECT_EQ(pool.Put(data.data(), 5000, &written), 3000u);
    EXPECT_EQ(written, 3000u);
    EXPECT_EQ(pool.Put(data.data(), 5000), 0u); // page complete
}

TEST_F(EnginePool, AbsurdPageHeaderDoesNotGrowThePool) {
    CDataPoolFile pool;
    pool.SetToTwain(1);
    pool.SetDataSize(1000);
    pool.StartJob();
    pool.ResetPool();
    auto info = ImageInfo(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    pool.SetImageInfo(info.data());
    EXPECT_EQ(pool.DataSize(), 1000u);
    pool.EndData(); // fills at most the bounded page, no huge allocation
    struct stat st{};
    ASSERT_EQ(stat(pool.FileNames().at(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
}

TEST_F(EnginePool, InputPageLimit) {
    CDataPoolFile pool;
    pool.SetDataSize(1000);
    pool.StartJob();
    pool.ResetPool();
    std::vector<uint8_t> data(900, 2);
    EXPECT_EQ(pool.Put(data.data(), 900), 900u);
    // Starts below the limit: written whole even past it.
    EXPECT_EQ(pool.Put(data.data(), 900), 900u);
    EXPECT_EQ(pool.Put(data.data(), 10), 0u);
}

TEST_F(EnginePool, EmptyPools) {
    CDataPoolFile input;
    input.SetDataSize(100);
    input.StartJob();
    uint8_t buf[16];
    uint32_t got = 9;
    EXPECT_EQ(input.Get(buf, 16, &got), ERROR_PAGE_END); // one empty page
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(input.Get(buf, 16, &got), ERROR_SCAN_FINISHED);

    CDataPoolFile output;
    output.SetToTwain(1);
    output.SetDataSize(100);
    output.StartJob();
    EXPECT_EQ(output.Get(buf, 16, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(EnginePool, JobEndWithoutPages) {
    struct Row {
        uint32_t source;
        int expect;
    } rows[] = {{1, ERROR_MisPick}, {0, ERROR_DataShort}};
    for (const Row &r : rows) {
        CDataPoolFile pool;
        pool.SetDataSize(100);
        pool.SetScanSource(r.source);
        pool.StartJob();
        EXPECT_EQ(pool.WaitForDateLen(10), swlld::kPoolStillWriting) << r.source;
        pool.EndJob();
        EXPECT_EQ(pool.WaitForDateLen(10), r.expect) << r.source;
    }
}

TEST_F(EnginePool, FlatbedJobEndsAfterItsPage) {
    CDataPoolFile pool;
    pool.SetDataSize(64);
    pool.SetScanSource(0);
    pool.StartJob();
    pool.ResetPool();
    auto info = ImageInfo(8, 8, 8);
    pool.SetImageInfo(info.data());
    auto other = ImageInfo(1, 1, 1);
    pool.SetImageInfo(other.data()); // the first header of a page stays
    std::vector<uint8_t> data(64, 3);
    pool.Put(data.data(), 64);
    pool.EndData();
    EXPECT_EQ(pool.WaitForDateLen(64), ERROR_IMAGE_INFO);
    uint8_t got[128];
    ASSERT_EQ(pool.GetImageInfo(got), 0);
    EXPECT_EQ(got[20], 8);
    uint8_t buf[64];
    EXPECT_EQ(pool.Get(buf, 64), ERROR_PAGE_END);
    EXPECT_TRUE(pool.ScanEnded());
    EXPECT_EQ(pool.WaitForDateLen(64), ERROR_SCAN_FINISHED);
}

TEST_F(EnginePool, PageFilesArePrivateAndNeverShared) {
    // Two scanners starting a page in the same second get their own files.
    CDataPoolFile a, b;
    a.SetDataSize(10);
    b.SetDataSize(10);
    a.StartJob();
    b.StartJob();
    a.ResetPool();
    b.ResetPool();
    std::string fa = a.FileNames().at(0), fb = b.FileNames().at(0);
    EXPECT_NE(fa, fb);
    for (const std::string &f : {fa, fb}) {
        EXPECT_EQ(f.rfind(dir + "/", 0), 0u) << f;
        struct stat st{};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // A new job of the same pool does not reuse the names either.
    a.StartJob();
    a.ResetPool();
    EXPECT_NE(a.FileNames().at(0), fa);
    EXPECT_NE(access(fa.c_str(), F_OK), 0) << "the old job's files are gone";
}

TEST(EnginePoolRotate, Rotate180) {
    uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(CDataPoolFile::Rotate_180(1, 3, 3, rgb), 0);
    const uint8_t rgbExpect[9] = {7, 8, 9, 4, 5, 6, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(rgb, rgbExpect, 9));
    uint8_t gray[4] = {1, 2, 3, 4};
    EXPECT_EQ(CDataPoolFile::Rotate_180(2, 2, 1, gray), 0);
    const uint8_t grayExpect[4] = {4, 3, 2, 1};
    EXPECT_EQ(0, std::memcmp(gray, grayExpect, 4));
    EXPECT_EQ(CDataPoolFile::Rotate_180(1, 1, 1, nullptr), 20);
}

TEST_F(EnginePool, InUseMarkerNamesAreSafe) {
    struct Row {
        std::string name, addr, file;
    } rows[] = {
        {"orvane KM3190DN", "usb=17825792", ".orvaneKM3190DN_usb_17825792_inUse"},
        {"KM 3190", "192.168.1.20", ".KM3190_192168120_inUse"},
        {"", "fe80::1%eth0", ".scanner_fe801_eth0_inUse"},
        {"../../etc/x", "..\\\\..", ".___.._etc_x_usb123456_inUse"},
        {"a/b\nc", "", ".a_bc_usb123456_inUse"},
    };
    for (const Row &r : rows) {
        std::string path = swlld::InUseMarkerPath(r.name, r.addr);
        EXPECT_EQ(path, dir + "/" + r.file) << r.name << " / " << r.addr;
        // Whatever the device calls itself, the marker stays in the folder.
        EXPECT_EQ(path.find('/', dir.size() + 1), std::string::npos) << path;
    }
}
