#include "appkit/QMHostWiFi.h"

#include "appkit/QMExceptionHandler.h"

namespace qm {

namespace {

const char *mark(bool yes) { return yes ? "✅" : "❌"; }

} // namespace

std::shared_ptr<platform::wlan::Client> QMHostWiFi::wlan()
{
    std::lock_guard lock(mutex_);
    if (!wlan_) {
        platform::wlan::Result result;
        std::shared_ptr<platform::wlan::Client> client = platform::wlan::openNetworkManager({}, result);
        if (!client)
            appLog()->error("Wi-Fi service not reachable: {}", result.message);
        wlan_ = client;
    }
    return wlan_;
}

void QMHostWiFi::setWlan(std::shared_ptr<platform::wlan::Client> client)
{
    std::lock_guard lock(mutex_);
    wlan_ = std::move(client);
}

bool QMHostWiFi::isMacWiFiConnected() const
{
    std::lock_guard lock(mutex_);
    return wifiConnected_;
}

bool QMHostWiFi::powerOnWifi() const
{
    std::lock_guard lock(mutex_);
    return wifiPowerOn_;
}

std::string QMHostWiFi::selectedSSID() const
{
    std::lock_guard lock(mutex_);
    return selectedSSID_;
}

void QMHostWiFi::setSelectedSSID(std::string ssid)
{
    std::lock_guard lock(mutex_);
    selectedSSID_ = std::move(ssid);
}

platform::Secret QMHostWiFi::selectedPassword() const
{
    std::lock_guard lock(mutex_);
    return selectedPassword_;
}

void QMHostWiFi::setSelectedPassword(platform::Secret password)
{
    std::lock_guard lock(mutex_);
    selectedPassword_ = std::move(password);
}

platform::wlan::Security QMHostWiFi::selectedSecurity() const
{
    std::lock_guard lock(mutex_);
    return selectedSecurity_;
}

int QMHostWiFi::selectedRSSI() const
{
    std::lock_guard lock(mutex_);
    return selectedRSSI_;
}

void QMHostWiFi::qm_checkPCNetState()
{
    auto client = wlan();
    std::string name;
    if (!client || !client->defaultInterfaceName(name)) {
        appLog()->info("candidataes.count:{}", 0);
        return;
    }
    // Read twice: the second read is the one that stays.
    for (int pass = 0; pass < 2; ++pass) {
        platform::wlan::InterfaceState state;
        if (auto r = client->interfaceWithName(name, state); !r) {
            appLog()->error("interface {}: {}", name, r.message);
            return;
        }
        const std::string ssid = state.ssid.value_or("");
        const bool connected = state.powerOn && !ssid.empty();
        {
            std::lock_guard lock(mutex_);
            wifiPowerOn_ = state.powerOn;
            selectedSSID_ = ssid;
            wifiConnected_ = connected;
            selectedSecurity_ = state.security;
            selectedRSSI_ = state.rssi;
        }
        if (pass == 0) {
            appLog()->info("powerON:{}, ssid:{}, isMacWiFiConnected:{}", mark(state.powerOn), ssid, mark(connected));
        } else {
            appLog()->info("powerOnWifi:{}", mark(state.powerOn));
            appLog()->info("selectedSSID:{}", ssid);
            appLog()->info("isMacWiFiConnected:{}", mark(connected));
        }
    }
    appLog()->info("candidataes.count:{}", 1);
}

platform::Secret QMHostWiFi::checkPassword()
{
    const std::string ssid = selectedSSID();
    auto client = wlan();
    platform::wlan::SavedPassword saved;
    if (client && !ssid.empty())
        saved = client->savedPassword(ssid);
    using Status = platform::wlan::SavedPassword::Status;
    if (saved.status == Status::Found) {
        setSelectedPassword(saved.password);
        return saved.password;
    }
    if (saved.status == Status::Denied)
        appLog()->error("鉴权失败，请检查密码");
    else
        appLog()->error("获取密码失败，错误代码: {} {}", static_cast<int>(saved.status), saved.message);
    setSelectedPassword({});
    return {};
}

} // namespace qm
