// IO_USB_: the USB transport.

#include "usb/IOUsbInterface.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "product/TLProductSet.h"
#include "util/MonoClock.h"
#include "util/QMFunc.h"
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {

IOUsbImpl* Usb(IO_HANDLE handle) { return static_cast<IOUsbImpl*>(handle); }

}  // namespace

extern "C" {

IO_HANDLE IO_USB_Create(CLogger* logger)
{
    auto* usbObject = new (std::nothrow) IOUsbImpl(logger);
    if (!usbObject) QMCOM_LOG_Print(logger, QMLOG_ERROR, "IO_USB_Create::new(): Class: IOUsbImpl");
    return usbObject;
}

QMCOMError IO_USB_Delete(IO_HANDLE h)
{
    if (!h) return QM_InvalidHandle;
    delete Usb(h);
    return QM_Success;
}

QMCOMError IO_USB_Init(IO_HANDLE h, uint32_t maxRecvSize) { return h ? Usb(h)->Init(maxRecvSize) : QM_InvalidHandle; }
QMCOMError IO_USB_Deinit(IO_HANDLE h) { return h ? Usb(h)->Deinit() : QM_InvalidHandle; }

QMCOMError IO_USB_GetDeviceList(IO_HANDLE h, uint32_t* pCntDevice, _USB_Device_st** ppDeviceList)
{
    if (pCntDevice) *pCntDevice = 0;
    if (ppDeviceList) *ppDeviceList = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pCntDevice || !ppDeviceList) return QM_NullPointer;
    return Usb(h)->GetDeviceList(*pCntDevice, *ppDeviceList);
}

QMCOMError IO_USB_Open(IO_HANDLE h, const _USB_Device_Name_st* name) { return h ? Usb(h)->Open(name) : QM_InvalidHandle; }
QMCOMError IO_USB_GetManufacturer(IO_HANDLE h, char* b) { return h ? Usb(h)->GetManufacturer(b) : QM_InvalidHandle; }
QMCOMError IO_USB_GetModelName(IO_HANDLE h, char* b) { return h ? Usb(h)->GetModelName(b) : QM_InvalidHandle; }
QMCOMError IO_USB_GetSerialNumber(IO_HANDLE h, char* b) { return h ? Usb(h)->GetSerialNumber(b) : QM_InvalidHandle; }
QMCOMError IO_USB_Close(IO_HANDLE h) { return h ? Usb(h)->Close() : QM_InvalidHandle; }

QMCOMError IO_USB_Sync_Send(IO_HANDLE h, uint32_t timeout, uint32_t size, const char* data)
{
    return h ? Usb(h)->Sync_Send(timeout, size, data) : QM_InvalidHandle;
}

QMCOMError IO_USB_Sync_Recv(IO_HANDLE h, uint32_t timeout, uint32_t* pRecvSize, char** ppRecvData)
{
    if (!h) return QM_InvalidHandle;
    if (!pRecvSize || !ppRecvData) return QM_NullPointer;
    return Usb(h)->Sync_Recv(timeout, *pRecvSize, *ppRecvData);
}

QMCOMError IO_USB_Async_Send(IO_HANDLE h, uint32_t timeout, uint32_t size, const char* data, QM_SendCallback cb,
                             void* userdata, uint32_t* pUID)
{
    if (!h) return QM_InvalidHandle;
    uint32_t local = 0;
    uint32_t& uid = pUID ? *pUID : local;
    return Usb(h)->Async_Send(timeout, size, data, cb, userdata, uid);
}

QMCOMError IO_USB_Async_Recv(IO_HANDLE h, uint32_t timeout, uint32_t size, QM_RecvCallback cb, void* userdata,
                             uint32_t* pUID)
{
    if (!h) return QM_InvalidHandle;
    uint32_t local = 0;
    uint32_t& uid = pUID ? *pUID : local;
    return Usb(h)->Async_Recv(timeout, size, cb, userdata, uid);
}

QMCOMError IO_USB_Sync_GetStatusInfo(IO_HANDLE h, uint32_t inputSize, const char* input, uint32_t timeout,
                                     uint32_t* pStatusSize, char** ppStatusData)
{
    if (ppStatusData) *ppStatusData = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pStatusSize || !ppStatusData) return QM_NullPointer;
    return Usb(h)->Sync_GetStatusInfo(inputSize, input, timeout, *pStatusSize, *ppStatusData);
}

QMCOMError IO_USB_Async_GetStatusInfo(IO_HANDLE h, uint32_t inputSize, const char* input, uint32_t statusSize,
                                      QM_StatusCallback cb, void* userdata)
{
    if (!h) return QM_InvalidHandle;
    return Usb(h)->Async_GetStatusInfo(inputSize, input, statusSize, cb, userdata);
}

QMCOMError IO_USB_Sync_GetStatusInfo_OEM(IO_HANDLE h, uint32_t inputSize, const char* input, uint32_t timeout,
                                         uint32_t* pStatusSize, char** ppStatusData)
{
    if (ppStatusData) *ppStatusData = nullptr;
    if (!h) return QM_InvalidHandle;
    if (!pStatusSize || !ppStatusData) return QM_NullPointer;
    return Usb(h)->Sync_GetStatusInfo_OEM(inputSize, input, timeout, *pStatusSize, *ppStatusData);
}

}  // extern "C"
