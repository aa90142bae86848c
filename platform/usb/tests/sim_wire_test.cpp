// The simulated bus's frames and device records, against bytes written by hand.
#include "sim_wire.h"

#include <gtest/gtest.h>

namespace usb = platform::usb;
namespace sim = platform::usb::sim;

namespace {

std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(SimWire, FrameLayout)
{
    const uint8_t payload[] = {0xde, 0xad};
    EXPECT_EQ(sim::encodeFrame("{}", payload), hex("00000002 00000002 7b7d dead"));
    EXPECT_EQ(sim::encodeFrame(R"({"a":1})", {}), hex("00000007 00000000 7b2261223a317d"));
}

TEST(SimWire, HeaderBounds)
{
    struct Case
    {
        const char *bytes;
        bool ok;
        uint32_t json, payload;
    } cases[] = {
        {"00000002 00000000", true, 2, 0},
        {"00100000 01000000", true, 0x100000, 0x1000000}, // both at their limits
        {"00100001 00000000", false, 0, 0}, // JSON over 1 MiB
        {"00000010 01000001", false, 0, 0}, // payload over 16 MiB
        {"00000001 00000000", false, 0, 0}, // too short for an object
        {"ffffffff ffffffff", false, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = hex(c.bytes);
        sim::FrameHeader h;
        bool ok = sim::parseHeader(std::span<const uint8_t, sim::kHeaderSize>(b.data(), sim::kHeaderSize), h);
        EXPECT_EQ(ok, c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(h.jsonLength, c.json);
            EXPECT_EQ(h.payloadLength, c.payload);
        }
    }
}

TEST(SimWire, ErrorNames)
{
    for (usb::Error e :
        {usb::Error::Io, usb::Error::InvalidParam, usb::Error::Access, usb::Error::NoDevice, usb::Error::NotFound,
            usb::Error::Busy, usb::Error::Timeout, usb::Error::Overflow, usb::Error::Stall, usb::Error::Interrupted,
            usb::Error::NoMemory, usb::Error::NotSupported, usb::Error::Aborted, usb::Error::Other})
        EXPECT_EQ(sim::fromWireName(sim::wireName(e)), e) << sim::wireName(e);
    EXPECT_EQ(sim::fromWireName("no_device"), usb::Error::NoDevice);
    EXPECT_EQ(sim::fromWireName("stall"), usb::Error::Stall);
    // Something the bus should never say is treated as a broken answer.
    EXPECT_EQ(sim::fromWireName("success"), usb::Error::Io);
    EXPECT_EQ(sim::fromWireName(""), usb::Error::Io);
}

const char *kGoodDevice = R"({"id":7,"bus":2,"ports":[1,3],"address":5,"vid":13562,"pid":4097,
  "bcd":256,"class":0,"iManufacturer":1,"iProduct":2,"iSerial":3,
  "manufacturer":"Kelmar","product":"orvane P1","serial":"SN123",
  "interfaces":[{"number":0,"alt":0,"class":7,"subclass":1,"protocol":2,
    "endpoints":[{"address":1,"type":2,"max_packet":512,"interval":0},
                 {"address":129,"type":2,"max_packet":512,"interval":0},
                 {"address":131,"type":3,"max_packet":8,"interval":10}]}]})";

TEST(SimWire, DeviceRecord)
{
    usb::DeviceInfo d;
    uint64_t id = 0;
    ASSERT_TRUE(sim::deviceFromJson(nlohmann::json::parse(kGoodDevice), d, id));
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(d.vendorId, 0x34fa);
    EXPECT_EQ(d.productId, 0x1001);
    EXPECT_EQ(d.bus, 2);
    EXPECT_EQ(d.ports, (std::vector<uint8_t> {1, 3}));
    EXPECT_EQ(d.locationId, 0x02130000u);
    EXPECT_EQ(d.serialNumber, "SN123");
    EXPECT_EQ(d.product, "orvane P1");
    ASSERT_EQ(d.interfaces.size(), 1u);
    EXPECT_EQ(d.interfaces[0].interfaceClass, 7);
    usb::Endpoints e = usb::findEndpoints(d.interfaces[0]);
    EXPECT_EQ(e.bulkOut, 0x01);
    EXPECT_EQ(e.bulkIn, 0x81);
    EXPECT_EQ(e.interruptIn, 0x83);
}

