#include "installer/Manager/QMWiFi.h"

#include "appkit/QMLocalized.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

namespace {

// Labels of the security modes 0 to 13.
constexpr const char *kAuthModeLabels[] = {"Other", "Open", "WEP", "WPA-Personal", "WPA-Enterprise",
    "WPA/WPA2-Personal", "WPA/WPA2-Enterprise", "WPA2-Personal", "WPA2-Enterprise", "WPA2/WPA3-Personal",
    "WPA2/WPA3-Enterprise", "WPA3-Personal", "WPA3-Enterprise", "OWE"};

} // namespace

std::optional<std::string> QMWiFi::authModeLabel() const
{
    if (authMode >= std::size(kAuthModeLabels))
        return std::nullopt;
    return qm::localized(kAuthModeLabels[authMode]);
}

void QMWiFiListViewModel::fetchWIFIList(std::function<void()> completion)
{
    std::weak_ptr<State> weak = state_;
    qmc::QMC_WLAN::getWiFiList([weak, completion = std::move(completion)](
                                   const std::optional<std::vector<std::shared_ptr<qmc::QMC_WLAN>>> &list,
                                   const std::optional<qmc::QMCError> &error) {
        platform::dispatch::mainQueue().async([weak, list, error, completion] {
            auto state = weak.lock();
            if (!state) {
                qmLog().info("fetchWIFIList: the list was closed before the answer came");
                return;
            }
            if (!list || error) {
                qmLog().error("fetchWIFIList: {}", error ? error->description() : std::string("no list"));
                if (completion)
                    completion();
                return;
            }
            reload(state, *list, completion);
        });
    });
}

void QMWiFiListViewModel::reloadDataSource(
    const std::vector<std::shared_ptr<qmc::QMC_WLAN>> &networks, std::function<void()> completion)
{
    reload(state_, networks, std::move(completion));
}

void QMWiFiListViewModel::reload(const std::shared_ptr<State> &state,
    const std::vector<std::shared_ptr<qmc::QMC_WLAN>> &networks, std::function<void()> completion)
{
    std::vector<QMWiFi> list;
    for (const auto &network : networks) {
        if (!network)
            continue;
        QMWiFi wifi;
        wifi.ssid = network->SSID();
        wifi.authMode = network->security();
        wifi.rssi = static_cast<int64_t>(network->quality());
        list.push_back(std::move(wifi));
    }
    auto &app = QMApp::shared();
    const std::string joined = app.selectedSSID();
    if (!joined.empty()) {
        // Each match, in list order, goes to the front: several end up first in reverse order.
        const platform::Secret password = app.selectedPassword();
        std::vector<QMWiFi> ordered;
        for (const auto &wifi : list) {
            if (wifi.ssid == joined) {
                ordered.insert(ordered.begin(), wifi);
                ordered.front().password = password;
            }
        }
        for (const auto &wifi : list)
            if (wifi.ssid != joined)
                ordered.push_back(wifi);
        list = std::move(ordered);
    }
    {
        std::lock_guard lock(state->mutex);
        state->list = std::move(list);
    }
    if (completion)
        platform::dispatch::mainQueue().async(completion);
}

std::vector<QMWiFi> QMWiFiListViewModel::list_WIFI() const
{
    std::lock_guard lock(state_->mutex);
    return state_->list;
}

void QMWiFiListViewModel::setList_WIFI(std::vector<QMWiFi> list)
{
    std::lock_guard lock(state_->mutex);
    state_->list = std::move(list);
}

QMLocationPermissionChecker::QMLocationPermissionChecker(platform::location::Authorization initial)
{
    // The manager drops its reports once it is destroyed with this checker.
    locationManager_ = std::make_unique<platform::location::Manager>(
        [this](platform::location::Authorization status) { locationManagerDidChangeAuthorization(status); },
        platform::dispatch::mainQueue(), initial);
}

void QMLocationPermissionChecker::checkLocationPermission(Completion completion)
{
    {
        std::lock_guard lock(mutex_);
        completion_ = std::move(completion);
    }
    const auto status = locationManager_->authorizationStatus();
    printPermissionStatus(status, {});
    if (status == platform::location::Authorization::NotDetermined)
        locationManager_->requestWhenInUseAuthorization();
}

void QMLocationPermissionChecker::printPermissionStatus(
    platform::location::Authorization status, const Completion &completion)
{
    using platform::location::Authorization;
    switch (status) {
    case Authorization::NotDetermined:
        qmLog().info("定位权限：未确定（用户尚未做出选择）");
        break;
    case Authorization::Restricted:
        qmLog().info("定位权限：受限制（可能由家长控制等设置限制）");
        break;
    case Authorization::Denied:
        qmLog().info("定位权限：被拒绝（用户明确拒绝或系统设置禁止）");
        break;
    case Authorization::Authorized:
        qmLog().info("定位权限：始终允许");
        break;
    default:
        qmLog().info("定位权限：未知状态");
        break;
    }
    if (completion)
        completion(status);
}

void QMLocationPermissionChecker::locationManagerDidChangeAuthorization(platform::location::Authorization status)
{
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        completion = completion_;
    }
    printPermissionStatus(status, completion);
}

} // namespace installer
