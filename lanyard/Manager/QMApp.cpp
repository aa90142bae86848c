#include "lanyard/Manager/QMApp.h"

#include <sstream>

#include "appkit/Bundle.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace lanyard {

namespace {

// The tool's version and build number.
constexpr const char *kVersion = "1.0.0";
constexpr const char *kBuild = "1";

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Security kinds of the system's numbering (0 Other .. 13 OWE).
int64_t authMode(platform::wlan::Security s)
{
    using S = platform::wlan::Security;
    switch (s) {
    case S::None:
        return 1;
    case S::WEP:
    case S::DynamicWEP:
        return 2;
    case S::WPAPersonal:
        return 3;
    case S::WPAEnterprise:
        return 4;
    case S::WPAPersonalMixed:
        return 5;
    case S::WPAEnterpriseMixed:
        return 6;
    case S::WPA2Personal:
        return 7;
    case S::WPA2Enterprise:
        return 8;
    case S::WPA2WPA3Personal:
        return 9;
    case S::WPA2WPA3Enterprise:
        return 10;
    case S::WPA3Personal:
        return 11;
    case S::WPA3Enterprise:
        return 12;
    case S::OWE:
        return 13;
    case S::Unknown:
        return 0;
    }
    return 0;
}

} // namespace

int64_t qualityFromRSSI(int rssi)
{
    if (rssi >= -50)
        return 100;
    if (rssi <= -100)
        return 0;
    return 2 * (rssi + 100);
}

QMApp &QMApp::shared()
{
    static QMApp app;
    return app;
}

void QMApp::setTerminate(std::function<void()> terminate)
{
    std::lock_guard lock(mutex_);
    terminate_ = std::move(terminate);
}

std::string QMApp::appVersion() { return kVersion; }
std::string QMApp::appBuildVersion() { return kBuild; }
std::string QMApp::appFullVersion() { return appVersion() + " (" + appBuildVersion() + ")"; }

std::string QMApp::systemVersion()
{
    // Read once: the first "System Version: value" line of the profile (a
    // line with a second ":" says nothing), else the kernel's.
    static const std::string version = [] {
        std::istringstream profile(systemServices()->systemProfile());
        for (std::string line; std::getline(profile, line);) {
            const auto colon = line.find(':');
            if (colon != std::string::npos && line.find(':', colon + 1) == std::string::npos
                && trimmed(line.substr(0, colon)) == "System Version" && !trimmed(line.substr(colon + 1)).empty())
                return trimmed(line.substr(colon + 1));
        }
        return platform::system::kernelNameAndRelease();
    }();
    return version;
}

std::optional<std::string> QMApp::appLanguage()
{
    std::lock_guard lock(mutex_);
    if (!appLanguage_) {
        const std::string code = "zh-Hans";
        appLanguage_ = qm::Bundle::main().showLanguage(code) ? std::optional<std::string>(code) : std::nullopt;
    }
    return *appLanguage_;
}

void QMApp::qm_systemLog()
{
    qmLog().info("System Version: {}", systemVersion());
    qmLog().info("App Version: {}", appFullVersion());
    qmLog().info("Local Language: {}", appLanguage().value_or("(null)"));
}

void QMApp::qm_exitApp()
{
    qmLog().info("╔══════════════════════════════════════╗");
    qmLog().info("║        Lanyard 👋 see you again        ║");
    qmLog().info("╚══════════════════════════════════════╝");
    platform::log::facility()->flush();
    std::function<void()> terminate;
    {
        std::lock_guard lock(mutex_);
        terminate = terminate_;
    }
    if (terminate)
        terminate();
}

void QMApp::setWlan(std::shared_ptr<platform::wlan::Client> client) { host_.setWlan(std::move(client)); }

QMNetState QMApp::readNetState()
{
    host_.qm_checkPCNetState();
    QMNetState s;
    s.powerOnWifi = host_.powerOnWifi();
    s.selectedSSID = host_.selectedSSID();
    s.isMacWiFiConnected = host_.isMacWiFiConnected();
    s.selectedAuthMode = s.selectedSSID.empty() ? 0 : authMode(host_.selectedSecurity());
    // An open network needs no password.
    if (s.selectedAuthMode == 1)
        s.selectedAuthMode = 0;
    s.selectedRssi = qualityFromRSSI(host_.selectedRSSI());
    std::lock_guard lock(mutex_);
    state_ = s;
    return s;
}

void QMApp::checkPcNetState(std::function<void(QMNetState)> done)
{
    platform::dispatch::globalQueue().async([this, done = std::move(done)] {
        QMNetState s = readNetState();
        if (done)
            platform::dispatch::mainQueue().async([done, s] { done(s); });
    });
}

void QMApp::fetchWIFIPWD(std::function<void(platform::Secret)> done)
{
    const QMNetState s = netState();
    platform::dispatch::globalQueue().async([this, s, done = std::move(done)] {
        platform::Secret password;
        if (s.selectedAuthMode != 0 && !s.selectedSSID.empty())
            password = host_.checkPassword();
        else
            host_.setSelectedPassword({});
        if (done)
            platform::dispatch::mainQueue().async([done, password] { done(password); });
    });
}

void QMApp::getWiFiList(std::function<void(std::optional<std::vector<QMWiFi>>)> done)
{
    platform::dispatch::globalQueue().async([this, done = std::move(done)] {
        std::optional<std::vector<QMWiFi>> list;
        auto client = host_.wlan();
        std::string name;
        std::vector<platform::wlan::Network> networks;
        platform::wlan::Result result;
        if (!client)
            qmLog().error("fetchWIFIList errror:no Wi-Fi service");
        else if (!(result = client->defaultInterfaceName(name))
            || !(result = client->scanForNetworks(name, networks, {})))
            qmLog().error("fetchWIFIList errror:{}", result.message);
        else {
            list.emplace();
            for (const auto &n : networks) {
                if (!n.ssid || n.ssid->empty())
                    continue;
                QMWiFi w;
                w.SSID = *n.ssid;
                w.security = static_cast<uint64_t>(authMode(n.security));
                w.quality = static_cast<uint64_t>(qualityFromRSSI(n.rssi));
                list->push_back(std::move(w));
            }
        }
        platform::dispatch::mainQueue().async([done, list] { done(list); });
    });
}

QMNetState QMApp::netState() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

platform::Secret QMApp::selectedPassword() const { return host_.selectedPassword(); }

} // namespace lanyard
