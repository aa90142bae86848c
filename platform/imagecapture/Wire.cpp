#include "platform/imagecapture/Wire.h"

#include <cstring>

namespace ica::wire {

namespace {

uint32_t ReadLE32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Builds the value like nlohmann's own DOM builder, but stops at the first
// array or map nested deeper than kMaxDepth: the binary reader recurses once
// per level, so deep input must end before it is walked.
class BoundedSax : public nlohmann::detail::json_sax_dom_parser<Dict> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Dict>;
    explicit BoundedSax(Dict &out) : Base(out, false) {}
    bool start_object(std::size_t n) { return ++m_depth <= kMaxDepth && Base::start_object(n); }
    bool start_array(std::size_t n) { return ++m_depth <= kMaxDepth && Base::start_array(n); }
    bool end_object() {
        --m_depth;
        return Base::end_object();
    }
    bool end_array() {
        --m_depth;
        return Base::end_array();
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        m_failed = true;
        return false;
    }
    bool failed() const { return m_failed; }

private:
    int m_depth = 0;
    bool m_failed = false;
};

} // namespace

std::vector<uint8_t> encode(const Frame &frame) {
    std::vector<uint8_t> body = Dict::to_cbor(frame.body);
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + body.size());
    PutLE32(out, uint32_t(body.size() + 5));
    out.push_back(uint8_t(frame.kind));
    PutLE32(out, frame.id);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool decodeBody(const uint8_t *data, size_t size, Dict &out) {
    Dict value;
    BoundedSax sax(value);
    bool ok = false;
    try {
        ok = Dict::sax_parse(data, data + size, &sax, Dict::input_format_t::cbor, true);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok || sax.failed() || !value.is_object())
        return false;
    out = std::move(value);
    return true;
}

void FrameReader::feed(const uint8_t *data, size_t size) {
    if (m_bad)
        return;
    // Drop what earlier frames used before the buffer grows again.
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > (1u << 20)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

FrameReader::Status FrameReader::next(Frame &out, std::string *why) {
    auto bad = [&](const char *text) {
        m_bad = true;
        if (why)
            *why = text;
        return Status::Bad;
    };
    if (m_bad)
        return bad("stream already failed");
    const size_t have = m_buffer.size() - m_start;
    if (have < 4)
        return Status::NeedMore;
    const uint8_t *p = m_buffer.data() + m_start;
    const uint32_t length = ReadLE32(p);
    if (length < 5)
        return bad("frame shorter than its kind and id");
    if (length > kMaxFrame)
        return bad("frame longer than the limit");
    if (have < 4 + size_t(length))
        return Status::NeedMore;
    const uint8_t kind = p[4];
    if (kind < uint8_t(Kind::Request) || kind > uint8_t(Kind::NotificationReply))
        return bad("unknown frame kind");
    Frame frame;
    frame.kind = Kind(kind);
    frame.id = ReadLE32(p + 5);
    if (!decodeBody(p + kHeaderSize, length - 5, frame.body))
        return bad("frame body is not a bounded CBOR map");
    m_start += 4 + size_t(length);
    out = std::move(frame);
    return Status::Frame;
}

} // namespace ica::wire
