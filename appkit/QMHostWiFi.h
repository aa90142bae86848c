// The machine's own Wi-Fi as the applications' pages see it: whether it is
// on and joined, the network's name and its saved password. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/settings/settings.h"
#include "platform/wlan/wlan.h"

namespace qm {

class QMHostWiFi
{
public:
    bool isMacWiFiConnected() const;
    bool powerOnWifi() const;
    // The network the machine is joined to; the pages may put the user's choice here.
    std::string selectedSSID() const;
    void setSelectedSSID(std::string ssid);
    platform::Secret selectedPassword() const;
    void setSelectedPassword(platform::Secret password);
    // Security and signal (dBm) of the joined network, as last read.
    platform::wlan::Security selectedSecurity() const;
    int selectedRSSI() const;

    // Reads the default Wi-Fi interface's state into the fields above; without
    // an interface (or a Wi-Fi service) they stay as they are. Blocks on the
    // Wi-Fi service.
    void qm_checkPCNetState();
    // The saved password of selectedSSID (also stored as selectedPassword), or
    // empty; never logged. Blocks on the Wi-Fi service.
    platform::Secret checkPassword();

    // The machine's Wi-Fi service (NetworkManager until set; tests set a fake).
    std::shared_ptr<platform::wlan::Client> wlan();
    void setWlan(std::shared_ptr<platform::wlan::Client> client);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::wlan::Client> wlan_;
    bool wifiConnected_ = false;
    bool wifiPowerOn_ = false;
    std::string selectedSSID_;
    platform::Secret selectedPassword_;
    platform::wlan::Security selectedSecurity_ = platform::wlan::Security::Unknown;
    int selectedRSSI_ = 0;
};

} // namespace qm
