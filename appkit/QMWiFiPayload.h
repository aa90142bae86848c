// The set-Wi-Fi payload of ACL command 0xFF80 and the printer's address reply
// to 0xFF0F: pure byte layouts, shared by the installer and the Wi-Fi tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Payload of 0xFF80: bytes 0-32 the SSID zero-filled, byte 33 the separator,
// bytes 34-64 the password zero-filled, bytes 65-207 zero.
inline constexpr std::size_t kWiFiPayloadSize = 208;
inline constexpr std::size_t kWiFiMaxSSIDBytes = 32;
inline constexpr std::size_t kWiFiMaxPasswordBytes = 31;
// The byte after the SSID: the installer writes 0xFF, the Wi-Fi tool 5.
inline constexpr std::uint8_t kWiFiSeparatorInstaller = 0xFF;
inline constexpr std::uint8_t kWiFiSeparatorLanyard = 0x05;

enum class WiFiPayloadError {
    none,
    emptySSID,
    ssidTooLong, // more than 32 bytes of UTF-8
    passwordTooLong, // more than 31 bytes of UTF-8
};

struct WiFiPayload
{
    std::vector<std::uint8_t> bytes; // 208 bytes; empty on error
    WiFiPayloadError error = WiFiPayloadError::none;
    std::string message; // why it was refused (holds no password), for logs and alerts
    explicit operator bool() const { return error == WiFiPayloadError::none; }
};

// Builds the payload. An SSID or password that does not fit its field is
// refused rather than cut: a cut name joins another network (or none), and a
// cut password never works.
WiFiPayload makeWiFiPayload(std::string_view ssid, std::string_view password, std::uint8_t separator);

// Fields of the 0xFF0F reply data.
inline constexpr std::size_t kAddressIPv4Offset = 0, kAddressIPv4Length = 16;
inline constexpr std::size_t kAddressIPv6Offset = 48, kAddressIPv6Length = 64;
inline constexpr std::size_t kAddressFurtherOffset = 112, kAddressFurtherLength = 64;

// Result codes of reading the address.
enum class AddressReplyCode : int {
    ok = 0,
    tooShort = 5, // fewer than 16 bytes
    noValidAddress = 6,
    noData = 7,
};

struct AddressReply
{
    AddressReplyCode code = AddressReplyCode::noData;
    std::string address; // the chosen address when code is ok
    // The fields as read (an IPv6 field only from a reply long enough to hold it).
    std::string ipv4, ipv6, further;
};

// The text of one field: its bytes up to the first zero byte inside it (the
// whole field when it has none), as UTF-8; empty when the field lies beyond
// the data or is not valid UTF-8.
std::string addressField(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length);

// Reads the reply: the IPv4 field when it is a dotted IPv4 address, else the
// IPv6 field (read only from replies of at least 112 bytes) when it is an IPv6
// address, else the further field (at least 176 bytes) when it is one.
AddressReply parseAddressReply(std::span<const std::uint8_t> data);

// Address checks of the reply's fields.
bool isDottedIPv4(std::string_view text);
bool isTextualIPv6(std::string_view text);

} // namespace qm
