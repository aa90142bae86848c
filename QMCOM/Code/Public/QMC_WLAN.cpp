#include "QMCOM/Code/Public/QMC_WLAN.h"

#include <cstring>

#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCNetInfo.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/dispatch/dispatch.h"
#include "qmcom.h"

namespace qmc {

namespace {

// A text field of a library record: up to its first zero, never past its width;
// text that is not UTF-8 gives the empty string.
template <size_t N> std::string textOf(const char (&field)[N])
{
    const std::string bytes(field, strnlen(field, N));
    return qmc_stringFromCString(bytes.c_str()).value_or(std::string());
}

// The networks of one interface; nothing when the library cannot list them.
void appendNetworks(QMCLibrary &library, const std::string &name, std::vector<std::shared_ptr<QMC_WLAN>> &list)
{
    QMCLogInfo("【QMC_WLAN】获取本地 Wi-Fi 网卡:{} 可以搜索到的 Wi-Fi 热点。", name);
    std::vector<_WIFI_Hotspot_st> hotspots;
    if (library.wifiGetHotspotList(name.c_str(), hotspots) != 0) {
        QMCLogInfo("【QMC_WLAN】获取本地 Wi-Fi 网卡:{} 可以搜索到的 Wi-Fi 热点失败了！请参考C中间件日志。", name);
        return;
    }
    for (const _WIFI_Hotspot_st &h : hotspots) {
        auto wlan = std::make_shared<QMC_WLAN>();
        wlan->setSSID(textOf(h.SSID));
        wlan->setPassword(textOf(h.Password));
        wlan->setQuality(h.Quality);
        wlan->setConnected(h.Joined == 1);
        auto [security, label] = QMC_WLAN::securityFromCode(h.Security);
        wlan->setSecurity(security);
        wlan->setSecurityString(label);
        wlan->setChannelBand(QMC_WLAN::channelBandFromFrequency(h.Frequency));
        QMCLogDebug("【QMC_WLAN】SSID:{:>32} 🔐:{:>20} 📶:{}%", wlan->SSID(), wlan->securityString(), wlan->quality());
        list.push_back(std::move(wlan));
    }
}

} // namespace

std::pair<uint64_t, std::string> QMC_WLAN::securityFromCode(uint32_t code)
{
    switch (code) {
    case 1: return {QMCWLANSecurityOpen, "Open"};
    case 2: return {QMCWLANSecurityWEP, "WEP Shared"};
    case 3: return {QMCWLANSecurityWPAEnterprise, "WPA Enterprise"};
    case 4:
    case 5: return {QMCWLANSecurityWPAPersonal, "WPA Personal"};
    case 6: return {QMCWLANSecurityWPAWPA2Enterprise, "WPA/WPA2 Enterprise"};
    case 7: return {QMCWLANSecurityWPAWPA2Personal, "WPA/WPA2 Personal"};
    case 8: return {QMCWLANSecurityWPA2Enterprise, "WPA2 Enterprise"};
    case 9: return {QMCWLANSecurityWPA2Personal, "WPA2 Personal"};
    case 10: return {QMCWLANSecurityWPA2WPA3Enterprise, "WPA2/WPA3 Enterprise"};
    case 11: return {QMCWLANSecurityWPA2WPA3Personal, "WPA2/WPA3 Personal"};
    case 12: return {QMCWLANSecurityWPA3Enterprise, "WPA3 Enterprise"};
    case 13: return {QMCWLANSecurityWPA3Personal, "WPA3 Personal"};
    case 14: return {QMCWLANSecurityOWE, "OWE"};
    default: return {QMCWLANSecurityUnknow, "Unknow"};
    }
}

uint64_t QMC_WLAN::channelBandFromFrequency(uint32_t kHz)
{
    // Unsigned differences: a frequency below the band's start wraps and fails the test.
    if (kHz - 2400000u < 83501u)
        return 1;
    if (kHz - 5150000u < 700001u)
        return 2;
    if (kHz - 5925000u < 1200001u)
        return 3;
    return 0;
}

nlohmann::ordered_json QMC_WLAN::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"SSID", SSID_}, {"password", password_.empty() ? "" : "***"}, {"security", security_},
        {"securityString", securityString_}, {"channelBand", channelBand_}, {"quality", quality_},
        {"connected", connected_}};
}

std::string QMC_WLAN::description() const { return describeText(describe()); }

void QMC_WLAN::getWiFiList(ListCallback callback)
{
    QMCLogInfo("【QMC_WLAN】获取电脑可以搜索到的 Wi-Fi 热点列表。");
    platform::dispatch::globalQueue().async([callback = std::move(callback)] {
        QMCLogInfo("【QMC_WLAN】获取本地 Wi-Fi 网卡列表。");
        auto library = QMCCommon::shared().library();
        std::vector<_WNIC_Device_st> devices;
        const uint32_t rc = library->wifiGetDeviceList(devices);
        if (rc != 0) {
            QMCLogError("【QMC_WLAN】获取本地 Wi-Fi 网卡列表失败！请参考C中间件日志。");
            if (callback)
                callback(std::nullopt, QMCCommon::errorFromQMCOMError(rc));
            return;
        }
        std::vector<std::shared_ptr<QMC_WLAN>> list;
        for (const _WNIC_Device_st &device : devices)
            appendNetworks(*library, textOf(device.Name), list);
        if (callback)
            callback(std::move(list), std::nullopt);
    });
}

} // namespace qmc
