#include "appkit/QMWiFiPayload.h"

#include <arpa/inet.h>

#include <algorithm>

#include "platform/text/utf8.h"

namespace qm {

WiFiPayload makeWiFiPayload(std::string_view ssid, std::string_view password, std::uint8_t separator)
{
    WiFiPayload p;
    if (ssid.empty()) {
        p.error = WiFiPayloadError::emptySSID;
        p.message = "the network name is empty";
        return p;
    }
    if (ssid.size() > kWiFiMaxSSIDBytes) {
        p.error = WiFiPayloadError::ssidTooLong;
        p.message = "the network name has " + std::to_string(ssid.size()) + " bytes; the printer takes at most "
            + std::to_string(kWiFiMaxSSIDBytes);
        return p;
    }
    if (password.size() > kWiFiMaxPasswordBytes) {
        p.error = WiFiPayloadError::passwordTooLong;
        p.message = "the password has " + std::to_string(password.size()) + " bytes; the printer takes at most "
            + std::to_string(kWiFiMaxPasswordBytes);
        return p;
    }
    p.bytes.assign(kWiFiPayloadSize, 0);
    std::copy(ssid.begin(), ssid.end(), p.bytes.begin());
    p.bytes[kWiFiMaxSSIDBytes + 1] = separator;
    std::copy(password.begin(), password.end(), p.bytes.begin() + kWiFiMaxSSIDBytes + 2);
    return p;
}

std::string addressField(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length)
{
    if (offset >= data.size())
        return {};
    const auto field = data.subspan(offset, std::min(length, data.size() - offset));
    const auto end = std::find(field.begin(), field.end(), std::uint8_t {0});
    std::string text(field.begin(), end);
    return platform::text::isUtf8(text) ? text : std::string {};
}

bool isDottedIPv4(std::string_view text)
{
    // Four decimal parts of 0 to 255, each of one to three digits.
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i, ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        if (++parts == 4)
            return i == text.size();
        if (i >= text.size() || text[i] != '.')
            return false;
        ++i;
    }
}

bool isTextualIPv6(std::string_view text)
{
    if (text.empty() || text.size() > 45)
        return false;
    const std::string s(text);
    in6_addr addr {};
    return inet_pton(AF_INET6, s.c_str(), &addr) == 1;
}

AddressReply parseAddressReply(std::span<const std::uint8_t> data)
{
    AddressReply r;
    if (data.empty()) {
        r.code = AddressReplyCode::noData;
        return r;
    }
    if (data.size() < kAddressIPv4Length) {
        r.code = AddressReplyCode::tooShort;
        return r;
    }
    r.ipv4 = addressField(data, kAddressIPv4Offset, kAddressIPv4Length);
    if (data.size() >= kAddressIPv6Offset + kAddressIPv6Length)
        r.ipv6 = addressField(data, kAddressIPv6Offset, kAddressIPv6Length);
    if (data.size() >= kAddressFurtherOffset + kAddressFurtherLength)
        r.further = addressField(data, kAddressFurtherOffset, kAddressFurtherLength);
    if (isDottedIPv4(r.ipv4))
        r.address = r.ipv4;
    else if (isTextualIPv6(r.ipv6))
        r.address = r.ipv6;
    else if (isTextualIPv6(r.further))
        r.address = r.further;
    r.code = r.address.empty() ? AddressReplyCode::noValidAddress : AddressReplyCode::ok;
    return r;
}

} // namespace qm
