// The machine's Wi-Fi as the installer pages see it: the kit's QMHostWiFi.
#include "installer/Manager/QMApp.h"

namespace installer {

std::shared_ptr<platform::wlan::Client> QMApp::wlan() { return hostWiFi_.wlan(); }
void QMApp::setWlan(std::shared_ptr<platform::wlan::Client> client) { hostWiFi_.setWlan(std::move(client)); }
bool QMApp::isMacWiFiConnected() const { return hostWiFi_.isMacWiFiConnected(); }
bool QMApp::powerOnWifi() const { return hostWiFi_.powerOnWifi(); }
std::string QMApp::selectedSSID() const { return hostWiFi_.selectedSSID(); }
void QMApp::setSelectedSSID(std::string ssid) { hostWiFi_.setSelectedSSID(std::move(ssid)); }
platform::Secret QMApp::selectedPassword() const { return hostWiFi_.selectedPassword(); }
void QMApp::setSelectedPassword(platform::Secret password) { hostWiFi_.setSelectedPassword(std::move(password)); }
void QMApp::qm_checkPCNetState() { hostWiFi_.qm_checkPCNetState(); }
platform::Secret QMApp::checkPassword() { return hostWiFi_.checkPassword(); }

} // namespace installer
