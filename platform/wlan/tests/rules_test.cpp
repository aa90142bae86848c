#include "platform/wlan/wlan.h"

#include <gtest/gtest.h>

namespace platform::wlan {
namespace {

// NetworkManager's flag bits, written out as its D-Bus interface documents them.
constexpr uint32_t PRIVACY = 0x1;
constexpr uint32_t PSK = 0x100, EAP = 0x200, SAE = 0x400, OWE_ = 0x800, OWE_TM = 0x1000, SUITE_B = 0x2000;
constexpr uint32_t CCMP = 0x8 | 0x80, TKIP = 0x4 | 0x40;

TEST(WlanRules, SecurityFromAccessPointFlags)
{
    struct Row {
        uint32_t flags, wpa, rsn;
        const char *text;
    };
    const Row rows[] = {
        {0, 0, 0, "Open"},
        {PRIVACY, 0, 0, "WEP"},
        {PRIVACY, TKIP | PSK, 0, "WPA Personal"},
        {PRIVACY, TKIP | PSK, CCMP | PSK, "WPA/WPA2 Personal"},
        {PRIVACY, 0, CCMP | PSK, "WPA2 Personal"},
        {PRIVACY, 0, CCMP | PSK | SAE, "WPA2/WPA3 Personal"},
        {PRIVACY, 0, CCMP | SAE, "WPA3 Personal"},
        {PRIVACY, TKIP | EAP, 0, "WPA Enterprise"},
        {PRIVACY, TKIP | EAP, CCMP | EAP, "WPA/WPA2 Enterprise"},
        {PRIVACY, 0, CCMP | EAP, "WPA2 Enterprise"},
        {PRIVACY, 0, CCMP | EAP | SUITE_B, "WPA2/WPA3 Enterprise"},
        {PRIVACY, 0, CCMP | SUITE_B, "WPA3 Enterprise"},
        {0, 0, OWE_, "OWE"},
        {0, 0, OWE_TM, "OWE"},
        // A network offering both a password and 802.1X is listed by its password.
        {PRIVACY, 0, CCMP | PSK | EAP, "WPA2 Personal"},
        // Ciphers without any known key management.
        {PRIVACY, 0, CCMP, "Unknown"},
    };
    for (const Row &r : rows)
        EXPECT_STREQ(securityText(securityFromFlags(r.flags, r.wpa, r.rsn)), r.text)
            << std::hex << r.flags << "/" << r.wpa << "/" << r.rsn;
    EXPECT_STREQ(securityText(Security::DynamicWEP), "Dynamic WEP");
}

TEST(WlanRules, BandFromMegahertz)
{
    struct Row {
        uint32_t mhz;
        Band band;
    };
    const Row rows[] = {
        {0, Band::Other}, {2399, Band::Other}, {2412, Band::GHz2_4}, {2484, Band::GHz2_4}, {2500, Band::GHz2_4},
        {2501, Band::Other}, {4899, Band::Other}, {5180, Band::GHz5}, {5885, Band::GHz5}, {5924, Band::GHz5},
        {5925, Band::GHz6}, {5955, Band::GHz6}, {7115, Band::GHz6}, {7125, Band::GHz6}, {7126, Band::Other},
        {58320, Band::Other},
        // NetworkManager reports MHz: a kHz value is no band at all.
        {2437000, Band::Other},
    };
    for (const Row &r : rows)
        EXPECT_EQ(bandFromMhz(r.mhz), r.band) << r.mhz;
}

TEST(WlanRules, StrengthToDbm)
{
    struct Row {
        uint32_t strength;
        int rssi;
    };
    const Row rows[] = {{0, -100}, {1, -100}, {2, -99}, {60, -70}, {81, -60}, {98, -51}, {100, -50}, {255, -50}};
    for (const Row &r : rows)
        EXPECT_EQ(rssiFromStrength(r.strength), r.rssi) << r.strength;
}

TEST(WlanRules, DescriptionPutsTheNameBeforeTheSecurity)
{
    Network n;
    n.ssidData = "Cafe, security=Open";
    n.bssid = "00:11:22:33:44:55";
    n.rssi = -61;
    n.band = Band::GHz5;
    n.security = Security::WPA2WPA3Personal;
    EXPECT_EQ(description(n),
        "[ssid=Cafe, security=Open, bssid=00:11:22:33:44:55, security=WPA2/WPA3 Personal, rssi=-61, channelBand=2]");
}

} // namespace
} // namespace platform::wlan
