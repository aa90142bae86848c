// File helpers: BMP headers and rows, quarter turns, JPEG files read back
// by djpeg, zip archives listed by unzip, text helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "scannermanager/ImageFileHelpers.h"
#include "TestSupport.h"

using namespace scannermanager;
using scannermanager::test::ReadFile;
using scannermanager::test::RunCapture;
using scannermanager::test::TempFolder;

namespace {

uint32_t LE32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

ImageBuffer Image(std::vector<uint8_t> &px, int w, int h, int bpr, int bits) {
    return ImageBuffer{px.data(), w, h, bpr, int64_t(px.size()), 300, bits};
}

} // namespace

TEST(WriteBmp, HeaderAndRows) {
    TempFolder dir;
    struct Case {
        int bits;
        uint32_t offset, rowSize;
    } cases[] = {{1, 62, 4}, {8, 1078, 12}, {24, 54, 32}};
    for (const Case &c : cases) {
        const int w = 10, h = 2;
        const int bpr = c.bits == 1 ? 2 : c.bits == 8 ? 10 : 30;
        std::vector<uint8_t> px(size_t(bpr * h));
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t(i + 1);
        ImageBuffer im = Image(px, w, h, bpr, c.bits);
        const std::string path = dir.path() + "/x" + std::to_string(c.bits) + ".bmp";
        ASSERT_EQ(writeBmpFile(path.c_str(), &im, 0), 0);
        const std::string b = ReadFile(path);
        ASSERT_EQ(b.size(), c.offset + c.rowSize * 2) << c.bits;
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(LE32(b, 2), b.size());
        EXPECT_EQ(LE32(b, 10), c.offset);
        EXPECT_EQ(LE32(b, 14), 40u);
        EXPECT_EQ(LE32(b, 18), 10u);
        EXPECT_EQ(int32_t(LE32(b, 22)), -2); // top-down
        EXPECT_EQ(uint8_t(b[28]), c.bits);
        EXPECT_EQ(LE32(b, 38), 11811u); // 300 dpi
        EXPECT_EQ(LE32(b, 42), 11811u);
        // First buffer row first; 24-bit pixels as blue, green, red.
        const size_t row0 = c.offset;
        if (c.bits == 24) {
            EXPECT_EQ(uint8_t(b[row0]), 3);
            EXPECT_EQ(uint8_t(b[row0 + 2]), 1);
            EXPECT_EQ(uint8_t(b[row0 + 30]), 0); // padding
        } else {
            EXPECT_EQ(uint8_t(b[row0]), 1);
            EXPECT_EQ(uint8_t(b[row0 + c.rowSize]), uint8_t(bpr + 1));
        }
        if (c.bits == 1) {
            EXPECT_EQ(LE32(b, 54), 0u);          // black
            EXPECT_EQ(LE32(b, 58), 0x00FFFFFFu); // white
        }
        if (c.bits == 8) {
            EXPECT_EQ(LE32(b, 54 + 4 * 200), 0x00C8C8C8u);
        }
    }
    // Bottom-up keeps the height positive; a folder that does not exist fails.
    std::vector<uint8_t> px(30);
    ImageBuffer im = Image(px, 10, 1, 30, 24);
    ASSERT_EQ(writeBmpFile((dir.path() + "/up.bmp").c_str(), &im, 1), 0);
    EXPECT_EQ(LE32(ReadFile(dir.path() + "/up.bmp"), 22), 1u);
    EXPECT_EQ(writeBmpFile((dir.path() + "/no/such.bmp").c_str(), &im, 0), -1);
    // A device that takes no byte: the write fails with the reason, and
    // the device itself stays.
    errno = 0;
    EXPECT_EQ(writeBmpFile("/dev/full", &im, 0), -1);
    EXPECT_EQ(errno, ENOSPC);
    struct stat st{};
    EXPECT_EQ(stat("/dev/full", &st), 0);
    // An image claiming more rows than its buffer holds is refused.
    im.height = 5;
    EXPECT_EQ(writeBmpFile((dir.path() + "/big.bmp").c_str(), &im, 0), -1);
}

