// Wire format of the simulated USB bus (the server is tools/sim/usbbus.py,
// whose header documents the protocol). Pure functions: bytes in, records out.
#pragma once

#include "platform/usb/usb.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::usb::sim {

// Frame: u32 BE length of the JSON text, u32 BE length of the payload, the
// JSON text (one object), the payload bytes.
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMaxJson = 1u << 20;
constexpr uint32_t kMaxPayload = 16u << 20;

struct FrameHeader
{
    uint32_t jsonLength = 0;
    uint32_t payloadLength = 0;
};

// Reads a header; false when a length is out of bounds (the stream is then
// unusable and must be dropped).
bool parseHeader(std::span<const uint8_t, kHeaderSize> bytes, FrameHeader &out);

std::vector<uint8_t> encodeFrame(const std::string &json, std::span<const uint8_t> payload);

// Error names on the wire ("timeout", "stall", "no_device" ...).
const char *wireName(Error e);
// Unknown names give Error::Io: the peer said something we cannot trust.
Error fromWireName(const std::string &name);

// Decodes one device record. Returns false for a malformed or out-of-range
// record; `simId` receives the bus's own id of the device.
bool deviceFromJson(const nlohmann::json &j, DeviceInfo &out, uint64_t &simId);

// The "devices" list of a reply or a snapshot; malformed records are left out.
std::vector<std::pair<DeviceInfo, uint64_t>> deviceListFromJson(const nlohmann::json &j);

// An event frame of the bus. Nothing in it is trusted: a frame that is no
// event, names an unknown one or carries fields of the wrong type gives
// Kind::None (never an exception on the client's event thread).
struct BusEvent
{
    enum class Kind { None, Snapshot, Arrived, Left, BusLost };
    Kind kind = Kind::None;
    std::vector<std::pair<DeviceInfo, uint64_t>> devices; // Snapshot: all; Arrived: the one
    uint64_t dev = 0;                                     // Left: the bus's id of the device
};
BusEvent eventFromJson(const nlohmann::json &j);

} // namespace platform::usb::sim
