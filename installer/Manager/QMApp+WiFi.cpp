// The machine's Wi-Fi as the installer pages see it: whether it is on and
// joined, the network's name and its saved password.
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"

namespace installer {

namespace {

const char *mark(bool yes) { return yes ? "✅" : "❌"; }

} // namespace

std::shared_ptr<platform::wlan::Client> QMApp::wlan()
{
    std::lock_guard lock(mutex_);
    if (!wlan_) {
        platform::wlan::Result result;
        std::shared_ptr<platform::wlan::Client> client = platform::wlan::openNetworkManager({}, result);
        if (!client)
            qmLog().error("Wi-Fi service not reachable: {}", result.message);
        wlan_ = client;
    }
    return wlan_;
}

void QMApp::setWlan(std::shared_ptr<platform::wlan::Client> client) { setLocked(wlan_, std::move(client)); }

bool QMApp::isMacWiFiConnected() const { return locked(wifiConnected_); }
bool QMApp::powerOnWifi() const { return locked(wifiPowerOn_); }
std::string QMApp::selectedSSID() const { return locked(selectedSSID_); }
void QMApp::setSelectedSSID(std::string ssid) { setLocked(selectedSSID_, std::move(ssid)); }
platform::Secret QMApp::selectedPassword() const { return locked(selectedPassword_); }
void QMApp::setSelectedPassword(platform::Secret password) { setLocked(selectedPassword_, std::move(password)); }

void QMApp::qm_checkPCNetState()
{
    auto client = wlan();
    std::string name;
    if (!client || !client->defaultInterfaceName(name)) {
        qmLog().info("candidataes.count:{}", 0);
        return;
    }
    // Read twice: the second read is the one that stays.
    for (int pass = 0; pass < 2; ++pass) {
        platform::wlan::InterfaceState state;
        if (auto r = client->interfaceWithName(name, state); !r) {
            qmLog().error("interface {}: {}", name, r.message);
            return;
        }
        const std::string ssid = state.ssid.value_or("");
        const bool connected = state.powerOn && !ssid.empty();
        {
            std::lock_guard lock(mutex_);
            wifiPowerOn_ = state.powerOn;
            selectedSSID_ = ssid;
            wifiConnected_ = connected;
        }
        if (pass == 0) {
            qmLog().info("powerON:{}, ssid:{}, isMacWiFiConnected:{}", mark(state.powerOn), ssid, mark(connected));
        } else {
            qmLog().info("powerOnWifi:{}", mark(state.powerOn));
            qmLog().info("selectedSSID:{}", ssid);
            qmLog().info("isMacWiFiConnected:{}", mark(connected));
        }
    }
    qmLog().info("candidataes.count:{}", 1);
}

platform::Secret QMApp::checkPassword()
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
        qmLog().error("鉴权失败，请检查密码");
    else
        qmLog().error("获取密码失败，错误代码: {} {}", static_cast<int>(saved.status), saved.message);
    setSelectedPassword({});
    return {};
}

} // namespace installer
