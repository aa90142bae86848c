// The top layer's Wi-Fi object: one IO handle for its life and, for an
// asynchronous scan, the caller's callback. A one-shot synchronous call keeps it
// on its stack; an asynchronous one lets it go once the callback has returned.
#pragma once

#include "base/CSmartPtr.h"
#include "qmcom.h"

class CLogger;

class TLWifiInterface : public CSmartPtr {
public:
    // Takes a reference on the logger (may be null) and gives it back at the end.
    TLWifiInterface(CLogger* logger, bool autoDelete);
    ~TLWifiInterface() override;

    QMCOMError Init();
    QMCOMError Deinit();
    QMCOMError GetDeviceList(uint32_t* count, _WNIC_Device_st** list);
    QMCOMError Sync_GetHotspotList(const char* name, uint32_t* count, _WIFI_Hotspot_st** list);
    // On 0 the object belongs to the scan: it is released after the callback.
    QMCOMError Async_GetHotspotList(const char* name, QM_WifiHotspotCallback callback, void* userdata);

private:
    static void HotspotCallback(QMCOMError error, uint32_t count, const _WIFI_Hotspot_st* list, void* self);

    CLogger* m_logger;
    IO_HANDLE m_handle = nullptr;
    QM_WifiHotspotCallback m_callback = nullptr;
    void* m_userdata = nullptr;
};
