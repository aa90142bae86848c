// Byte layouts of the A3 command family, checked against hex written from
// the protocol description, and the reply checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "A3Protocol.h"

using namespace swlld::a3;

namespace {

std::vector<uint8_t> Bytes(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string d;
    for (char c : hex)
        if (isxdigit(static_cast<unsigned char>(c)))
            d.push_back(c);
    for (size_t i = 0; i + 1 < d.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(d.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

TEST(EngineA3Protocol, CommandHeadersOnTheWire) {
    struct Row {
        uint16_t message;
        uint32_t length;
        const char *hex;
    } rows[] = {
        {0, 0, "01 50 53 41 00 00 00 00 00 00 00 00"},
        {1, 0, "01 50 53 41 00 00 01 00 00 00 00 00"},
        {5, 0, "01 50 53 41 00 00 05 00 00 00 00 00"},
        {7, 128, "01 50 53 41 00 00 07 00 80 00 00 00"},
        {46, 100, "01 50 53 41 00 00 2e 00 64 00 00 00"},
        {39, 0, "01 50 53 41 00 00 27 00 00 00 00 00"},
    };
    for (const Row &r : rows) {
        uint8_t out[12];
        EncodeCommand(r.message, r.length, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 12), Bytes(r.hex)) << "message " << r.message;
    }
}

TEST(EngineA3Protocol, FeederQueryIsSixteenBytes) {
    uint8_t out[16];
    EncodeFeederQuery(2, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Bytes("01 50 53 41 00 00 0b 00 04 00 00 00 02 00 00 00"));
}

TEST(EngineA3Protocol, ReplyChecks) {
    struct Row {
        uint16_t message;
        const char *reply;
        int stored;
        int expect;
        bool wantsJobInfo;
    } rows[] = {
        {0, "01 50 53 41 80 00 00 00 00 00 00 00", 0, 0, false},
        {0, "01 50 53 41 80 00 21 00 00 00 00 00", 0, 0, true},   // lock with 33
        {2, "01 50 53 41 80 00 21 00 00 00 00 00", 0, 2, false},  // 33 elsewhere
        {2, "01 50 53 41 00 00 00 00 00 00 00 00", 0, 3, false},  // host direction
        {2, "02 50 53 41 80 00 00 00 00 00 00 00", 0, 3, false},  // bad cookie
        {6, "01 50 53 41 00 00 00 00 80 00 00 00", 0, 0, false},  // settings: direction 0 taken
        {6, "00 00 00 00 80 00 00 00 80 00 00 00", 0, 0, false},  // settings: cookie 0 taken
        {6, "01 50 53 41 80 00 07 00 80 00 00 00", 0, 0, false},  // settings: status 7 is success
        {2, "01 50 53 41 80 00 02 00 00 00 00 00", 0, 5, false},  // busy
        {2, "01 50 53 41 80 00 05 00 00 00 00 00", 0, 6, false},  // no documents
        {2, "01 50 53 41 80 00 18 00 00 00 00 00", 0, 2, false},  // 24: outside the table
        {1, "01 50 53 41 80 00 05 00 00 00 00 00", 6, 0, false},  // unlock: same as stored
        {1, "01 50 53 41 80 00 05 00 00 00 00 00", 0, 6, false},
    };
    for (const Row &r : rows) {
        bool wants = false;
        std::vector<uint8_t> reply = Bytes(r.reply);
        EXPECT_EQ(CheckReply(r.message, DecodeHeader(reply.data()), r.stored, &wants), r.expect)
            << "message " << r.message << " reply " << r.reply;
        EXPECT_EQ(wants, r.wantsJobInfo) << r.reply;
    }
}

TEST(EngineA3Protocol, DeviceStatusTranslation) {
    const int expect[] = {11, 5, 31, 4, 6, 22, 7, 10, 24, 8, 2, 11, 15, 25, 26, 27, 28, 29, 30, 33, 34, 2, 37};
    for (int dev = 1; dev <= 23; ++dev)
        EXPECT_EQ(DevErrToAPPErr(dev), expect[dev - 1]) << "device status " << dev;
    for (int dev : {0, 24, 33, 0xFFFF})
        EXPECT_EQ(DevErrToAPPErr(dev), 2) << "device status " << dev;
}

TEST(EngineA3Protocol, FeederReplies) {
    struct Row {
        const char *reply;
        int expect;
        uint32_t value;
    } rows[] = {
        {"01 50 53 41 80 00 00 00 04 00 00 00 01 00 00 00", 0, 1},
        {"01 50 53 41 80 00 00 00 04 00 00 00 00 00 00 00", 0, 0},
        {"01 50 53 41 80 00 00 00 02 00 00 00 01 02 03 04", 0, 0x0201}, // only DataLength bytes
        {"01 50 53 41 80 00 05 00 04 00 00 00 00 00 00 00", 6, 0},       // no paper
        {"01 50 53 41 80 00 03 00 04 00 00 00 00 00 00 00", 31, 0},
        {"01 50 53 41 00 00 00 00 04 00 00 00 01 00 00 00", 2, 0},       // bad direction: 2, not 3
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> reply = Bytes(r.reply);
        uint32_t value = 0;
        EXPECT_EQ(DecodeFeederReply(reply.data(), &value), r.expect) << r.reply;
        EXPECT_EQ(value, r.value) << r.reply;
    }
}

TEST(EngineA3Protocol, DataHeaders) {
    // Type 0 with 280 image bytes: 10 lines of 256 pixels (260 padded),
    // gray data of the back side.
    std::vector<uint8_t> raw = Bytes("01 50 53 41 80 00 00 00 2c 01 00 00 02 02 01 00"
                                     "07 00 00 00 0a 00 00 00 00 01 00 00 04 01 00 00");
    A3DataHeader h = DecodeDataHeader(raw.data());
    EXPECT_EQ(h.Status, e_A3_Success);
    EXPECT_EQ(h.DataLength, 300u);
    EXPECT_EQ(h.DataType, 2);
    EXPECT_EQ(h.DuplexSide, 2);
    EXPECT_EQ(h.BytesPerPixelPerColor, 1);
    EXPECT_EQ(h.Unknown16, 7u);
    EXPECT_EQ(h.Lines, 10u);
    EXPECT_EQ(h.PixelsPerLine, 256u);
    EXPECT_EQ(h.PixelsPerRowPadded, 260u);
    uint64_t bytes = 0;
    EXPECT_EQ(DataHeaderImageBytes(h, &bytes), 0);
    EXPECT_EQ(bytes, 280u);

    std::vector<uint8_t> end = Bytes("01 50 53 41 80 00 12 00 14 00 00 00 00 00 00 00"
                                     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    A3DataHeader e = DecodeDataHeader(end.data());
    EXPECT_EQ(e.Status, e_A3_ScanEnd);
    EXPECT_EQ(DataHeaderImageBytes(e, &bytes), 0);
    EXPECT_EQ(bytes, 0u);
}

TEST(EngineA3Protocol, AbsurdSizesFromTheDeviceAreRefused) {
    struct Row {
        uint32_t dataLength;
        int expect;
    } rows[] = {{19, 2}, {0, 2}, {20, 0}, {0xFFFFFFFFu, 2}, {uint32_t(kMaxBlockBytes + 20), 0},
                {uint32_t(kMaxBlockBytes + 21), 2}};
    for (const Row &r : rows) {
        A3DataHeader h;
        h.DataLength = r.dataLength;
        uint64_t bytes = 1;
        EXPECT_EQ(DataHeaderImageBytes(h, &bytes), r.expect) << r.dataLength;
        if (r.expect != 0) {
            EXPECT_EQ(bytes, 0u);
        }
    }
    // Lines times width overflowing 32 bits is seen, not wrapped.
    uint64_t bytes = 0;
    EXPECT_EQ(ImageBytes(0x10000, 0x10000, 3, kMaxBlockBytes, &bytes), 2);
    EXPECT_EQ(ImageBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 3, UINT64_MAX, &bytes), 2);
    EXPECT_EQ(ImageBytes(100, 2480, 3, kMaxBlockBytes, &bytes), 0);
    EXPECT_EQ(bytes, 744000u);
}

TEST(EngineA3Protocol, JobSettingsBlocks) {
    struct Row {
        const char *what;
        ScanJobSettings s;
        std::vector<std::pair<int, uint8_t>> bytes; // offsets not listed are 0
    };
    ScanJobSettings colourFeeder;
    colourFeeder.DataType = 14;
    colourFeeder.ScanWindow[0] = 0;
    colourFeeder.ScanWindow[1] = 0;
    colourFeeder.ScanWindow[2] = 3508;
    colourFeeder.ScanWindow[3] = 2480;
    colourFeeder.BitsPerPixel = 24;
    colourFeeder.Resolution = 3;
    colourFeeder.ScanType = 2;
    colourFeeder.MediaType = 18;
    colourFeeder.Source = 6;
    colourFeeder.CompressMode = 1;
    colourFeeder.SideBySide = 1;

    ScanJobSettings grayFlatbedRaw;
    grayFlatbedRaw.DataType = 0;
    grayFlatbedRaw.ScanWindow[0] = 30;
    grayFlatbedRaw.ScanWindow[1] = 40;
    grayFlatbedRaw.ScanWindow[2] = 1200;
    grayFlatbedRaw.ScanWindow[3] = 852;
    grayFlatbedRaw.BitsPerPixel = 8;
    grayFlatbedRaw.Resolution = 6;
    grayFlatbedRaw.ScanType = 1;
    grayFlatbedRaw.Source = 1;
    grayFlatbedRaw.CardScanMode = 1;
    grayFlatbedRaw.ImageMerge = 1;
    grayFlatbedRaw.DocumentType = 2;
    grayFlatbedRaw.MixedSize = 1;

    Row rows[] = {
        {"colour 300 dpi, feeder both sides, JPEG", colourFeeder,
         {{0, 0x0e}, {8, 0xb4}, {9, 0x0d}, {10, 0xb0}, {11, 0x09}, {16, 0xb4}, {17, 0x0d}, {18, 0xb0},
          {19, 0x09}, {28, 24}, {29, 3}, {30, 2}, {40, 18}, {41, 6}, {58, 1}, {60, 1}}},
        {"gray 100 dpi flatbed raw, card, merge", grayFlatbedRaw,
         {{4, 30}, {6, 40}, {8, 0xb0}, {9, 0x04}, {10, 0x54}, {11, 0x03}, {12, 30}, {14, 40}, {16, 0xb0},
          {17, 0x04}, {18, 0x54}, {19, 0x03}, {28, 8}, {29, 6}, {30, 1}, {41, 1}, {44, 2}, {50, 1}, {53, 1},
          {59, 1}}},
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> expect(128, 0);
        for (auto [off, v] : r.bytes)
            expect[off] = v;
        uint8_t out[128];
        EncodeJobSettings(r.s, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 128), expect) << r.what;
        ScanJobSettings back = DecodeJobSettings(expect.data());
        EXPECT_EQ(back.Source, r.s.Source) << r.what;
        EXPECT_EQ(back.ScanWindow[2], r.s.ScanWindow[2]) << r.what;
    }
}

TEST(EngineA3Protocol, ResolutionCodes) {
    const std::pair<unsigned, uint8_t> rows[] = {{75, 0}, {100, 6}, {149, 6}, {150, 1}, {200, 2},
                                                 {300, 3}, {600, 4}, {1200, 5}, {2400, 5}};
    for (auto [dpi, code] : rows)
        EXPECT_EQ(ResolutionCode(dpi), code) << dpi;
}

TEST(EngineA3Protocol, JobInformationBlock) {
    uint8_t out[100];
    EncodeJobInformation("host", "user", 0x01020304, out);
    std::vector<uint8_t> expect(100, 0);
    const char h[] = "host", u[] = "user";
    std::copy(h, h + 4, expect.begin());
    std::copy(u, u + 4, expect.begin() + 64);
    expect[96] = 0x04;
    expect[97] = 0x03;
    expect[98] = 0x02;
    expect[99] = 0x01;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 100), expect);

