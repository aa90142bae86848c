// What the hotspot list makes of a scan: signal quality, the security code of a
// network's description, the frequency that stands for a band, and which
// networks are kept in which order. Pure functions.
#pragma once

#include "platform/wlan/wlan.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace wifi {

// 0 below -99 dBm, 100 above -51, else 2 x rssi + 200.
uint32_t QualityWithRSSI(int rssi);

// Security code 0..14 of a network description: the text after the last
// "security=" up to the next ", " (the first ", " piece when there is no
// "security="), matched against the security words.
uint32_t SecurityForNetwork(std::string_view description);

// Frequency in kHz standing for a band: 2447000, 5180000, 6425000, else 0.
uint32_t FrequencyForBand(platform::wlan::Band band);

// Strongest first, one network per SSID (the strongest; among equals the first
// seen); networks without a text SSID, or with an empty one, are left out.
std::vector<platform::wlan::Network> SelectNetworks(std::vector<platform::wlan::Network> networks);

}  // namespace wifi
