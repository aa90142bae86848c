#include "wifi/TLWifiInterface.h"

#include "io/Reactor.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"

TLWifiInterface::TLWifiInterface(CLogger* logger, bool autoDelete) : CSmartPtr(autoDelete), m_logger(logger)
{
    if (m_logger) m_logger->AddRef();
}

TLWifiInterface::~TLWifiInterface()
{
    Deinit();
    if (m_logger) m_logger->Release();
}

QMCOMError TLWifiInterface::Init()
{
    m_handle = IO_WIFI_Create(m_logger);
    if (!m_handle) return QM_OutOfMemory;
    QMCOMError rc = IO_WIFI_Init(m_handle);
    if (rc != QM_Success) {
        IO_WIFI_Deinit(m_handle);
        IO_WIFI_Delete(m_handle);
        m_handle = nullptr;
    }
    return rc;
}

QMCOMError TLWifiInterface::Deinit()
{
    if (m_handle) {
        IO_WIFI_Deinit(m_handle);
        IO_WIFI_Delete(m_handle);
        m_handle = nullptr;
    }
    return QM_Success;
}

QMCOMError TLWifiInterface::GetDeviceList(uint32_t* count, _WNIC_Device_st** list)
{
    return IO_WIFI_GetDeviceList(m_handle, count, list);
}

QMCOMError TLWifiInterface::Sync_GetHotspotList(const char* name, uint32_t* count, _WIFI_Hotspot_st** list)
{
    return IO_WIFI_Sync_GetHotspotList(m_handle, name, count, list);
}

QMCOMError TLWifiInterface::Async_GetHotspotList(const char* name, QM_WifiHotspotCallback callback, void* userdata)
{
    if (!callback) return QM_NullCallbackPointer;
    m_callback = callback;
    m_userdata = userdata;
    return IO_WIFI_Async_GetHotspotList(m_handle, name, &HotspotCallback, this);
}

// Runs on the handle's scan thread. The last reference is dropped on the
// reactor's callback thread: destroying the object waits for that scan thread.
void TLWifiInterface::HotspotCallback(QMCOMError error, uint32_t count, const _WIFI_Hotspot_st* list, void* self)
{
    auto* obj = static_cast<TLWifiInterface*>(self);
    {
        CFTraceVoid trace(obj, obj->m_logger, "TLWifiInterface", "Async_GetHotspotList");
        trace.call("Error: %s, Count: %u", QMCOM_GetErrorStr(error), count);
        obj->m_callback(error, count, list, obj->m_userdata);
    }
    Reactor::Instance().Callback([obj] { obj->Release(); });
}