TEST(RotateImage, QuarterTurns) {
    // 4 x 2, 8 bits: a b c d / e f g h
    struct Case {
        int angle;
        int w, h;
        std::vector<uint8_t> out;
    } cases[] = {
        {90, 2, 4, {'e', 'a', 'f', 'b', 'g', 'c', 'h', 'd'}},
        {270, 2, 4, {'d', 'h', 'c', 'g', 'b', 'f', 'a', 'e'}},
        {180, 4, 2, {'h', 'g', 'f', 'e', 'd', 'c', 'b', 'a'}},
        {0, 4, 2, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {45, 4, 2, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
        {-90, 4, 2, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> px = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        ImageBuffer im = Image(px, 4, 2, 4, 8);
        EXPECT_EQ(rotateImage(&im, c.angle), 0) << c.angle;
        EXPECT_EQ(im.width, c.w) << c.angle;
        EXPECT_EQ(im.height, c.h) << c.angle;
        EXPECT_EQ(im.bytesPerRow, c.w);
        EXPECT_EQ(px, c.out) << c.angle;
    }
}

TEST(RotateImage, BitsAndColour) {
    // 1 bit, 8 x 2: row 0 all set, row 1 only pixel 0; rows a whole
    // width apart, as black-and-white pages are stored.
    std::vector<uint8_t> px(16, 0);
    px[0] = 0xFF;
    px[8] = 0x80;
    ImageBuffer im = Image(px, 8, 2, 8, 1);
    ASSERT_EQ(rotateImage(&im, 90), 0);
    EXPECT_EQ(im.width, 2);
    EXPECT_EQ(im.height, 8);
    EXPECT_EQ(im.bytesPerRow, 1);
    EXPECT_EQ(im.length, 8);
    // Result row r = source column r read bottom-up: (row1, row0).
    EXPECT_EQ(px[0], 0xC0);
    for (int r = 1; r < 8; ++r)
        EXPECT_EQ(px[size_t(r)], 0x40) << r;

    // 24 bits, 2 x 1 turned 180: pixels swap whole.
    std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
    ImageBuffer c = Image(rgb, 2, 1, 6, 24);
    ASSERT_EQ(rotateImage(&c, 180), 0);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));

    // A 1-bit result larger than the buffer is refused, image unchanged.
    std::vector<uint8_t> tight = {0xFF, 0xFF};
    ImageBuffer t = Image(tight, 16, 1, 2, 1);
    EXPECT_EQ(rotateImage(&t, 90), -1);
    EXPECT_EQ(t.width, 16);
    EXPECT_EQ(tight, (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(JpegFiles, EncodeThenDecode) {
    TempFolder dir;
    struct Case {
        const char *what;
        int bits, components;
    } cases[] = {{"colour", 24, 3}, {"gray", 8, 1}, {"bits", 1, 1}};
    for (const Case &c : cases) {
        const int w = 40, h = 24;
        const int bpr = c.bits == 24 ? w * 3 : c.bits == 8 ? w : w; // 1 bit: rows a width apart
        std::vector<uint8_t> px(size_t(bpr * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < bpr; ++x)
                px[size_t(y * bpr + x)] = c.bits == 1 ? ((y / 8) % 2 ? 0xFF : 0x00) : uint8_t(x * 5 + y);
        ImageBuffer im = Image(px, w, h, bpr, c.bits);
        im.resolution = 200;
        const std::string jpg = dir.path() + "/" + c.what + ".jpg";
        ASSERT_EQ(imageFormat_jpeg_encode_file(jpg.c_str(), &im, 90), 0) << c.what;
        // A real reader: djpeg's PNM header tells components and size.
        std::string pnm = RunCapture({"/usr/bin/djpeg", "-pnm", jpg});
        EXPECT_EQ(pnm.substr(0, 2), c.components == 3 ? "P6" : "P5") << c.what;
        EXPECT_NE(pnm.find("40 24"), std::string::npos) << c.what;
        const std::string raw = dir.path() + "/" + c.what + ".raw";
        ASSERT_EQ(imageFormat_jpeg_decode_file(jpg.c_str(), raw.c_str()), 0);
        const std::string decoded = ReadFile(raw);
        ASSERT_EQ(decoded.size(), size_t(w * h * c.components)) << c.what;
        if (c.bits == 1) {
            // Only black and white samples (JPEG keeps them near 0 and 255).
            for (unsigned char v : decoded)
                EXPECT_TRUE(v < 40 || v > 215) << int(v);
        }
        // The JFIF density is the image's resolution in dots per inch.
        const std::string head = ReadFile(jpg).substr(0, 20);
        EXPECT_EQ(uint8_t(head[13]), 1);
        EXPECT_EQ(uint8_t(head[15]), 200);
    }
}

TEST(JpegFiles, Failures) {
    TempFolder dir;
    const std::string junk = dir.path() + "/junk.jpg";
    std::ofstream(junk) << "\xff\xd8\xff\xe0 not a picture";
    const std::string raw = dir.path() + "/out.raw";
    EXPECT_EQ(imageFormat_jpeg_decode_file(junk.c_str(), raw.c_str()), -1);
    EXPECT_EQ(imageFormat_jpeg_decode_file((dir.path() + "/missing.jpg").c_str(), raw.c_str()), -1);
    EXPECT_EQ(imageFormat_jpeg_decode_file(junk.c_str(), (dir.path() + "/no/out.raw").c_str()), -1);
    std::vector<uint8_t> px(12);
    ImageBuffer im = Image(px, 2, 2, 6, 24);
    EXPECT_EQ(imageFormat_jpeg_encode_file((dir.path() + "/no/x.jpg").c_str(), &im, 90), -1);
    im.height = 3; // more rows than the buffer holds
    EXPECT_EQ(imageFormat_jpeg_encode_file((dir.path() + "/x.jpg").c_str(), &im, 90), -1);
}

TEST(FileHelpers, FoldersAndArchives) {
    TempFolder dir;
    // Names a shell would read: blanks, quotes, a semicolon, a dollar sign.
    const std::string pkg = dir.path() + "/pkg $(touch x); 'a b'";
    ASSERT_EQ(makeDirectory((pkg + "/Doc_0/Pages").c_str()), 0);
    EXPECT_EQ(makeDirectory((pkg + "/Doc_0").c_str()), 0); // exists already
    ASSERT_EQ(writeTextFile((pkg + "/OFD.xml").c_str(), "<ofd/>"), 0);
    ASSERT_EQ(writeTextFile((pkg + "/Doc_0/Pages/Page 1.xml").c_str(), "<page/>"), 0);
    ASSERT_EQ(writeTextFile((pkg + "/.hidden").c_str(), "x"), 0);
    const std::string archive = dir.path() + "/out put.ofd";
    ASSERT_EQ(zipFolder(archive.c_str(), pkg.c_str()), 0);
    const std::string listing = RunCapture({"/usr/bin/unzip", "-Z1", archive});
    EXPECT_NE(listing.find("OFD.xml"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Doc_0/Pages/Page 1.xml"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(".hidden"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(pkg), std::string::npos); // paths relative to the folder
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
    EXPECT_EQ(zipFolder((dir.path() + "/x.zip").c_str(), (dir.path() + "/missing").c_str()), -1);

    ASSERT_EQ(copyFile((pkg + "/OFD.xml").c_str(), (dir.path() + "/copy.xml").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.path() + "/copy.xml"), "<ofd/>");
    EXPECT_EQ(copyFile((dir.path() + "/missing").c_str(), (dir.path() + "/c").c_str()), -1);
    EXPECT_EQ(copyFile((pkg + "/OFD.xml").c_str(), (dir.path() + "/no/c").c_str()), -1);
    EXPECT_EQ(writeTextFile((dir.path() + "/no/t.txt").c_str(), "x"), -1);

    EXPECT_EQ(removeTree(pkg.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(pkg));
    EXPECT_EQ(removeTree(pkg.c_str()), 0); // missing is success
}

TEST(FileHelpers, ReplaceAll) {
    struct Case {
        std::string text, token, replacement, out;
    } cases[] = {
        {"w=WidthXX;h=WidthXX", "WidthXX", "210", "w=210;h=210"},
        {"aXa", "X", "XX", "aXXa"}, // never expanded again
        {"none", "X", "Y", "none"},
        {"XX", "X", "", ""},
    };
    for (Case c : cases)
        EXPECT_EQ(replaceAll(c.text, c.token, c.replacement), c.out);
}
