// The system back end of the Wi-Fi layer: NetworkManager's D-Bus interface.
// Wi-Fi devices are the devices of type 2; their access points carry the SSID
// bytes, the strength in percent, the frequency in MHz and the security flags;
// radios are switched for all devices at once (WirelessEnabled and the
// hardware switch); known networks and their secrets are connection settings.
#include "platform/wlan/dbus_bus.h"
#include "platform/wlan/wlan.h"
#include "platform/text/utf8.h"

#include <condition_variable>
#include <mutex>

namespace platform::wlan {

namespace {

using dbus::Dict;
using dbus::Settings;
using dbus::Value;

constexpr const char *kService = "org.freedesktop.NetworkManager";
constexpr const char *kRoot = "/org/freedesktop/NetworkManager";
constexpr const char *kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char *kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char *kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char *kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char *kSettings = "org.freedesktop.NetworkManager.Settings";
constexpr const char *kConnection = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr uint32_t kDeviceTypeWifi = 2;
constexpr std::chrono::milliseconds kScanPoll {100};

uint64_t unsignedOf(const Dict &d, const char *key)
{
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second.u;
}

const std::string *bytesOf(const Dict &d, const char *key)
{
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second.bytes;
}

Network networkFromProperties(const Dict &ap)
{
    Network n;
    if (const std::string *ssid = bytesOf(ap, "Ssid"))
        n.ssidData = ssid->substr(0, 32);
    if (platform::text::isUtf8(n.ssidData))
        n.ssid = n.ssidData;
    if (const std::string *bssid = bytesOf(ap, "HwAddress"))
        n.bssid = *bssid;
    n.rssi = rssiFromStrength(static_cast<uint32_t>(unsignedOf(ap, "Strength")));
    n.frequencyMhz = static_cast<uint32_t>(unsignedOf(ap, "Frequency"));
    n.band = bandFromMhz(n.frequencyMhz);
    n.security = securityFromFlags(static_cast<uint32_t>(unsignedOf(ap, "Flags")),
        static_cast<uint32_t>(unsignedOf(ap, "WpaFlags")), static_cast<uint32_t>(unsignedOf(ap, "RsnFlags")));
    return n;
}

class NetworkManagerClient final : public Client
{
public:
    NetworkManagerClient(std::unique_ptr<dbus::Bus> bus, const NetworkManagerOptions &options)
        : bus_(std::move(bus))
        , options_(options)
    {
    }

    Result interfaceNames(std::vector<std::string> &names) override
    {
        std::vector<std::pair<std::string, std::string>> devices;
        Result r = wifiDevices(devices);
        for (auto &[path, name] : devices)
            names.push_back(name);
        return r;
    }

    Result defaultInterfaceName(std::string &name) override
    {
        std::vector<std::pair<std::string, std::string>> devices;
        if (Result r = wifiDevices(devices); !r)
            return r;
        if (devices.empty())
            return {Status::NoInterface, "no Wi-Fi device"};
        name = devices.front().second;
        for (auto &[path, iface] : devices) {
            Value active;
            if (bus_->get(kService, path.c_str(), kWireless, "ActiveAccessPoint", active) && active.bytes != "/") {
                name = iface;
                break;
            }
        }
        return {};
    }

    Result interfaceWithName(const std::string &name, InterfaceState &state) override
    {
        std::string path;
        if (Result r = devicePath(name, path); !r)
            return r;
        Dict root;
        if (Result r = bus_->getAll(kService, kRoot, kService, root); !r)
            return r;
        state = InterfaceState {};
        state.name = name;
        state.powerOn = unsignedOf(root, "WirelessEnabled") && unsignedOf(root, "WirelessHardwareEnabled");
        Value active;
        if (Result r = bus_->get(kService, path.c_str(), kWireless, "ActiveAccessPoint", active); !r)
            return r;
        if (active.bytes.empty() || active.bytes == "/")
            return {};
        Dict ap;
        if (Result r = bus_->getAll(kService, active.bytes.c_str(), kAccessPoint, ap); !r)
            return r.status == Status::Unavailable ? r : Result {}; // left the network meanwhile
        Network n = networkFromProperties(ap);
        if (n.ssid && !n.ssid->empty())
            state.ssid = n.ssid;
        state.rssi = n.rssi;
        state.band = n.band;
        state.security = n.security;
        return {};
    }

    Result scanForNetworks(const std::string &name, std::vector<Network> &networks, std::stop_token stop) override
    {
        std::string path;
        if (Result r = devicePath(name, path); !r)
            return r;

        // Ask for a fresh scan and wait until the device reports a newer one. A
        // refused request (one ran moments ago, or is running) still leaves the
        // device's current list to read.
        Value before;
        const bool hasLastScan = bus_->get(kService, path.c_str(), kWireless, "LastScan", before).status == Status::Ok;
        Result request = bus_->callWithEmptyOptions(kService, path.c_str(), kWireless, "RequestScan");
        if (request.status == Status::Unavailable || request.status == Status::NoInterface)
            return request;
        if (request && hasLastScan) {
            if (Result r = waitForScan(path, before.i, stop); !r)
                return r;
        }

        std::vector<std::string> aps;
        if (Result r = bus_->callPaths(kService, path.c_str(), kWireless, "GetAllAccessPoints", aps); !r)
            return r;
        for (const std::string &ap : aps) {
            if (stop.stop_requested())
                return {Status::Cancelled, "scan cancelled"};
            Dict props;
            Result r = bus_->getAll(kService, ap.c_str(), kAccessPoint, props);
            if (r.status == Status::Unavailable)
                return r;
            if (!r)
                continue; // gone since the list was made
            networks.push_back(networkFromProperties(props));
        }
        if (networks.empty() && !request)
            return {Status::Failed, request.message};
        return {};
    }

