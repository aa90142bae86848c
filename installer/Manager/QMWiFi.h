// The Wi-Fi networks the machine sees, as the installer's pages handle them:
// one network (QMWiFi), the list with the machine's own network first
// (QMWiFiListViewModel), and the location authorisation that some systems
// ask for before they show network names (QMLocationPermissionChecker).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QMCOM/Code/Public/QMC_WLAN.h"
#include "platform/location/location.h"
#include "platform/settings/settings.h"

namespace installer {

struct QMWiFi
{
    std::string ssid;
    platform::Secret password; // to send to the printer
    int64_t rssi = 0; // signal quality 0-100 as the framework reports it
    uint64_t authMode = 0; // security mode, the framework's numbering
    double frequence = 0; // not filled by the list

    // The localised label of authMode; nullopt for a mode of 14 or more.
    std::optional<std::string> authModeLabel() const;
};

class QMWiFiListViewModel
{
public:
    // Asks the framework for the networks; on the main queue the list is
    // rebuilt (or, on an error, left as it was) and the completion called.
    // When the model is gone by then, the answer and the completion are dropped.
    void fetchWIFIList(std::function<void()> completion);
    // Builds list_WIFI from the framework's networks: the machine's network
    // (QMApp::selectedSSID) with its saved password moved to the front, the
    // others in the framework's order; the completion runs on the main queue.
    void reloadDataSource(
        const std::vector<std::shared_ptr<qmc::QMC_WLAN>> &networks, std::function<void()> completion);

    std::vector<QMWiFi> list_WIFI() const;
    void setList_WIFI(std::vector<QMWiFi> list);

private:
    // The list lives apart from the model: an answer that comes after the
    // page dropped its model finds it gone and is dropped.
    struct State
    {
        std::mutex mutex;
        std::vector<QMWiFi> list;
    };
    static void reload(const std::shared_ptr<State> &state, const std::vector<std::shared_ptr<qmc::QMC_WLAN>> &networks,
        std::function<void()> completion);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class QMLocationPermissionChecker
{
public:
    using Completion = std::function<void(platform::location::Authorization)>;
    // The manager starts in `initial` (tests); the system grants it.
    explicit QMLocationPermissionChecker(
        platform::location::Authorization initial = platform::location::Authorization::Authorized);

    // Stores the completion, logs the current value and asks for when-in-use
    // authorisation when it is not determined yet. The completion gets the
    // value each time the manager reports it (on the main queue).
    void checkLocationPermission(Completion completion);
    // Logs the value's line and passes it to the completion, when given.
    static void printPermissionStatus(platform::location::Authorization status, const Completion &completion);
    // The manager's report.
    void locationManagerDidChangeAuthorization(platform::location::Authorization status);

private:
    std::mutex mutex_;
    Completion completion_;
    std::unique_ptr<platform::location::Manager> locationManager_;
};

} // namespace installer