    // A host name that fills its field is not terminated; a missing user
    // name is sent as "UN".
    std::string longHost(70, 'h');
    EncodeJobInformation(longHost, "", 0, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 64), std::string(64, 'h'));
    EXPECT_EQ(out[64], 'U');
    EXPECT_EQ(out[65], 'N');
    EXPECT_EQ(out[66], 0);
}

TEST(EngineA3Protocol, RandomBytesFromADeviceAreHandledSafely) {
    // Whatever a device sends, decoding stays within bounds and the results
    // stay within their sets.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (int round = 0; round < 20000; ++round) {
        uint8_t raw[32];
        for (uint8_t &b : raw)
            b = next();
        if (round % 3 == 0) { // often a valid cookie, to reach the deeper checks
            raw[0] = 0x01; raw[1] = 0x50; raw[2] = 0x53; raw[3] = 0x41; raw[4] = 0x80; raw[5] = 0;
        }
        bool wants = false;
        int r = CheckReply(uint16_t(round % 48), DecodeHeader(raw), round % 40, &wants);
        ASSERT_TRUE(r == 0 || r == 2 || r == 3 || (r >= 4 && r <= 37)) << r;
        uint64_t bytes = 0;
        A3DataHeader h = DecodeDataHeader(raw);
        if (DataHeaderImageBytes(h, &bytes) == 0) {
            ASSERT_LE(bytes, kMaxBlockBytes);
            ASSERT_EQ(bytes + 20, h.DataLength);
        }
        uint32_t value = 0;
        int f = DecodeFeederReply(raw, &value);
        ASSERT_TRUE(f >= 0 && f <= 37) << f;
    }
}
