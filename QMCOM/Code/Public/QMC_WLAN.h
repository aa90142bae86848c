// One Wi-Fi network the machine can see, and the list of them: every network
// of every Wi-Fi interface, as the communication library reports them. The
// applications fill in `password` for the network the user picks; it is a
// secret, so descriptions show it as "***".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QMCOM/Code/Public/QMCError.h"
#include "QMCOM/Code/Public/QMCProperty.h"

namespace qmc {

class QMC_WLAN
{
    QMC_PROPERTY(std::string, SSID, setSSID)
    QMC_PROPERTY(std::string, password, setPassword) // empty from the list
    QMC_PROPERTY(uint64_t, security, setSecurity) // QMCWLANSecurity below
    QMC_PROPERTY(uint64_t, channelBand, setChannelBand) // 1 2.4 GHz, 2 5 GHz, 3 6 GHz, 0 other
    QMC_PROPERTY(uint64_t, quality, setQuality) // 0 to 100
    QMC_PROPERTY(bool, connected, setConnected) // the machine is joined to it
    QMC_PROPERTY(std::string, securityString, setSecurityString)
public:
    QMC_WLAN() = default;
    QMC_WLAN(const QMC_WLAN &) = delete;
    QMC_WLAN &operator=(const QMC_WLAN &) = delete;
    virtual ~QMC_WLAN() = default;

    // Called once, on a background thread: the networks (interface by interface,
    // each interface's strongest first) and no error, or no list and the error
    // of the interface list.
    using ListCallback = std::function<void(
        const std::optional<std::vector<std::shared_ptr<QMC_WLAN>>> &list, const std::optional<QMCError> &error)>;
    // Returns at once; the scan runs on the global queue. An empty callback is
    // allowed: the scan still runs and nothing is reported.
    static void getWiFiList(ListCallback callback);

    // The framework's security value and label of a library security code:
    // 0 "Unknow" for codes it does not know.
    static std::pair<uint64_t, std::string> securityFromCode(uint32_t code);
    // Band of a frequency in kHz.
    static uint64_t channelBandFromFrequency(uint32_t kHz);

    // JSON text of all properties, for log lines; the password shows as "***".
    std::string description() const;
    virtual nlohmann::ordered_json describe() const;

protected:
    mutable std::mutex mutex_;
};

// Security values of QMC_WLAN.
enum QMCWLANSecurity : uint64_t {
    QMCWLANSecurityUnknow = 0,
    QMCWLANSecurityOpen = 1,
    QMCWLANSecurityWEP = 2,
    QMCWLANSecurityWPAPersonal = 3,
    QMCWLANSecurityWPAEnterprise = 4,
    QMCWLANSecurityWPAWPA2Personal = 5,
    QMCWLANSecurityWPAWPA2Enterprise = 6,
    QMCWLANSecurityWPA2Personal = 7,
    QMCWLANSecurityWPA2Enterprise = 8,
    QMCWLANSecurityWPA2WPA3Personal = 9,
    QMCWLANSecurityWPA2WPA3Enterprise = 10,
    QMCWLANSecurityWPA3Personal = 11,
    QMCWLANSecurityWPA3Enterprise = 12,
    QMCWLANSecurityOWE = 13,
};

} // namespace qmc
