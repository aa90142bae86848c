// Rotations, edge erasing and the packed-format conversions on small written-out images.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CImageEffect.h"
#include "Fixtures.h"

namespace {

// An image of `rows` strings of pixel letters; each letter becomes a pixel of
// `bytes` bytes: letter code, then letter code + 100, + 200 ... so byte order shows.
Bytes Letters(const std::vector<std::string> &rows, int bytes)
{
    Bytes out;
    for (const auto &r : rows)
        for (char c : r)
            for (int k = 0; k < bytes; ++k)
                out.push_back(static_cast<uint8_t>(c + 50 * k));
    return out;
}

enum class Turn { Half, Left, Right };

int Rotate(CImageEffect &fx, Turn turn, uint32_t h, uint32_t w, uint32_t depth, uint8_t *buf)
{
    switch (turn) {
    case Turn::Half:
        return fx.Rotate_180(h, w, depth, buf);
    case Turn::Left:
        return fx.Rotate90(h, w, depth, buf);
    default:
        return fx.Rotate270(h, w, depth, buf);
    }
}

} // namespace

TEST(EffectsRotate, WholeBytePixelsByTable)
{
    const std::vector<std::string> src = {"abc", "def"};
    struct Case
    {
        Turn turn;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {Turn::Half, {"fed", "cba"}}, {Turn::Left, {"cf", "be", "ad"}}, // counter-clockwise: top-right becomes top-left
        {Turn::Right, {"da", "eb", "fc"}}, // clockwise: top-left becomes top-right
    };
    for (int depth : {8, 24, 32})
        for (const auto &c : cases) {
            CImageEffect fx;
            Bytes img = Letters(src, depth / 8);
            EXPECT_EQ(Rotate(fx, c.turn, 2, 3, depth, img.data()), 0);
            EXPECT_EQ(img, Letters(c.expected, depth / 8)) << "depth " << depth << " turn " << int(c.turn);
        }
}

TEST(EffectsRotate, HalfTurnKeepsMiddlePixelOfOddCount)
{
    CImageEffect fx;
    Bytes img = Letters({"abcde"}, 3);
    ASSERT_EQ(fx.Rotate_180(1, 5, 24, img.data()), 0);
    EXPECT_EQ(img, Letters({"edcba"}, 3));
}

TEST(EffectsRotate, OneBitHalfTurn)
{
    struct Case
    {
        uint32_t width;
        std::string row0, row1, out0, out1;
    };
    const Case cases[] = {
        // 16 x 2: row 0 bit 0 becomes row 1 bit 15.
        {16, "1000000000000000", "0000000000000011", "1100000000000000", "0000000000000001"},
        // 10 pixels per row: rows are padded to whole bytes and the padding stays 0.
        {10, "1100000000", "0000000001", "1000000000", "0000000011"},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = Bits(c.row0);
        const Bytes r1 = Bits(c.row1);
        img.insert(img.end(), r1.begin(), r1.end());
        Bytes expected = Bits(c.out0);
        const Bytes e1 = Bits(c.out1);
        expected.insert(expected.end(), e1.begin(), e1.end());
        ASSERT_EQ(fx.Rotate_180(2, c.width, 1, img.data(), img.size()), 0);
        EXPECT_EQ(img, expected) << c.width;
    }
}

