#include "platform/wlan/testing/fake_client.h"

#include "platform/text/utf8.h"

namespace platform::wlan::testing {

Network FakeClient::network(const std::string &ssid, int rssi, Security security, Band band)
{
    Network n;
    n.ssidData = ssid;
    if (platform::text::isUtf8(ssid))
        n.ssid = ssid;
    n.rssi = rssi;
    n.band = band;
    n.frequencyMhz = band == Band::GHz2_4 ? 2437 : band == Band::GHz5 ? 5180 : band == Band::GHz6 ? 6115 : 0;
    n.security = security;
    return n;
}

void FakeClient::holdScans()
{
    std::lock_guard<std::mutex> g(mutex_);
    held_ = true;
}

void FakeClient::release()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        held_ = false;
    }
    cv_.notify_all();
}

bool FakeClient::waitForScans(int count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, limit, [&] { return scans_ >= count; });
}

int FakeClient::scansStarted()
{
    std::lock_guard<std::mutex> g(mutex_);
    return scans_;
}

const FakeClient::Interface *FakeClient::find(const std::string &name) const
{
    for (const Interface &i : interfaces)
        if (i.name == name)
            return &i;
    return nullptr;
}

Result FakeClient::interfaceNames(std::vector<std::string> &names)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!listResult)
        return listResult;
    for (const Interface &i : interfaces)
        names.push_back(i.name);
    return {};
}

Result FakeClient::defaultInterfaceName(std::string &name)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!listResult)
        return listResult;
    if (interfaces.empty())
        return {Status::NoInterface, "no Wi-Fi device"};
    name = interfaces.front().name;
    for (const Interface &i : interfaces)
        if (i.joined) {
            name = i.name;
            break;
        }
    return {};
}

Result FakeClient::interfaceWithName(const std::string &name, InterfaceState &state)
{
    std::lock_guard<std::mutex> g(mutex_);
    const Interface *i = find(name);
    if (!i)
        return {Status::NoInterface, "no Wi-Fi device named " + name};
    if (!i->stateResult)
        return i->stateResult;
    state = InterfaceState {};
    state.name = i->name;
    state.powerOn = i->powerOn;
    state.ssid = i->joined;
    for (const Network &n : i->networks)
        if (i->joined && n.ssid == i->joined) {
            state.rssi = n.rssi;
            state.band = n.band;
            state.security = n.security;
            break;
        }
    return {};
}

Result FakeClient::scanForNetworks(const std::string &name, std::vector<Network> &networks, std::stop_token stop)
{
    std::unique_lock<std::mutex> g(mutex_);
    ++scans_;
    cv_.notify_all();
    cv_.wait(g, stop, [&] { return !held_; });
    if (stop.stop_requested())
        return {Status::Cancelled, "scan cancelled"};
    const Interface *i = find(name);
    if (!i)
        return {Status::NoInterface, "no Wi-Fi device named " + name};
    if (!i->scanResult)
        return i->scanResult;
    networks = i->networks;
    return {};
}

SavedPassword FakeClient::savedPassword(std::string_view ssid)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = passwords.find(std::string(ssid));
    return it == passwords.end() ? SavedPassword {} : it->second;
}

} // namespace platform::wlan::testing
