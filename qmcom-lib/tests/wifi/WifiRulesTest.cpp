#include "wifi/WifiRules.h"

#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace {

using platform::wlan::Band;
using platform::wlan::Network;
using platform::wlan::Security;

TEST(WifiRules, QualityWithRSSI)
{
    const std::pair<int, uint32_t> rows[] = {
        {-120, 0}, {-100, 0}, {-99, 2}, {-80, 40}, {-60, 80}, {-52, 96}, {-51, 98}, {-50, 100}, {-45, 100}, {0, 100},
    };
    for (auto [rssi, quality] : rows) EXPECT_EQ(wifi::QualityWithRSSI(rssi), quality) << rssi;
}

TEST(WifiRules, SecurityForNetwork)
{
    struct Row {
        const char* description;
        uint32_t code;
    };
    const Row rows[] = {
        {"[ssid=a, security=Open, rssi=-50]", 1},
        {"[ssid=a, security=Dynamic WEP, rssi=-50]", 2},
        {"[ssid=a, security=WEP, rssi=-50]", 1},
        {"[ssid=a, security=WPA Personal, rssi=-50]", 4},
        {"[ssid=a, security=WPA Enterprise, rssi=-50]", 3},
        {"[ssid=a, security=WPA/WPA2 Personal, rssi=-50]", 7},
        {"[ssid=a, security=WPA3/WPA2 Personal, rssi=-50]", 11},
        {"[ssid=a, security=WPA2 Personal, rssi=-50]", 9},
        {"[ssid=a, security=WPA/WPA2 Enterprise, rssi=-50]", 6},
        {"[ssid=a, security=WPA3/WPA2 Enterprise, rssi=-50]", 10},
        {"[ssid=a, security=WPA2 Enterprise, rssi=-50]", 8},
        {"[ssid=a, security=WPA2/WPA3 Personal, rssi=-50]", 11},
        {"[ssid=a, security=WPA3 Personal, rssi=-50]", 13},
        {"[ssid=a, security=WPA2/WPA3 Enterprise, rssi=-50]", 10},
        {"[ssid=a, security=WPA3 Enterprise, rssi=-50]", 12},
        {"[ssid=a, security=OWE, rssi=-50]", 14},
        {"[ssid=a, security=Unknown, rssi=-50]", 0},
        {"[ssid=a, security=, rssi=-50]", 0},
        // The last "security=" counts, up to the next ", " (or the end).
        {"[ssid=x, security=Open, bssid=b, security=WPA3 Personal, rssi=-50]", 13},
        {"[ssid=x, security=WPA2 Personal", 9},
        // Without "security=" the first ", " piece is read.
        {"Open, security-less", 1},
        {"[ssid=My WEP, bssid=b]", 1},
        {"", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(wifi::SecurityForNetwork(r.description), r.code) << r.description;
}

// What the Wi-Fi layer reports for each security, as the list's codes: every
// code but 5 can be reached.
TEST(WifiRules, EverySecurityOfTheLayerHasItsCode)
{
    const std::pair<Security, uint32_t> rows[] = {
        {Security::None, 1},
        {Security::WEP, 1},
        {Security::DynamicWEP, 2},
        {Security::WPAEnterprise, 3},
        {Security::WPAPersonal, 4},
        {Security::WPAEnterpriseMixed, 6},
        {Security::WPAPersonalMixed, 7},
        {Security::WPA2Enterprise, 8},
        {Security::WPA2Personal, 9},
        {Security::WPA2WPA3Enterprise, 10},
        {Security::WPA2WPA3Personal, 11},
        {Security::WPA3Enterprise, 12},
        {Security::WPA3Personal, 13},
        {Security::OWE, 14},
        {Security::Unknown, 0},
    };
    for (auto [security, code] : rows) {
        Network n;
        n.ssidData = "Office, security=Open";  // a name cannot stand for the security
        n.security = security;
        EXPECT_EQ(wifi::SecurityForNetwork(platform::wlan::description(n)), code)
            << platform::wlan::securityText(security);
    }
}

TEST(WifiRules, FrequencyForBand)
{
    EXPECT_EQ(wifi::FrequencyForBand(Band::GHz2_4), 2447000u);
    EXPECT_EQ(wifi::FrequencyForBand(Band::GHz5), 5180000u);
    EXPECT_EQ(wifi::FrequencyForBand(Band::GHz6), 6425000u);
    EXPECT_EQ(wifi::FrequencyForBand(Band::Other), 0u);
}

Network Net(const std::string& ssid, int rssi, const std::string& bssid = "")
{
    Network n;
    n.ssidData = ssid;
    if (platform::text::isUtf8(ssid)) n.ssid = ssid;
    n.rssi = rssi;
    n.bssid = bssid;
    return n;
}

TEST(WifiRules, OneNetworkPerNameStrongestFirst)
{
    struct Row {
        const char* what;
        std::vector<Network> in;
        std::vector<std::pair<std::string, std::string>> out;  // (ssid, bssid)
    };
    const Row rows[] = {
        {"the stronger of two access points is kept",
         {Net("Home", -60, "a"), Net("Home", -45, "b")},
         {{"Home", "b"}}},
        {"sorted by quality, highest first",
         {Net("Weak", -90), Net("Strong", -40), Net("Mid", -70)},
         {{"Strong", ""}, {"Mid", ""}, {"Weak", ""}}},
        {"equal quality keeps the first seen, in order",
         {Net("B", -40, "1"), Net("A", -45, "2"), Net("B", -30, "3"), Net("C", -20, "4")},
         {{"B", "1"}, {"A", "2"}, {"C", "4"}}},
        {"hidden networks and names that are not text are left out",
         {Net("", -30), Net("\xFF\xFE", -30), Net("Cafe", -80)},
         {{"Cafe", ""}}},
        {"nothing in, nothing out", {}, {}},
    };
    for (const Row& r : rows) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const Network& n : wifi::SelectNetworks(r.in)) got.emplace_back(*n.ssid, n.bssid);
        EXPECT_EQ(got, r.out) << r.what;
    }
    EXPECT_EQ(wifi::QualityWithRSSI(wifi::SelectNetworks({Net("Home", -60), Net("Home", -45)})[0].rssi), 100u);
    EXPECT_EQ(wifi::QualityWithRSSI(wifi::SelectNetworks({Net("Home", -60)})[0].rssi), 80u);
}

}  // namespace
