// The machine's Wi-Fi in the tool's window test and benchmark: "wlan0" joined
// to "HomeNet", three networks in reach, HomeNet's password saved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/wlan/testing/fake_client.h"

namespace lanyard::testing {

// "wlan0" joined to "HomeNet" with the given networks in reach, HomeNet's
// password saved.
inline std::shared_ptr<platform::wlan::testing::FakeClient> machineWiFi(
    std::vector<platform::wlan::Network> networks, const std::string &homePassword)
{
    using platform::wlan::testing::FakeClient;
    auto wlan = std::make_shared<FakeClient>();
    FakeClient::Interface wlan0;
    wlan0.name = "wlan0";
    wlan0.joined = "HomeNet";
    wlan0.networks = std::move(networks);
    wlan->interfaces = {wlan0};
    platform::wlan::SavedPassword saved;
    saved.status = platform::wlan::SavedPassword::Status::Found;
    saved.password = platform::Secret(homePassword);
    wlan->passwords["HomeNet"] = saved;
    return wlan;
}

inline std::shared_ptr<platform::wlan::testing::FakeClient> homeWlan(const std::string &password)
{
    using platform::wlan::testing::FakeClient;
    return machineWiFi({FakeClient::network("Cafe", -60, platform::wlan::Security::None),
                           FakeClient::network("HomeNet", -45, platform::wlan::Security::WPA2Personal),
                           FakeClient::network("Office", -70, platform::wlan::Security::WPA2WPA3Personal)},
        password);
}

} // namespace lanyard::testing
