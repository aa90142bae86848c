// The kit's ACL payload code, through which the installer and the Wi-Fi tool
// read the printer's replies: the address reply of 0xFF0F, reply heads
// (capability, set-Wi-Fi), and the set-Wi-Fi payload made from network names
// and passwords. Byte 0 picks the road; the rest is the printer's bytes.
#include <algorithm>
#include <string>
#include <string_view>

#include "appkit/QMCommand.h"
#include "appkit/QMWiFiPayload.h"
#include "platform/text/utf8.h"
#include "testenv/fuzz_input.h"

namespace {

// A field as the reply parser may hand it on: UTF-8 without a zero byte,
// no longer than its field.
bool wellFormedField(const std::string &text, std::size_t width)
{
    return text.size() <= width && text.find('\0') == std::string::npos && platform::text::isUtf8(text);
}

void checkAddressReply(std::span<const uint8_t> data)
{
    const qm::AddressReply r = qm::parseAddressReply(data);
    using Code = qm::AddressReplyCode;
    if (data.empty() != (r.code == Code::noData))
        __builtin_trap();
    if ((!data.empty() && data.size() < qm::kAddressIPv4Length) != (r.code == Code::tooShort))
        __builtin_trap();
    if (!wellFormedField(r.ipv4, qm::kAddressIPv4Length) || !wellFormedField(r.ipv6, qm::kAddressIPv6Length)
        || !wellFormedField(r.further, qm::kAddressFurtherLength))
        __builtin_trap();
    // Fields beyond a short reply are never read.
    if ((data.size() < qm::kAddressIPv6Offset + qm::kAddressIPv6Length && !r.ipv6.empty())
        || (data.size() < qm::kAddressFurtherOffset + qm::kAddressFurtherLength && !r.further.empty()))
        __builtin_trap();
    if ((r.code == Code::ok) == r.address.empty())
        __builtin_trap();
    // The chosen address is one of the fields, and an address.
    if (r.code == Code::ok) {
        const bool v4 = r.address == r.ipv4 && qm::isDottedIPv4(r.address);
        const bool v6 = (r.address == r.ipv6 || r.address == r.further) && qm::isTextualIPv6(r.address);
        if (!v4 && !v6)
            __builtin_trap();
    }
}

void checkReplyHead(std::span<const uint8_t> head)
{
    const auto parsed = qm::QMCommand::parseReplyHead(head);
    const bool acl = head.size() >= qm::kACLHeadSize && head[0] == 0x00 && head[1] == 0xAC;
    if (parsed.has_value() != acl)
        __builtin_trap();
    const auto be16 = [&head](std::size_t at) { return uint16_t(head[at] << 8 | head[at + 1]); };
    if (parsed && (parsed->command != be16(2) || parsed->result != be16(4) || parsed->dataLength != be16(6)))
        __builtin_trap();
}

void checkPayload(std::string_view ssid, std::string_view password, uint8_t separator)
{
    const qm::WiFiPayload p = qm::makeWiFiPayload(ssid, password, separator);
    const bool fits = !ssid.empty() && ssid.size() <= qm::kWiFiMaxSSIDBytes
        && password.size() <= qm::kWiFiMaxPasswordBytes;
    if (bool(p) != fits || (fits && p.bytes.size() != qm::kWiFiPayloadSize) || (!fits && !p.bytes.empty()))
        __builtin_trap();
    // The refusal holds nothing of the password: it reads the same for any
    // other password of its length.
    const std::string other(password.size(), '\x01');
    if (!fits && qm::makeWiFiPayload(ssid, other, separator).message != p.message)
        __builtin_trap();
    if (!fits)
        return;
    const auto at = p.bytes.begin();
    const auto passwordAt = at + qm::kWiFiMaxSSIDBytes + 2;
    const auto sameBytes = [](std::string_view text, std::vector<uint8_t>::const_iterator from) {
        return std::equal(text.begin(), text.end(), from, [](char c, uint8_t b) { return uint8_t(c) == b; });
    };
    if (!sameBytes(ssid, at) || p.bytes[qm::kWiFiMaxSSIDBytes + 1] != separator || !sameBytes(password, passwordAt)
        || std::any_of(at + ssid.size(), at + qm::kWiFiMaxSSIDBytes + 1, [](uint8_t b) { return b != 0; })
        || std::any_of(passwordAt + password.size(), p.bytes.end(), [](uint8_t b) { return b != 0; }))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kelmar::fuzz::Input in(data, size);
    switch (in.take<uint8_t>() % 3) {
    case 0: {
        const auto reply = in.rest();
        checkAddressReply(reply);
        break;
    }
    case 1: {
        const auto head = in.rest();
        checkReplyHead(head);
        break;
    }
    case 2: {
        const uint8_t separator = in.take<uint8_t>();
        const std::size_t ssidBytes = in.take<uint8_t>();
        const std::string ssid = in.text(ssidBytes);
        checkPayload(ssid, in.text(in.left()), separator);
        break;
    }
    }
    return 0;
}
