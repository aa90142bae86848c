// The Wi-Fi tool's application object: its end (farewell banner, log flush,
// then the event loop's end), and the machine's own Wi-Fi: whether it is on,
// the network it is joined to and that network's saved password. The Wi-Fi
// questions may block (D-Bus): they run on the global queue and answer on
// the main queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appkit/QMHostWiFi.h"
#include "lanyard/Manager/QMPrinter.h"
#include "platform/settings/settings.h"
#include "platform/wlan/wlan.h"

namespace lanyard {

struct QMNetState
{
    bool powerOnWifi = false;
    bool isMacWiFiConnected = false;
    std::string selectedSSID; // empty when not joined
    int64_t selectedAuthMode = 0; // 0: an open network
    int64_t selectedRssi = 0; // quality 0..100
};

class QMApp
{
public:
    static QMApp &shared();

    // ---- end of the application ----
    // Set by main: ends the event loop.
    void setTerminate(std::function<void()> terminate);
    // Logs the farewell banner, flushes the logs, then ends the application.
    void qm_exitApp();
    // Logs "System Version: ", "App Version: " and "Local Language: " lines
    // (start-up; asking for the language activates it).
    void qm_systemLog();

    // ---- the application and the machine ----
    static std::string appVersion();
    static std::string appBuildVersion();
    static std::string appFullVersion(); // "version (build)"
    // "System Version" of the machine's profile (platform/system), else the
    // kernel's name and release; read once.
    std::string systemVersion();
    // The language of the texts ("zh-Hans"), activated on first call;
    // nullopt when the string tables refuse it.
    std::optional<std::string> appLanguage();

    // ---- the machine's Wi-Fi ----
    // The client used (NetworkManager unless a test set another).
    void setWlan(std::shared_ptr<platform::wlan::Client> client);
    // Reads the state anew (checkPcNetState) off the UI thread.
    void checkPcNetState(std::function<void(QMNetState)> done);
    // The saved password of the joined network (none for an open network or
    // when nothing is saved), read off the UI thread (fetchWIFIPWD).
    void fetchWIFIPWD(std::function<void(platform::Secret)> done);
    // The networks the machine's Wi-Fi interface sees, in scan order
    // (hidden networks and names that are not UTF-8 left out); none when
    // the scan failed. Scanned off the UI thread.
    void getWiFiList(std::function<void(std::optional<std::vector<QMWiFi>>)> done);
    QMNetState netState() const;
    platform::Secret selectedPassword() const;

private:
    QMApp() = default;
    QMNetState readNetState();

    mutable std::mutex mutex_;
    std::function<void()> terminate_;
    std::optional<std::optional<std::string>> appLanguage_;
    qm::QMHostWiFi host_; // the machine's Wi-Fi state and service
    QMNetState state_;
};

// Signal quality 0..100 of an RSSI in dBm.
int64_t qualityFromRSSI(int rssi);

} // namespace lanyard
