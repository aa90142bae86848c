// The 0xFF80 payload and the 0xFF0F address reply, against byte tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appkit/QMWiFiPayload.h"

namespace qm {
namespace {

// Hex text (blanks ignored) to bytes.
std::vector<std::uint8_t> hex(const std::string &text)
{
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The 208 bytes with the given first 65 bytes (as hex) and zeros after.
std::vector<std::uint8_t> payload(const std::string &first65)
{
    auto bytes = hex(first65);
    bytes.resize(208, 0);
    return bytes;
}

std::string z(std::size_t n) { return std::string(n * 2, '0'); }
std::string rep(const std::string &byteHex, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += byteHex;
    return out;
}

TEST(WiFiPayload, LayoutForBothSeparators)
{
    const std::string s32(32, 'S'), p31(31, 'p');
    struct Case
    {
        const char *what;
        std::string ssid, password;
        std::uint8_t separator;
        std::string expectHex; // bytes 0-64
    };
    const Case cases[] = {
        {"short, installer", "Home", "secret12", 0xFF, "486f6d65" + z(29) + "ff" + "7365637265743132" + z(23)},
        {"short, Wi-Fi tool", "Home", "secret12", 0x05, "486f6d65" + z(29) + "05" + "7365637265743132" + z(23)},
        {"open network", "Cafe", "", 0x05, "43616665" + z(29) + "05" + z(31)},
        // 'S' is 0x53, 'p' is 0x70; the password ends exactly at byte 64.
        {"32-byte SSID, 31-byte password", s32, p31, 0xFF, rep("53", 32) + "00" + "ff" + rep("70", 31)},
        // "Café网" is 8 bytes of UTF-8: c3 a9 and e7 bd 91.
        {"multi-byte text", "Caf\xc3\xa9\xe7\xbd\x91",
            "\xe5\xaf\x86\xe7\xa0\x81"
            "abc",
            0x05, "436166c3a9e7bd91" + z(25) + "05" + "e5af86e7a081616263" + z(22)},
    };
    for (const auto &c : cases) {
        auto p = makeWiFiPayload(c.ssid, c.password, c.separator);
        ASSERT_TRUE(p) << c.what << ": " << p.message;
        EXPECT_EQ(p.bytes, payload(c.expectHex)) << c.what;
        EXPECT_EQ(p.bytes.size(), kWiFiPayloadSize);
    }
}

TEST(WiFiPayload, TooLongOrEmptyIsRefusedNotCut)
{
    // 11 three-byte characters: 33 bytes, one too many; cutting at 32 would split one.
    std::string ssid33;
    for (int i = 0; i < 11; ++i)
        ssid33 += "\xe7\xbd\x91";
    struct Case
    {
        const char *what;
        std::string ssid, password;
        WiFiPayloadError error;
    };
    const Case cases[] = {
        {"empty SSID", "", "x", WiFiPayloadError::emptySSID},
        {"33-byte SSID", std::string(33, 'S'), "", WiFiPayloadError::ssidTooLong},
        {"SSID of multi-byte text over 32 bytes", ssid33, "", WiFiPayloadError::ssidTooLong},
        {"32-byte password", "Home", std::string(32, 'p'), WiFiPayloadError::passwordTooLong},
        {"64-character password", "Home", std::string(64, 'p'), WiFiPayloadError::passwordTooLong},
        {"multi-byte password over 31 bytes", "Home", std::string(30, 'p') + "\xc3\xa9",
            WiFiPayloadError::passwordTooLong},
    };
    for (const auto &c : cases) {
        auto p = makeWiFiPayload(c.ssid, c.password, kWiFiSeparatorLanyard);
        EXPECT_FALSE(p) << c.what;
        EXPECT_EQ(p.error, c.error) << c.what;
        EXPECT_TRUE(p.bytes.empty()) << c.what;
        EXPECT_FALSE(p.message.empty()) << c.what;
        if (!c.password.empty()) {
            EXPECT_EQ(p.message.find(c.password), std::string::npos) << "the message never holds the password";
        }
    }
}

// Reply data of `size` bytes with texts at the three fields.
std::vector<std::uint8_t> reply(
    std::size_t size, const std::string &v4, const std::string &v6 = {}, const std::string &further = {})
{
    std::vector<std::uint8_t> d(size, 0);
    auto put = [&d](std::size_t at, const std::string &t) {
        for (std::size_t i = 0; i < t.size() && at + i < d.size(); ++i)
            d[at + i] = static_cast<std::uint8_t>(t[i]);
    };
    put(0, v4);
    put(48, v6);
    put(112, further);
    return d;
}

TEST(AddressReply, FieldsAndChoice)
{
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> data;
        AddressReplyCode code;
        std::string address, ipv6;
    };
    auto full16 = reply(176, "192.168.100.200"); // 15 characters and its zero
    std::vector<std::uint8_t> v4NoZero(16, '1');
    const Case cases[] = {
        {"no data", {}, AddressReplyCode::noData, "", ""},
        {"15 bytes", std::vector<std::uint8_t>(15, '1'), AddressReplyCode::tooShort, "", ""},
        {"IPv4 only, 16 bytes", reply(16, "10.0.0.7"), AddressReplyCode::ok, "10.0.0.7", ""},
        {"longest IPv4", full16, AddressReplyCode::ok, "192.168.100.200", ""},
        {"0.0.0.0 is a valid dotted address", reply(176, "0.0.0.0", "fe80::1"), AddressReplyCode::ok, "0.0.0.0",
            "fe80::1"},
        {"field of 16 digits without a zero", v4NoZero, AddressReplyCode::noValidAddress, "", ""},
        {"IPv6 in an 80-byte reply is not read", reply(80, "", "fe80::1"), AddressReplyCode::noValidAddress, "", ""},
        {"IPv6 in a 112-byte reply", reply(112, "", "2001:db8::5"), AddressReplyCode::ok, "2001:db8::5", "2001:db8::5"},
        {"IPv6 with an IPv4 tail", reply(112, "", "::ffff:192.0.2.1"), AddressReplyCode::ok, "::ffff:192.0.2.1",
            "::ffff:192.0.2.1"},
        {"bad IPv4 falls to IPv6", reply(112, "256.1.1.1", "2001:db8::9"), AddressReplyCode::ok, "2001:db8::9",
            "2001:db8::9"},
        {"further field", reply(176, "", "junk", "2001:db8::a"), AddressReplyCode::ok, "2001:db8::a", "junk"},
        {"further field not read below 176 bytes", reply(175, "", "", "2001:db8::a"), AddressReplyCode::noValidAddress,
            "", ""},
        {"not an address", reply(176, "1.2.3", "g::1", "host"), AddressReplyCode::noValidAddress, "", "g::1"},
        {"invalid UTF-8 is empty", reply(112, "\xff\xfe", "\xc3"), AddressReplyCode::noValidAddress, "", ""},
    };
    for (const auto &c : cases) {
        auto r = parseAddressReply(c.data);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.address, c.address) << c.what;
        EXPECT_EQ(r.ipv6, c.ipv6) << c.what;
    }
}

TEST(AddressReply, AddressChecks)
{
    struct Case
    {
        std::string text;
        bool v4, v6;
    };
    const Case cases[] = {
        {"1.2.3.4", true, false},
        {"255.255.255.255", true, false},
        {"1.2.3.256", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},
        {"1..3.4", false, false},
        {" 1.2.3.4", false, false},
        {"1.2.3.4 ", false, false},
        {"1234.1.1.1", false, false},
        {"::", false, true},
        {"::1", false, true},
        {"fe80:0:0:0:0:0:0:1", false, true},
        {"fe80::1::2", false, false},
        {"", false, false},
        {"::ffff:1.2.3.4", false, true},
        // Every compressed form, wherever the "::" stands.
        {"1::2:3:4:5:6:7", false, true},
        {"1:2:3:4:5:6:7::", false, true},
        {"::2:3:4:5:6:7:8", false, true},
        {"1:2::3:4:5:1.2.3.4", false, true},
        // A zone names an interface of the printer, meaningless on this host.
        {"fe80::1%eth0", false, false},
        {"fe80::1%", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isDottedIPv4(c.text), c.v4) << c.text;
        EXPECT_EQ(isTextualIPv6(c.text), c.v6) << c.text;
    }
}

} // namespace
} // namespace qm