    SavedPassword savedPassword(std::string_view ssid) override
    {
        SavedPassword out;
        std::vector<std::string> connections;
        if (Result r = bus_->callPaths(kService, kSettingsPath, kSettings, "ListConnections", connections); !r) {
            out.status = SavedPassword::Status::Failed;
            out.message = r.message;
            return out;
        }
        for (const std::string &path : connections) {
            Settings settings;
            if (!bus_->callSettings(kService, path.c_str(), kConnection, "GetSettings", nullptr, settings))
                continue;
            const std::string *type = bytesOf(settings["connection"], "type");
            const std::string *name = bytesOf(settings["802-11-wireless"], "ssid");
            if (!type || *type != "802-11-wireless" || !name || *name != ssid)
                continue;
            const Dict &security = settings["802-11-wireless-security"];
            const std::string *keyMgmt = bytesOf(security, "key-mgmt");
            if (!keyMgmt || *keyMgmt == "owe")
                return out; // open: nothing stored
            const bool eap = *keyMgmt == "wpa-eap" || *keyMgmt == "wpa-eap-suite-b-192";
            const char *group = eap ? "802-1x" : "802-11-wireless-security";
            std::string key = eap ? "password" : "psk";
            if (*keyMgmt == "none" || *keyMgmt == "ieee8021x")
                key = "wep-key" + std::to_string(unsignedOf(security, "wep-tx-keyidx") & 3);
            return secret(path, group, key);
        }
        return out;
    }

private:
    // (object path, interface name) of every Wi-Fi device.
    Result wifiDevices(std::vector<std::pair<std::string, std::string>> &out)
    {
        std::vector<std::string> paths;
        if (Result r = bus_->callPaths(kService, kRoot, kService, "GetDevices", paths); !r)
            return r;
        for (const std::string &path : paths) {
            Dict props;
            Result r = bus_->getAll(kService, path.c_str(), kDevice, props);
            if (r.status == Status::Unavailable)
                return r;
            if (!r)
                continue; // removed since the list was made
            const std::string *iface = bytesOf(props, "Interface");
            if (unsignedOf(props, "DeviceType") == kDeviceTypeWifi && iface && !iface->empty())
                out.emplace_back(path, *iface);
        }
        return {};
    }

    Result devicePath(const std::string &name, std::string &path)
    {
        std::vector<std::pair<std::string, std::string>> devices;
        if (Result r = wifiDevices(devices); !r)
            return r;
        for (auto &[p, iface] : devices)
            if (iface == name) {
                path = p;
                return {};
            }
        return {Status::NoInterface, "no Wi-Fi device named " + name};
    }

    Result waitForScan(const std::string &path, int64_t before, std::stop_token stop)
    {
        std::mutex m;
        std::condition_variable_any cv;
        const auto deadline = std::chrono::steady_clock::now() + options_.scanLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait_for(lock, stop, kScanPoll, [] { return false; }); // wakes at once on a stop
            }
            if (stop.stop_requested())
                return {Status::Cancelled, "scan cancelled"};
            Value now;
            if (Result r = bus_->get(kService, path.c_str(), kWireless, "LastScan", now); !r)
                return r;
            if (now.i != before)
                return {};
        }
        return {}; // no report in time: read what the device has
    }

    SavedPassword secret(const std::string &path, const char *group, const std::string &key)
    {
        SavedPassword out;
        Settings secrets;
        Result r = bus_->callSettings(kService, path.c_str(), kConnection, "GetSecrets", group, secrets);
        if (!r) {
            const bool denied = r.message.find("PermissionDenied") != std::string::npos;
            out.status = denied ? SavedPassword::Status::Denied : SavedPassword::Status::Failed;
            out.message = r.message;
            return out;
        }
        if (const std::string *value = bytesOf(secrets[group], key.c_str()); value && !value->empty()) {
            out.status = SavedPassword::Status::Found;
            out.password = platform::Secret(*value);
        }
        dbus::wipe(secrets);
        return out;
    }

    std::unique_ptr<dbus::Bus> bus_;
    NetworkManagerOptions options_;
};

} // namespace

std::unique_ptr<Client> openNetworkManager(const NetworkManagerOptions &options, Result &result)
{
    auto bus = dbus::Bus::open(options.busAddress, options.callLimit, result);
    if (!bus)
        return nullptr;
    return std::make_unique<NetworkManagerClient>(std::move(bus), options);
}

} // namespace platform::wlan