TEST(EffectsRotate, OneBitQuarterTurns)
{
    // 8 rows of 3 pixels; result rows are 8 pixels (one byte).
    const char *rows[8] = {"100", "010", "001", "000", "000", "000", "000", "111"};
    Bytes src;
    for (const char *r : rows)
        src.push_back(Bits(r)[0]);
    struct Case
    {
        Turn turn;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {Turn::Left, {"00100001", "01000001", "10000001"}},
        {Turn::Right, {"10000001", "10000010", "10000100"}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        Bytes img = src;
        ASSERT_EQ(Rotate(fx, c.turn, 8, 3, 1, img.data()), 0);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(img[r], Bits(c.expected[r])[0]) << "turn " << int(c.turn) << " row " << r;
    }
    // An all-black image stays all black (the scratch starts cleared even when reused).
    CImageEffect fx;
    Bytes ones(8 * 2, 0xFF), zeros(8 * 2, 0);
    ASSERT_EQ(fx.Rotate90(8, 16, 1, ones.data()), 0);
    ASSERT_EQ(fx.Rotate90(8, 16, 1, zeros.data()), 0);
    EXPECT_EQ(zeros, Bytes(16, 0));
}

TEST(EffectsRotate, RefusedArguments)
{
    CImageEffect fx;
    Bytes img(64, 0x5A);
    const Bytes before = img;
    struct Case
    {
        const char *what;
        uint32_t h, w, depth;
        uint64_t length;
        int rc90, rc180;
    };
    const Case cases[] = {
        {"depth 16", 2, 2, 16, 64, 4, 4},
        {"depth 0", 2, 2, 0, 64, 4, 4},
        {"1-bit height not a multiple of 8", 6, 8, 1, 64, 4, 0},
        {"larger than the buffer", 8, 8, 8, 63, 4, 4},
        {"width beyond the limit", 1, CImageEffect::kMaxDimension + 1, 8, 64, 4, 4},
        {"rows overflowing 32 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 32, 64, 4, 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fx.Rotate90(c.h, c.w, c.depth, img.data(), c.length), c.rc90) << c.what;
        EXPECT_EQ(fx.Rotate270(c.h, c.w, c.depth, img.data(), c.length), c.rc90) << c.what;
        if (c.rc180 != 0) {
            EXPECT_EQ(fx.Rotate_180(c.h, c.w, c.depth, img.data(), c.length), c.rc180) << c.what;
        }
        if (c.rc90 != 0) {
            EXPECT_EQ(img, before) << c.what;
        }
    }
    EXPECT_EQ(fx.Rotate90(2, 2, 8, nullptr), 20);
    EXPECT_EQ(fx.Rotate270(2, 2, 8, nullptr), 20);
    EXPECT_EQ(fx.Rotate_180(2, 2, 8, nullptr), 20);
}

// Edge erase on a 6 x 5 gray band, drawn as rows: '#' whitened, '.' untouched.
TEST(EffectsEdgeErase, MarginsInsideTheBand)
{
    struct Case
    {
        const char *what;
        int left, right, top, bottom, before;
        uint32_t pageRows;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"top reaches into band", 0, 0, 7, 0, 5, 100, {"######", "######", "......", "......", "......"}},
        {"top above band", 0, 0, 3, 0, 5, 100, {"......", "......", "......", "......", "......"}},
        {"band inside top margin", 1, 1, 20, 0, 5, 100, {"######", "######", "######", "######", "######"}},
        {"bottom reaches into band", 0, 0, 0, 3, 95, 100, {"......", "......", "######", "######", "######"}},
        {"bottom below band", 0, 0, 0, 3, 90, 100, {"......", "......", "......", "......", "......"}},
        {"sides", 2, 1, 0, 0, 10, 100, {"##...#", "##...#", "##...#", "##...#", "##...#"}},
        {"sides between top and bottom", 1, 2, 1, 1, 0, 5, {"######", "#...##", "#...##", "#...##", "######"}},
        {"sides wider than the row", 50, 70, 0, 0, 10, 100, {"######", "######", "######", "######", "######"}},
        {"negative margins", -3, -4, -1, -2, 10, 100, {"......", "......", "......", "......", "......"}},
    };
    for (const auto &c : cases) {
        CImageEffect fx;
        SrcImgInfo info = Describe(8, 6, 5, 6);
        Bytes img(30, 0x10);
        ASSERT_EQ(fx.ImgEdgeErase(img.data(), &info, c.left, c.right, c.top, c.bottom, c.before, c.pageRows), 0)
            << c.what;
        for (int y = 0; y < 5; ++y) {
            std::string row;
            for (int x = 0; x < 6; ++x)
                row += img[y * 6 + x] == 0xFF ? '#' : img[y * 6 + x] == 0x10 ? '.' : '?';
            EXPECT_EQ(row, c.expected[y]) << c.what << " row " << y;
        }
    }
}

TEST(EffectsEdgeErase, WidthsScaleWithDepthAndBadInput)
{
    CImageEffect fx;
    // 24-bit: a left margin of one pixel is three bytes, a right margin of one pixel the last three.
    SrcImgInfo info = Describe(24, 4, 1, 12);
    Bytes img(12, 0);
    ASSERT_EQ(fx.ImgEdgeErase(img.data(), &info, 1, 1, 0, 0, 10, 100), 0);
    EXPECT_EQ(img, (Bytes {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}));

    EXPECT_EQ(fx.ImgEdgeErase(nullptr, &info, 1, 1, 1, 1, 0, 10), 20);
    SrcImgInfo narrow = Describe(24, 5, 1, 12); // rows longer than their line length
    EXPECT_EQ(fx.ImgEdgeErase(img.data(), &narrow, 1, 1, 0, 0, 0, 10), 4);
}

TEST(EffectsPackedFormats, ConversionsByTable)
{
    CImageEffect fx;
    {
        Bytes b {1, 2, 3, 4, 5, 6, 7}; // two rows of 3 bytes; the 7th byte is not a row
        ASSERT_EQ(fx.convertBGRPackedData(3, 7, b.data()), 0);
        EXPECT_EQ(b, (Bytes {3, 2, 1, 6, 5, 4, 7}));
    }
    {
        Bytes b {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        uint32_t out = 0;
        ASSERT_EQ(fx.ConvertXRGBData(8, 16, b.data(), &out), 0);
        EXPECT_EQ(out, 12u);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), (Bytes {3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13}));
    }
    {
        // A0 A1 B0 B1 C0 C1
        Bytes b {10, 11, 20, 21, 30, 31};
        ASSERT_EQ(fx.ConvertInterlaceData(6, 6, b.data()), 0);
        EXPECT_EQ(b, (Bytes {20, 30, 10, 21, 31, 11}));
        Bytes m {10, 11, 20, 21, 30, 31};
        ASSERT_EQ(fx.convertInterlaceMirroredData(6, 6, m.data()), 0);
        EXPECT_EQ(m, (Bytes {31, 11, 21, 30, 10, 20}));
        // A row of 7 bytes: two samples per plane and one byte that keeps its place.
        Bytes t {10, 11, 20, 21, 30, 31, 99};
        ASSERT_EQ(fx.ConvertInterlaceData(7, 7, t.data()), 0);
        EXPECT_EQ(t, (Bytes {20, 30, 10, 21, 31, 11, 99}));
    }
}

