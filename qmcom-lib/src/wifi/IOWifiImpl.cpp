#include "wifi/IOWifiImpl.h"

#include "log/CFTrace.h"
#include "platform/text/utf8.h"
#include "util/QMFunc.h"
#include "wifi/WifiRules.h"

#include <cstring>

namespace {

using platform::wlan::Status;

// A failure of the platform's Wi-Fi layer as a result code: no bus or service
// 68, no such interface 69, anything else `other`.
QMCOMError CodeOf(const platform::wlan::Result& r, QMCOMError other)
{
    switch (r.status) {
    case Status::Ok: return QM_Success;
    case Status::Unavailable: return QM_OpenWifiHandleFailed;
    case Status::NoInterface: return QM_EnumWifiInterfaceFailed;
    case Status::Cancelled: return QM_OperationCanceled;
    case Status::Failed: break;
    }
    return other;
}

// A zeroed QMCOM_Alloc block of n records (possibly empty), or null after an ERROR line.
template <typename T>
T* AllocRecords(CFTrace* trace, size_t n, uint32_t& size)
{
    size = static_cast<uint32_t>(n * sizeof(T));
    auto* block = static_cast<T*>(QMCOM_Alloc(static_cast<int>(size)));
    if (size && !block) trace->error("QMCOM_Alloc", "Size: %u", size);
    return block;
}

// At most `max` bytes of a UTF-8 text, never ending inside a character.
size_t CutUtf8(const std::string& text, size_t max)
{
    if (text.size() <= max) return text.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

std::shared_ptr<platform::wlan::Client> IOWifiImpl::Client()
{
    std::lock_guard<std::mutex> g(m_clientLock);
    return m_client;
}

QMCOMError IOWifiImpl::Init_Impl(CFTrace* trace)
{
    if (!m_ownClient) return QM_Success;
    platform::wlan::Result r;
    auto client = platform::wlan::openNetworkManager({}, r);
    if (!client) {
        trace->error("openNetworkManager", "%s", r.message.c_str());
        return QM_OpenWifiHandleFailed;
    }
    std::lock_guard<std::mutex> g(m_clientLock);
    m_client = std::move(client);
    return QM_Success;
}

QMCOMError IOWifiImpl::Deinit_Impl(CFTrace*)
{
    if (m_ownClient) {
        std::lock_guard<std::mutex> g(m_clientLock);
        m_client.reset();
    }
    return QM_Success;
}

QMCOMError IOWifiImpl::GetDeviceList_Impl(CFTrace* trace, uint32_t& count, _WNIC_Device_st*& list)
{
    // A Deinit on another thread may have let the client go since the
    // handle's state was checked; the copy held here keeps it while in use.
    auto client = Client();
    if (!client) {
        trace->error("GetDeviceList_Impl()", "%s", "the handle was closed");
        return QM_NotInitialized;
    }
    std::vector<std::string> names;
    if (auto r = client->interfaceNames(names); !r) {
        trace->error("interfaceNames", "%s", r.message.c_str());
        return CodeOf(r, QM_EnumWifiInterfaceFailed);
    }
    uint32_t size = 0;
    auto* block = AllocRecords<_WNIC_Device_st>(trace, names.size(), size);
    if (size && !block) return QM_OutOfMemory;
    for (size_t i = 0; i < names.size(); ++i) {
        block[i].Size = sizeof(_WNIC_Device_st);
        memcpy(block[i].Name, names[i].data(), CutUtf8(names[i], sizeof block[i].Name - 1));
    }
    count = static_cast<uint32_t>(names.size());
    list = block;
    return QM_Success;
}

QMCOMError IOWifiImpl::GetHotspotList_Impl(CFTrace* trace, const char* name, uint32_t& count,
                                           _WIFI_Hotspot_st*& list, std::stop_token stop)
{
    if (!name) {
        trace->error("GetHotspotList_Impl()", "pszDeviceName: %s", "(null)");
        return QM_EmptyString;
    }
    const std::string device = name;
    if (device.empty() || !platform::text::isUtf8(device)) {
        trace->error("GetHotspotList_Impl()", "pszDeviceName: %s", name);
        return QM_EmptyString;
    }
    auto client = Client();
    if (!client) {
        trace->error("GetHotspotList_Impl()", "%s", "the handle was closed");
        return QM_NotInitialized;
    }

    // The interface, its power and the network it is joined to.
    platform::wlan::InterfaceState state;
    if (auto r = client->interfaceWithName(device, state); !r) {
        if (r.status == Status::NoInterface)
            trace->error("[[CWWiFiClient sharedWiFiClient] interfaceWithName:]", "Device name: %s", name);
        else
            trace->error("interfaceWithName", "Device name: %s, %s", name, r.message.c_str());
        return CodeOf(r, QM_QueryWifiInterfaceError);
    }
    if (!state.powerOn) {
        trace->error("interface.powerOn", "%s power is off", name);
        return QM_WifiPowerOFF;
    }

    std::vector<platform::wlan::Network> found;
    auto r = client->scanForNetworks(device, found, stop);
    if (r && found.empty()) r = {Status::Failed, "no network found"};
    if (!r) {
        trace->error("scanForNetworksWithSSID:NSError:", "%s", r.message.c_str());
        return CodeOf(r, QM_GetWifiHotspotFailed);
    }

    const std::vector<platform::wlan::Network> kept = wifi::SelectNetworks(std::move(found));
    uint32_t size = 0;
    auto* block = AllocRecords<_WIFI_Hotspot_st>(trace, kept.size(), size);
    if (size && !block) return QM_OutOfMemory;
    for (size_t i = 0; i < kept.size(); ++i) {
        const platform::wlan::Network& n = kept[i];
        _WIFI_Hotspot_st& rec = block[i];
        rec.Size = sizeof(_WIFI_Hotspot_st);
        rec.Frequency = wifi::FrequencyForBand(n.band);
        rec.Quality = wifi::QualityWithRSSI(n.rssi);
        rec.Security = wifi::SecurityForNetwork(platform::wlan::description(n));
        memcpy(rec.SSID, n.ssid->data(), CutUtf8(*n.ssid, 32));
        rec.Joined = state.ssid && *state.ssid == *n.ssid ? 1 : 0;
        trace->debug("SSID: %s , Quality: %d%%", rec.SSID, static_cast<int>(rec.Quality));
    }
    count = static_cast<uint32_t>(kept.size());
    list = block;
    return QM_Success;
}
