// Exported Wi-Fi functions: the IO_WIFI_ handle and the one-shot TL_WIFI_ calls.
#include "wifi/IOWifiImpl.h"
#include "wifi/TLWifiInterface.h"

#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "log/TLLogger.h"

#include <new>

namespace {

IOWifiInterface* Wifi(IO_HANDLE h) { return static_cast<IOWifiInterface*>(h); }

}  // namespace

extern "C" {

IO_HANDLE IO_WIFI_Create(CLogger* logger)
{
    auto* wifi = new (std::nothrow) IOWifiImpl(logger);
    if (!wifi) QMCOM_LOG_Print(logger, QMLOG_ERROR, "IO_WIFI_Create::new(): Class: IOWifiImpl");
    return wifi;
}

QMCOMError IO_WIFI_Delete(IO_HANDLE h)
{
    if (!h) return QM_InvalidHandle;
    delete Wifi(h);
    return QM_Success;
}

QMCOMError IO_WIFI_Init(IO_HANDLE h) { return h ? Wifi(h)->Init() : QM_InvalidHandle; }
QMCOMError IO_WIFI_Deinit(IO_HANDLE h) { return h ? Wifi(h)->Deinit() : QM_InvalidHandle; }

QMCOMError IO_WIFI_GetDeviceList(IO_HANDLE h, uint32_t* pCntDevice, _WNIC_Device_st** ppDeviceList)
{
    if (pCntDevice) *pCntDevice = 0;
    if (ppDeviceList) *ppDeviceList = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pCntDevice || !ppDeviceList) return QM_NullPointer;
    return Wifi(h)->GetDeviceList(*pCntDevice, *ppDeviceList);
}

QMCOMError IO_WIFI_Sync_GetHotspotList(IO_HANDLE h, const char* DeviceName, uint32_t* pCntHotspot,
                                       _WIFI_Hotspot_st** ppHotspotList)
{
    if (pCntHotspot) *pCntHotspot = 0;
    if (ppHotspotList) *ppHotspotList = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pCntHotspot || !ppHotspotList) return QM_NullPointer;
    return Wifi(h)->Sync_GetHotspotList(DeviceName, *pCntHotspot, *ppHotspotList);
}

QMCOMError IO_WIFI_Async_GetHotspotList(IO_HANDLE h, const char* DeviceName, QM_WifiHotspotCallback pCallback,
                                        void* pUserdata)
{
    return h ? Wifi(h)->Async_GetHotspotList(DeviceName, pCallback, pUserdata) : QM_InvalidHandle;
}

QMCOMError TL_WIFI_GetDeviceList(uint32_t* pCntDevice, _WNIC_Device_st** ppDeviceList)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_WIFI_GetDeviceList", &rc);
    trace.call("pCntDevice: %p, ppDeviceList: %p", static_cast<void*>(pCntDevice), static_cast<void*>(ppDeviceList));
    if (!pCntDevice || !ppDeviceList) return rc = QM_NullPointer;
    TLWifiInterface obj(log.get(), false);
    if ((rc = obj.Init()) != QM_Success) return rc;
    uint32_t count = 0;
    _WNIC_Device_st* list = nullptr;
    if ((rc = obj.GetDeviceList(&count, &list)) == QM_Success) {
        *pCntDevice = count;
        *ppDeviceList = list;
    }
    obj.Deinit();
    return rc;
}

QMCOMError TL_WIFI_GetHotspotList(const char* DeviceName, uint32_t* pCntHotspot, _WIFI_Hotspot_st** ppHotspotList)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_WIFI_GetHotspotList", &rc);
    trace.call("DeviceName: %s, pCntHotsopt: %p, ppHotspotList: %p", DeviceName ? DeviceName : "(null)",
               static_cast<void*>(pCntHotspot), static_cast<void*>(ppHotspotList));
    if (!DeviceName || !pCntHotspot || !ppHotspotList) return rc = QM_NullPointer;
    if (!*DeviceName) return rc = QM_EmptyString;
    TLWifiInterface obj(log.get(), false);
    if ((rc = obj.Init()) != QM_Success) return rc;
    uint32_t count = 0;
    _WIFI_Hotspot_st* list = nullptr;
    if ((rc = obj.Sync_GetHotspotList(DeviceName, &count, &list)) == QM_Success) {
        *pCntHotspot = count;
        *ppHotspotList = list;
    }
    obj.Deinit();
    return rc;
}

QMCOMError TL_WIFI_Async_GetHotspotList(const char* DeviceName, QM_WifiHotspotCallback pCallback, void* pUserdata)
{
    TLLoggerRef log;
    QMCOMError rc = QM_Success;
    CFTraceEnum trace(log.get(), "TL_WIFI_Async_GetHotspotList", &rc);
    trace.call("DeviceName: %s, pCallback: %p, pUserdata: %p", DeviceName ? DeviceName : "(null)",
               reinterpret_cast<void*>(pCallback), pUserdata);
    // Arguments first: a bad call never sets up a handle.
    if (!pCallback) return rc = QM_NullCallbackPointer;
    if (!DeviceName) return rc = QM_NullPointer;
    if (!*DeviceName) return rc = QM_EmptyString;
    auto* obj = new (std::nothrow) TLWifiInterface(log.get(), true);
    if (!obj) {
        trace.error("new", "Class: TLWifiInterface");
        return rc = QM_OutOfMemory;
    }
    obj->AddRef();
    rc = obj->Init();
    if (rc == QM_Success) rc = obj->Async_GetHotspotList(DeviceName, pCallback, pUserdata);
    if (rc != QM_Success) obj->Release();
    return rc;
}

}  // extern "C"
