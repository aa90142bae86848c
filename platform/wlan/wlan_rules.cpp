// Pure translations of the Wi-Fi layer: security words, bands, NetworkManager's
// flags and strength, the network description.
#include "platform/wlan/wlan.h"

#include <algorithm>
#include <cstdio>

namespace platform::wlan {

namespace {

// NetworkManager's access point flags (NM80211ApFlags, NM80211ApSecurityFlags).
constexpr uint32_t kApPrivacy = 0x1;
constexpr uint32_t kKeyPsk = 0x100;
constexpr uint32_t kKey8021X = 0x200;
constexpr uint32_t kKeySae = 0x400;
constexpr uint32_t kKeyOwe = 0x800;
constexpr uint32_t kKeyOweTransition = 0x1000;
constexpr uint32_t kKeySuiteB192 = 0x2000;

} // namespace

const char *securityText(Security security)
{
    switch (security) {
    case Security::None: return "Open";
    case Security::WEP: return "WEP";
    case Security::DynamicWEP: return "Dynamic WEP";
    case Security::WPAPersonal: return "WPA Personal";
    case Security::WPAPersonalMixed: return "WPA/WPA2 Personal";
    case Security::WPA2Personal: return "WPA2 Personal";
    case Security::WPA2WPA3Personal: return "WPA2/WPA3 Personal";
    case Security::WPA3Personal: return "WPA3 Personal";
    case Security::WPAEnterprise: return "WPA Enterprise";
    case Security::WPAEnterpriseMixed: return "WPA/WPA2 Enterprise";
    case Security::WPA2Enterprise: return "WPA2 Enterprise";
    case Security::WPA2WPA3Enterprise: return "WPA2/WPA3 Enterprise";
    case Security::WPA3Enterprise: return "WPA3 Enterprise";
    case Security::OWE: return "OWE";
    case Security::Unknown: break;
    }
    return "Unknown";
}

Band bandFromMhz(uint32_t mhz)
{
    if (mhz >= 2400 && mhz <= 2500)
        return Band::GHz2_4;
    if (mhz >= 4900 && mhz < 5925)
        return Band::GHz5;
    if (mhz >= 5925 && mhz <= 7125)
        return Band::GHz6;
    return Band::Other;
}

std::string description(const Network &network)
{
    char tail[96];
    std::snprintf(tail, sizeof tail, ", rssi=%d, channelBand=%u]", network.rssi, static_cast<unsigned>(network.band));
    return "[ssid=" + network.ssidData + ", bssid=" + network.bssid + ", security=" + securityText(network.security)
        + tail;
}

Security securityFromFlags(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags)
{
    if (rsnFlags & (kKeyOwe | kKeyOweTransition))
        return Security::OWE;
    if (wpaFlags == 0 && rsnFlags == 0)
        return (flags & kApPrivacy) ? Security::WEP : Security::None;

    // A network that offers a password is listed by it: that is what a printer joins.
    const bool wpaPsk = wpaFlags & kKeyPsk, rsnPsk = rsnFlags & kKeyPsk, sae = rsnFlags & kKeySae;
    if (sae && (rsnPsk || wpaPsk))
        return Security::WPA2WPA3Personal;
    if (sae)
        return Security::WPA3Personal;
    if (wpaPsk && rsnPsk)
        return Security::WPAPersonalMixed;
    if (rsnPsk)
        return Security::WPA2Personal;
    if (wpaPsk)
        return Security::WPAPersonal;

    const bool wpaEap = wpaFlags & kKey8021X, rsnEap = rsnFlags & kKey8021X, suiteB = rsnFlags & kKeySuiteB192;
    if (wpaEap && (rsnEap || suiteB))
        return Security::WPAEnterpriseMixed;
    if (suiteB && rsnEap)
        return Security::WPA2WPA3Enterprise;
    if (suiteB)
        return Security::WPA3Enterprise;
    if (rsnEap)
        return Security::WPA2Enterprise;
    if (wpaEap)
        return Security::WPAEnterprise;
    return Security::Unknown;
}

int rssiFromStrength(uint32_t strength) { return -100 + static_cast<int>(std::min<uint32_t>(strength, 100) / 2); }

} // namespace platform::wlan
