// The frames between a scanner module and its host over one Unix stream
// socket. Each frame: a 32-bit little-endian length of what follows, one
// byte of kind, a 32-bit little-endian request id, then the body as a CBOR
// map. Built and read by pure functions; the reader bounds every length and
// the nesting of bodies, so bytes from the peer never crash the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imagecapture/ICADevices.h"

namespace ica::wire {

enum class Kind : uint8_t {
    Request = 1,          // host -> module: {"slot": n, ...}
    Reply = 2,            // module -> host: {"result": n, ...}, same id as the request
    Notification = 3,     // module -> host: {"dict": {...}, "wait": bool}
    NotificationReply = 4 // host -> module: {"result": n}, same id as the notification
};

struct Frame {
    Kind kind = Kind::Request;
    uint32_t id = 0;
    Dict body = Dict::object();
};

constexpr size_t kHeaderSize = 9;
constexpr size_t kMaxFrame = 64u << 20; // a band of a page, with room to spare
constexpr int kMaxDepth = 32;

std::vector<uint8_t> encode(const Frame &frame);

// Reads a CBOR body: false for bytes that are not one CBOR map nested at
// most kMaxDepth deep.
bool decodeBody(const uint8_t *data, size_t size, Dict &out);

// Collects bytes from the stream and cuts frames out of them.
class FrameReader {
public:
    enum class Status { Frame, NeedMore, Bad };
    void feed(const uint8_t *data, size_t size);
    // A frame when one is complete; Bad (with why) ends the stream for good.
    Status next(Frame &out, std::string *why = nullptr);
    size_t buffered() const { return m_buffer.size() - m_start; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;
    bool m_bad = false;
};

} // namespace ica::wire
