// Exported functions whose families are not built yet. Each answers 37
// (NotSupported) after the checks every exported function makes first: out-
// parameters cleared where the family clears them, then a null handle gives 7.
// A family's block is removed from here when its real implementation lands.

#include "qmcom.h"

#include <cstdint>

namespace {

template <typename T>
void clearOut(uint32_t* count, T** list)
{
    if (count) *count = 0;
    if (list) *list = nullptr;
}

QMCOMError notYet(const void* handle) { return handle ? QM_NotSupported : QM_InvalidHandle; }

}  // namespace

extern "C" {

// ---- IO_WIFI_ (Wi-Fi interfaces and hotspots) ----
IO_HANDLE IO_WIFI_Create(CLogger*) { return nullptr; }
QMCOMError IO_WIFI_Delete(IO_HANDLE h) { return notYet(h); }
QMCOMError IO_WIFI_Init(IO_HANDLE h) { return notYet(h); }
QMCOMError IO_WIFI_Deinit(IO_HANDLE h) { return notYet(h); }
QMCOMError IO_WIFI_GetDeviceList(IO_HANDLE h, uint32_t* pCntDevice, _WNIC_Device_st** ppDeviceList)
{
    clearOut(pCntDevice, ppDeviceList);
    return notYet(h);
}
QMCOMError IO_WIFI_Sync_GetHotspotList(IO_HANDLE h, const char*, uint32_t* pCnt, _WIFI_Hotspot_st** ppList)
{
    clearOut(pCnt, ppList);
    return notYet(h);
}
QMCOMError IO_WIFI_Async_GetHotspotList(IO_HANDLE h, const char*, QM_WifiHotspotCallback, void*)
{
    return notYet(h);
}

// ---- TL_WIFI_ (Wi-Fi top layer) ----
QMCOMError TL_WIFI_GetDeviceList(uint32_t*, _WNIC_Device_st**) { return QM_NotSupported; }
QMCOMError TL_WIFI_GetHotspotList(const char*, uint32_t*, _WIFI_Hotspot_st**) { return QM_NotSupported; }
QMCOMError TL_WIFI_Async_GetHotspotList(const char*, QM_WifiHotspotCallback, void*) { return QM_NotSupported; }

}  // extern "C"
