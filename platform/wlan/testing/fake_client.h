// A scripted Wi-Fi client for tests: interfaces with their state and the
// networks a scan finds, saved passwords, and failures on demand. Scans can be
// held until released (or stopped) to test what runs while one is under way.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wlan/wlan.h"

namespace platform::wlan::testing {

class FakeClient : public Client
{
public:
    struct Interface {
        std::string name;
        bool powerOn = true;
        std::optional<std::string> joined; // SSID of the joined network
        std::vector<Network> networks; // what a scan finds
        Result stateResult; // answer of interfaceWithName when not Ok
        Result scanResult; // answer of scanForNetworks when not Ok
    };

    // A network with a text SSID.
    static Network network(const std::string &ssid, int rssi, Security security = Security::WPA2Personal,
        Band band = Band::GHz2_4);

    // The script; change it under lock() or before the code under test runs.
    std::vector<Interface> interfaces;
    Result listResult; // answer of interfaceNames when not Ok
    std::map<std::string, SavedPassword> passwords; // by SSID
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // While held, scans wait until release() or their stop token.
    void holdScans();
    void release();
    // Waits until `count` scans have started; false after the limit.
    bool waitForScans(int count, std::chrono::milliseconds limit);
    int scansStarted();

    Result interfaceNames(std::vector<std::string> &names) override;
    Result defaultInterfaceName(std::string &name) override;
    Result interfaceWithName(const std::string &name, InterfaceState &state) override;
    Result scanForNetworks(const std::string &name, std::vector<Network> &networks, std::stop_token stop) override;
    SavedPassword savedPassword(std::string_view ssid) override;

private:
    const Interface *find(const std::string &name) const;

    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool held_ = false;
    int scans_ = 0;
};

} // namespace platform::wlan::testing
