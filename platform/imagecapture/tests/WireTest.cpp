// Frames between host and module as bytes, the reader's limits, property
// lists read by the system's reader, and the host's records around a close.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/imagecapture/HostBackend.h"
#include "platform/imagecapture/PropertyList.h"
#include "platform/imagecapture/Wire.h"

using namespace ica;

namespace {

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(IcaWire, FrameBytes) {
    // {"slot": 0} as CBOR: a1 64 "slot" 00.
    wire::Frame f{wire::Kind::Request, 7, Dict{{"slot", 0}}};
    EXPECT_EQ(wire::encode(f), FromHex("0c000000" "01" "07000000" "a164736c6f7400"));
    wire::Frame r{wire::Kind::NotificationReply, 0x01020304, Dict{{"result", -128}}};
    EXPECT_EQ(wire::encode(r), FromHex("0f000000" "04" "04030201" "a166726573756c74387f"));
}

TEST(IcaWire, ReaderCutsFramesFromAnyChunks) {
    std::vector<uint8_t> stream;
    for (uint32_t id = 1; id <= 3; ++id) {
        auto bytes = wire::encode({wire::Kind::Request, id, Dict{{"slot", id}, {"data", Dict::binary({1, 2, 3})}}});
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    for (size_t chunk : {size_t(1), size_t(4), size_t(9), size_t(1000)}) {
        wire::FrameReader reader;
        std::vector<uint32_t> ids;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
            wire::Frame f;
            while (reader.next(f) == wire::FrameReader::Status::Frame) {
                ids.push_back(f.id);
                EXPECT_EQ(f.body["data"].get_binary(), (std::vector<uint8_t>{1, 2, 3}));
            }
        }
        EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3})) << chunk;
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(IcaWire, ReaderRefusesBadFrames) {
    std::string deep = "a16164";
    for (int i = 0; i < 40; ++i)
        deep += "81";
    deep += "00";
    struct Case {
        const char *what;
        std::string hex;
        wire::FrameReader::Status status;
    } cases[] = {
        {"shorter than kind and id", "04000000" "01" "000000", wire::FrameReader::Status::Bad},
        {"longer than the limit", "05000004" "01" "00000000", wire::FrameReader::Status::Bad},
        {"unknown kind", "06000000" "09" "00000000" "a0", wire::FrameReader::Status::Bad},
        {"body not a map", "06000000" "01" "00000000" "80", wire::FrameReader::Status::Bad},
        {"body cut short", "08000000" "01" "00000000" "a16173", wire::FrameReader::Status::Bad},
        {"nested too deep", "", wire::FrameReader::Status::Bad},
        {"length not complete", "0600", wire::FrameReader::Status::NeedMore},
        {"empty map", "06000000" "02" "00000000" "a0", wire::FrameReader::Status::Frame},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = FromHex(c.hex);
        if (c.hex.empty()) {
            auto body = FromHex(deep);
            bytes = FromHex("00000000" "01" "00000000");
            const uint32_t n = uint32_t(body.size() + 5);
            std::memcpy(bytes.data(), &n, 4);
            bytes.insert(bytes.end(), body.begin(), body.end());
        }
        wire::FrameReader reader;
        reader.feed(bytes.data(), bytes.size());
        wire::Frame f;
        std::string why;
        EXPECT_EQ(reader.next(f, &why), c.status) << c.what;
        if (c.status == wire::FrameReader::Status::Bad) {
            EXPECT_FALSE(why.empty()) << c.what;
            // A stream that went bad stays bad.
            auto good = wire::encode({wire::Kind::Request, 1, Dict::object()});
            reader.feed(good.data(), good.size());
            EXPECT_EQ(reader.next(f), wire::FrameReader::Status::Bad) << c.what;
        }
    }
}

TEST(IcaPropertyList, XmlAndBinaryValues) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>Kelmar KM3190</string>
  <key>count</key><integer>42</integer>
  <key>below</key><integer>-3</integer>
  <key>ratio</key><real>1.5</real>
  <key>on</key><true/>
  <key>bytes</key><data>AQID</data>
  <key>list</key><array><integer>1</integer><dict><key>k</key><false/></dict></array>
</dict></plist>)";
    Dict d;
    ASSERT_TRUE(parsePropertyList(xml, d));
    EXPECT_EQ(d["name"], "Kelmar KM3190");
    EXPECT_EQ(d["count"], 42);
    EXPECT_EQ(d["below"], -3);
    EXPECT_EQ(d["ratio"], 1.5);
    EXPECT_EQ(d["on"], true);
    EXPECT_EQ(d["bytes"].get_binary(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(d["list"], Dict::parse(R"([1, {"k": false}])"));

    for (const std::string bad : {"", "not a plist", "<plist><dict><key>a</key></plist>", "bplist00\x01"})
        EXPECT_FALSE(parsePropertyList(bad, d)) << bad;
    EXPECT_FALSE(readPropertyList("/nonexistent/file.plist", d));
}

// A module table whose device records point at a marker object.
int g_device;
ICAError OpenMarked(uint32_t, ScannerObjectInfo *info) {
    info->icaObjectInfo = {kICADevice, kICADeviceScanner};
    info->privateData = &g_device;
    return 0;
}
ICAError CloseMarked(ScannerObjectInfo *info) { return info ? 0 : kICAParamErr; }
ICAError ImageOf(const ScannerObjectInfo *parent, uint32_t index, ScannerObjectInfo *out) {
    if (!parent || index > 0)
        return kICAIndexOutOfRangeErr;
    *out = ScannerObjectInfo{};
    out->icaObject = 0x8000;
    out->icaObjectInfo = {kICAFile, kICAFileImage};
    out->privateData = parent->privateData;
    return 0;
}

TEST(IcaHostRecords, ImagesGoWithTheirDevice) {
    ICD_ScannerCallbackFunctions table{};
    table.scannerOpenUSBDevice = OpenMarked;
    table.scannerCloseDevice = CloseMarked;
    table.scannerGetObjectInfo = ImageOf;
    RequestDispatcher host(&table);
    Dict open = host.dispatch({{"slot", 0}, {"location", 5}});
    ASSERT_EQ(open["result"], 0);
    const uint32_t dev = open["object"];
    EXPECT_EQ(host.dispatch({{"slot", 4}, {"object", dev}, {"index", 0}})["result"], 0);
    EXPECT_NE(host.record(0x8000), nullptr) << "the host keeps the image's record";
    EXPECT_EQ(host.dispatch({{"slot", 2}, {"object", dev}})["result"], 0);
    EXPECT_EQ(host.record(dev), nullptr);
    EXPECT_EQ(host.record(0x8000), nullptr) << "no record may point at a closed device";
    EXPECT_EQ(host.recordCount(), 0u);
    // Requests for slots the module left empty, or without a slot, are refused.
    for (const Dict &bad : {Dict{{"slot", 6}}, Dict{{"slot", 99}}, Dict::object(), Dict{{"slot", "x"}},
                            Dict{{"slot", 0}, {"location", -1}}, Dict{{"slot", 8}, {"object", dev}, {"offset", 0}}})
        EXPECT_EQ(host.dispatch(bad)["result"], kICAParamErr) << bad.dump();
}

} // namespace
