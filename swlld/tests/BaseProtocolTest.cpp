// Byte layouts of the base command family, checked against hex written from
// the protocol description, and the translation of device statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BaseProtocol.h"
#include "ScanLLD.h"

using namespace swlld::base;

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

TEST(EngineBaseProtocol, CommandBlocksOnTheWire) {
    struct Row {
        uint32_t message, length;
        const char *hex;
    } rows[] = {
        {2, 0, "41 53 50 01 00 00 00 02 00000000 00000000 00000000 00000000 00000000 00000000"},
        {0, 0, "41 53 50 01 00 00 00 00 00000000 00000000 00000000 00000000 00000000 00000000"},
        {7, 100, "41 53 50 01 00 00 00 07 00000000 00000000 00000000 00 00 00 64 00000000 00000000"},
        {15, 0, "41 53 50 01 00 00 00 0f 00000000 00000000 00000000 00000000 00000000 00000000"},
    };
    for (const Row &r : rows) {
        uint8_t out[kBlockSize];
        EncodeCommand(r.message, r.length, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + kBlockSize), Bytes(r.hex)) << "message " << r.message;
    }
}

TEST(EngineBaseProtocol, RepliesAndPackets) {
    // Reply to the paper query: paper present (word 2), status 0.
    auto reply = Bytes("41535001 0000000f 00000001 00000000 00000000 00000000 00000000 00000000");
    Block b = DecodeBlock(reply.data());
    EXPECT_EQ(CheckReply(15, b), 0);
    EXPECT_EQ(b.Value(), 1u);
    EXPECT_EQ(CheckReply(6, b), ERROR_BadReply) << "echoed code differs";
    auto wrongMagic = Bytes("01505341 0000000f 00000001 00000000 00000000 00000000 00000000 00000000");
    EXPECT_EQ(CheckReply(15, DecodeBlock(wrongMagic.data())), ERROR_BadReply);

    // Image-data packet of the back side with 24 + 300 bytes after it.
    auto packet = Bytes("41535001 00000005 00000001 00000000 00000000 00000144 00000000 00000000");
    Block p = DecodeBlock(packet.data());
    EXPECT_EQ(p.Message(), uint32_t(e_ScanImageData));
    EXPECT_EQ(p.Value(), 1u);
    uint64_t bytes = 0;
    EXPECT_EQ(PacketImageBytes(p, &bytes), 0);
    EXPECT_EQ(bytes, 300u);

    struct Row {
        uint32_t dataLength;
        int ret;
        uint64_t bytes;
    } lengths[] = {
        {24, 0, 0},           // a data header without image bytes
        {23, 1, 0},           // too short to carry a data header: skipped
        {0, 1, 0},
        {uint32_t(kMaxBlockBytes + 24), 0, kMaxBlockBytes},
        {uint32_t(kMaxBlockBytes + 25), ERROR_BadReply, 0}, // more than a page can be
    };
    for (const Row &r : lengths) {
        Block q;
        q.word[5] = r.dataLength;
        EXPECT_EQ(PacketImageBytes(q, &bytes), r.ret) << r.dataLength;
        EXPECT_EQ(bytes, r.bytes) << r.dataLength;
    }
}

TEST(EngineBaseProtocol, DataHeaderAndJobSettings) {
    auto hdr = Bytes("0000000f 00000040 00000020 00000018 deadbeef 00000a20");
    ScanDataHeader h = DecodeDataHeader(hdr.data());
    EXPECT_EQ(h.DataType, 15u);
    EXPECT_EQ(h.LineOffset, 64u);
    EXPECT_EQ(h.Lines, 32u);
    EXPECT_EQ(h.BytesPerPixelPerColor, 24u);
    EXPECT_EQ(h.PixelsPerRowPadded, 2592u);
    uint8_t again[kDataHeaderSize];
    EncodeDataHeader(h, again);
    hdr[16] = hdr[17] = hdr[18] = hdr[19] = 0; // the unread word goes out as 0
    EXPECT_EQ(std::vector<uint8_t>(again, again + kDataHeaderSize), hdr);

    // The fields the host touches, by byte offset; every other word comes
    // back as it was read.
    std::vector<uint8_t> block(kJobSettingsSize);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 1);
    JobSettings s = DecodeJobSettings(block.data());
    s.Resolution() = 300;
    s.word[JobSettings::kRemoteScan] = 0;
    s.SourceBits() |= 1024;
    s.SetWindow(0, -5);
    s.SetWindow(3, 850);
    s.word[JobSettings::kScanType] = 1;
    uint8_t out[kJobSettingsSize];
    EncodeJobSettings(s, out);
    std::vector<uint8_t> expect = block;
    auto put = [&](size_t off, const char *hex) {
        auto v = Bytes(hex);
        std::copy(v.begin(), v.end(), expect.begin() + long(off));
    };
    put(12, "0000012c");
    put(52, "00000000");
    expect[58] |= 0x04; // bit 10 of the big-endian word at 56
    put(64, "fffffffb");
    put(76, "00000352");
    put(96, "00000001");
    EXPECT_EQ(std::vector<uint8_t>(out, out + kJobSettingsSize), expect);
    EXPECT_EQ(s.Window(0), -5);
}

TEST(EngineBaseProtocol, DeviceStatuses) {
    struct Row {
        uint32_t status;
        int engine;
    } replies[] = {{0, 0}, {2, 5}, {4, 3}, {5, 6}, {6, 7}, {7, 7}, {8, 8}, {9, 9}, {1, 3}, {0xFFFFFFFF, 3}};
    for (const Row &r : replies)
        EXPECT_EQ(DeviceStatusToEngine(r.status), r.engine) << r.status;

    struct Abort {
        uint32_t status;
        int stored;
        bool cancelSent;
        int engine;
    } aborts[] = {
        {1, 0, false, 2}, {2, 0, false, 5}, {3, 0, false, 19}, {4, 0, false, 4}, {5, 0, false, 6},
        {6, 0, false, 22}, {7, 0, false, 7}, {8, 0, false, 8}, {9, 9, true, 9},
        {0, 0, true, 16},  // the host's cancel
        {0, 0, false, 15}, // the device's own abort
        {12, 0, false, 15},
        {12, 7, true, 7},  // an unknown reason keeps the job's error
    };
    for (const Abort &a : aborts)
        EXPECT_EQ(AbortStatusToEngine(a.status, a.stored, a.cancelSent), a.engine) << a.status;
}

TEST(EngineBaseProtocol, ColourDataTypes) {
    for (uint32_t t = 0; t < 20; ++t) {
        const bool colour = t == 0 || t == 1 || t == 10 || t == 11 || t == 12 || t == 14;
        EXPECT_EQ(IsColourDataType(t), colour) << t;
    }
}
