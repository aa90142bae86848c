// The Wi-Fi IO handle over the platform's Wi-Fi layer (NetworkManager, or a
// client a test hands in).
#pragma once

#include "wifi/IOWifiInterface.h"

#include "platform/wlan/wlan.h"

#include <memory>
#include <mutex>

class IOWifiImpl : public IOWifiInterface {
public:
    // Without a client, Init connects to NetworkManager on the system bus and
    // Deinit lets it go.
    explicit IOWifiImpl(CLogger* logger, std::shared_ptr<platform::wlan::Client> client = nullptr)
        : IOWifiInterface(logger), m_client(std::move(client)), m_ownClient(!m_client)
    {
    }
    ~IOWifiImpl() override { StopIfRunning(); }

protected:
    QMCOMError Init_Impl(CFTrace* trace) override;
    QMCOMError Deinit_Impl(CFTrace* trace) override;
    QMCOMError GetDeviceList_Impl(CFTrace* trace, uint32_t& count, _WNIC_Device_st*& list) override;
    QMCOMError GetHotspotList_Impl(CFTrace* trace, const char* name, uint32_t& count, _WIFI_Hotspot_st*& list,
                                   std::stop_token stop) override;

private:
    std::shared_ptr<platform::wlan::Client> Client();

    std::mutex m_clientLock;
    std::shared_ptr<platform::wlan::Client> m_client;
    const bool m_ownClient;
};
