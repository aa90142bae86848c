#include "wifi/WifiRules.h"

#include <algorithm>
#include <set>
#include <string>

namespace wifi {

uint32_t QualityWithRSSI(int rssi)
{
    if (rssi < -99) return 0;
    if (rssi > -51) return 100;
    return static_cast<uint32_t>(2 * rssi + 200);
}

uint32_t SecurityForNetwork(std::string_view description)
{
    std::string_view text = description;
    constexpr std::string_view kKey = "security=";
    if (size_t at = description.rfind(kKey); at != std::string_view::npos) text = description.substr(at + kKey.size());
    text = text.substr(0, text.find(", "));

    auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
    // The first row that holds decides; mixed modes are told by their full words.
    if (has("Open")) return 1;
    if (has("WEP")) return has("Dynamic") ? 2 : 1;
    if (has("WPA Personal")) return 4;
    if (has("WPA Enterprise")) return 3;
    if (has("WPA2 Personal")) {
        if (has("WPA/WPA2 Personal")) return 7;
        if (has("WPA3/WPA2 Personal")) return 11;
        return 9;
    }
    if (has("WPA2 Enterprise")) {
        if (has("WPA/WPA2 Enterprise")) return 6;
        if (has("WPA3/WPA2 Enterprise")) return 10;
        return 8;
    }
    if (has("WPA3 Personal")) return has("WPA2/WPA3 Personal") ? 11 : 13;
    if (has("WPA2/WPA3 Enterprise")) return 10;
    if (has("WPA3 Enterprise")) return 12;
    if (has("OWE")) return 14;
    return 0;
}

uint32_t FrequencyForBand(platform::wlan::Band band)
{
    switch (band) {
    case platform::wlan::Band::GHz2_4: return 2447000;
    case platform::wlan::Band::GHz5: return 5180000;
    case platform::wlan::Band::GHz6: return 6425000;
    case platform::wlan::Band::Other: break;
    }
    return 0;
}

std::vector<platform::wlan::Network> SelectNetworks(std::vector<platform::wlan::Network> networks)
{
    std::stable_sort(networks.begin(), networks.end(), [](const auto& a, const auto& b) {
        return QualityWithRSSI(a.rssi) > QualityWithRSSI(b.rssi);
    });
    std::vector<platform::wlan::Network> kept;
    std::set<std::string> seen;
    for (auto& n : networks) {
        if (!n.ssid || n.ssid->empty() || !seen.insert(*n.ssid).second) continue;
        kept.push_back(std::move(n));
    }
    return kept;
}

}  // namespace wifi