TEST(EffectsPackedFormats, BadArguments)
{
    CImageEffect fx;
    Bytes b {1, 2, 3};
    uint32_t out = 77;
    EXPECT_EQ(fx.convertBGRPackedData(0, 3, b.data()), 4);
    EXPECT_EQ(fx.ConvertXRGBData(0, 3, b.data(), &out), 4);
    EXPECT_EQ(fx.ConvertInterlaceData(0, 3, b.data()), 4);
    EXPECT_EQ(fx.convertInterlaceMirroredData(0, 3, b.data()), 4);
    EXPECT_EQ(fx.convertBGRPackedData(3, 3, nullptr), 20);
    EXPECT_EQ(fx.ConvertXRGBData(4, 4, b.data(), nullptr), 20);
    EXPECT_EQ(fx.ConvertInterlaceData(3, 3, nullptr), 20);
    EXPECT_EQ(fx.convertInterlaceMirroredData(3, 3, nullptr), 20);
    // A row longer than the data changes nothing.
    EXPECT_EQ(fx.convertBGRPackedData(6, 3, b.data()), 0);
    EXPECT_EQ(b, (Bytes {1, 2, 3}));
}

// Turning into a second buffer gives what the in-place turn gives and leaves the source alone.
TEST(EffectsRotateInto, MatchesTheInPlaceTurns)
{
    struct Shape
    {
        uint32_t height, width, depth;
    };
    const Shape shapes[] = {{1, 1, 8}, {3, 5, 24}, {67, 130, 24}, {40, 33, 32}, {9, 257, 8}, {16, 21, 1}, {72, 130, 1}};
    std::mt19937 rng(5);
    CImageEffect fx;
    for (const auto &s : shapes)
        for (uint32_t degrees : {90u, 180u, 270u}) {
            const Bytes src = RandomBytes(rng, (uint64_t {s.width} * s.depth + 7) / 8 * s.height);
            Bytes expected = src;
            ASSERT_EQ(Rotate(fx,
                          degrees == 180      ? Turn::Half
                              : degrees == 90 ? Turn::Left
                                              : Turn::Right,
                          s.height, s.width, s.depth, expected.data()),
                0);
            // A quarter turn of 1-bit rows gives rows of height / 8 bytes.
            const uint64_t outBytes = degrees != 180 && s.depth == 1 ? uint64_t {s.width} * (s.height / 8) : src.size();
            Bytes dst(outBytes + 3, 0xA5);
            EXPECT_EQ(
                fx.RotateInto(degrees, s.height, s.width, s.depth, src.data(), src.size(), dst.data(), dst.size()), 0);
            EXPECT_EQ(Bytes(dst.begin(), dst.begin() + outBytes), Bytes(expected.begin(), expected.begin() + outBytes))
                << s.height << "x" << s.width << "x" << s.depth << " by " << degrees;
            EXPECT_EQ(Bytes(dst.begin() + outBytes, dst.end()), Bytes(3, 0xA5)) << "bytes after the result";
        }
}

TEST(EffectsRotateInto, RefusedArguments)
{
    CImageEffect fx;
    Bytes buf(128, 0x5A);
    Bytes dst(64, 0x33);
    struct Case
    {
        const char *what;
        uint32_t degrees, h, w, depth;
        uint64_t srcLength, dstLength;
        bool overlap;
    };
    const Case cases[] = {
        {"no such turn", 45, 2, 2, 8, 64, 64, false},
        {"a full turn", 360, 2, 2, 8, 64, 64, false},
        {"depth 16", 90, 2, 2, 16, 64, 64, false},
        {"1-bit quarter turn of 6 rows", 270, 6, 8, 1, 64, 64, false},
        {"source shorter than the image", 90, 8, 8, 8, 63, 64, false},
        {"destination shorter than the result", 180, 8, 8, 8, 64, 63, false},
        {"destination overlapping the source", 90, 4, 4, 8, 16, 16, true},
    };
    for (const auto &c : cases) {
        uint8_t *out = c.overlap ? buf.data() + 8 : dst.data();
        EXPECT_EQ(fx.RotateInto(c.degrees, c.h, c.w, c.depth, buf.data(), c.srcLength, out, c.dstLength), 4) << c.what;
    }
    EXPECT_EQ(buf, Bytes(128, 0x5A));
    EXPECT_EQ(dst, Bytes(64, 0x33));
    EXPECT_EQ(fx.RotateInto(90, 2, 2, 8, nullptr, 4, dst.data(), 64), 20);
    EXPECT_EQ(fx.RotateInto(90, 2, 2, 8, buf.data(), 4, nullptr, 64), 20);
}