TEST(SimWire, MalformedDeviceRecordsAreRefused)
{
    struct Case
    {
        const char *what;
        const char *pointer; // JSON pointer into the good record
        nlohmann::json value;
    } cases[] = {
        {"id 0", "/id", 0},
        {"vid above 16 bits", "/vid", 0x10000},
        {"negative pid", "/pid", -1},
        {"vid as text", "/vid", "34fa"},
        {"port 0", "/ports/0", 0},
        {"port path of 8", "/ports", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"no ports", "/ports", nlohmann::json::array()},
        {"address above 127", "/address", 200},
        {"serial of 256 bytes", "/serial", std::string(256, 'x')},
        {"serial with NUL", "/serial", std::string("a\0b", 3)},
        {"endpoint 0", "/interfaces/0/endpoints/0/address", 0x80},
        {"endpoint with reserved bits", "/interfaces/0/endpoints/0/address", 0x31},
        {"transfer type 4", "/interfaces/0/endpoints/0/type", 4},
        {"interfaces not a list", "/interfaces", "none"},
    };
    for (const Case &c : cases) {
        nlohmann::json j = nlohmann::json::parse(kGoodDevice);
        j[nlohmann::json::json_pointer(c.pointer)] = c.value;
        usb::DeviceInfo d;
        uint64_t id = 0;
        EXPECT_FALSE(sim::deviceFromJson(j, d, id)) << c.what;
    }
    usb::DeviceInfo d;
    uint64_t id = 0;
    EXPECT_FALSE(sim::deviceFromJson(nlohmann::json::array(), d, id));
    EXPECT_FALSE(sim::deviceFromJson(nlohmann::json::parse(R"({"id":1})"), d, id));
}

} // namespace

// Event frames: a well-formed one of each kind, and frames whose fields have
// the wrong type, which must be ignored rather than throw on the event thread.
TEST(SimWire, BusEvents)
{
    using Kind = sim::BusEvent::Kind;
    const std::string dev = kGoodDevice;
    struct Case {
        std::string json;
        Kind kind;
        size_t devices;
    };
    for (const Case &c : {
             Case {R"({"event": "snapshot", "devices": [)" + dev + R"(, {"id": "x"}]})", Kind::Snapshot, 1},
             Case {R"({"event": "snapshot"})", Kind::Snapshot, 0},
             Case {R"({"event": "arrived", "device": )" + dev + "}", Kind::Arrived, 1},
             Case {R"({"event": "left", "dev": 7})", Kind::Left, 0},
             Case {R"({"event": "bus_lost"})", Kind::BusLost, 0},
             Case {R"({"event": 5})", Kind::None, 0},
             Case {R"({"event": null})", Kind::None, 0},
             Case {R"({"event": ["left"], "dev": 7})", Kind::None, 0},
             Case {R"({"event": {"left": 1}})", Kind::None, 0},
             Case {R"({"event": "arrived", "device": [1, 2]})", Kind::None, 0},
             Case {R"({"event": "arrived"})", Kind::None, 0},
             Case {R"({"event": "left", "dev": "7"})", Kind::None, 0},
             Case {R"({"event": "left", "dev": -7})", Kind::None, 0},
             Case {R"({"event": "snapshot", "devices": {"a": 1}})", Kind::Snapshot, 0},
             Case {R"({"event": "reboot"})", Kind::None, 0},
             Case {R"([1, 2])", Kind::None, 0},
         }) {
        nlohmann::json j = nlohmann::json::parse(c.json);
        sim::BusEvent ev;
        ASSERT_NO_THROW(ev = sim::eventFromJson(j)) << c.json;
        EXPECT_EQ(ev.kind, c.kind) << c.json;
        EXPECT_EQ(ev.devices.size(), c.devices) << c.json;
        if (c.kind == Kind::Left) {
            EXPECT_EQ(ev.dev, 7u);
        }
    }
}
