// TL_USB_: the USB top layer.

#include "usb/TLUsbInterface.h"
#include "acl/AclReply.h"
#include "acl/QMSecretKeys.h"
#include "acl/TLACLInterface.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "log/TLLogger.h"
#include "module/CModuleLib.h"
#include "product/TLProductSet.h"
#include "usb/IOUsbInterface.h"
#include "util/QMFunc.h"
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

const char* Name(StatusType s)
{
    const char* n = QMFunc::GetStatusTypeName(s);
    return n ? n : "UNKNOWN";
}

const char* FormatName(StatusParseFormat f)
{
    const char* n = QMFunc::GetStatusParseFormatName(f);
    return n ? n : "UNKNOWN";
}

const char* Bool(int32_t v) { return v ? "true" : "false"; }


TLUsbInterface* Top(TL_HANDLE h) { return static_cast<TLUsbInterface*>(h); }

QMCOMError CopyText(const char* stored, size_t max, char* buffer)
{
    if (!buffer) return QM_NullPointer;
    size_t n = strnlen(stored, max);
    std::memcpy(buffer, stored, n);
    buffer[n] = '\0';
    return QM_Success;
}

QMCOMError UsbAclExchange(CFTrace& trace, const _USB_Device_Name_st* name, PRINTER_ACL_CMD_TYPE kind,
                          uint32_t timeout, _QM_Packet_st* aclData, _QM_Packet_st* aclInfo)
{
    if (!name || !aclInfo) return QM_NullPointer;
    CLogger* logger = trace.logger();
    // The connection dumps no bytes: the enciphered payload and the reply stay out of the log.
    TLUsbInterface usbTop(logger);
    QMCOMError e = usbTop.Open(name);
    if (e != QM_Success) return e;
    TLACLInterface acl(kind, logger);
    e = acl.LoadModule(usbTop.GetModelName());
    if (e != QM_Success) return e;
    _QM_Packet_st request{0, nullptr};
    e = acl.GenPacket(aclData, &request);
    if (e != QM_Success) return e;

    // Whatever the printer still had to say belongs to an earlier exchange.
    _QM_Packet_st drain{0, nullptr};
    if (usbTop.Sync_Recv(timeout, &drain) == QM_Success) QMCOM_Free(drain.pData);

    e = usbTop.Sync_Send(timeout, &request);
    QMSecretKeys::Wipe(request.pData, request.iSize);
    QMCOM_Free(request.pData);
    if (e != QM_Success) return e;

    return ReceiveAclReply(trace, usbTop, acl, kind, timeout, kTopLayerRecvStore, aclInfo);
}

}  // namespace

extern "C" {

QMCOMError TL_USB_GetDeviceList(uint32_t* pCntDevice, _USB_Device_st** ppDeviceList)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_GetDeviceList", &ret);
    trace.call("pCntDevice: %p, ppDeviceList: %p", static_cast<void*>(pCntDevice), static_cast<void*>(ppDeviceList));
    if (!pCntDevice || !ppDeviceList) return ret = QM_NullPointer;
    IO_HANDLE h = IO_USB_Create(logger.get());
    if (!h) return ret = QM_OutOfMemory;
    ret = IO_USB_Init(h, kTopLayerRecvStore);
    if (ret == QM_Success) {
        uint32_t count = 0;
        _USB_Device_st* list = nullptr;
        ret = IO_USB_GetDeviceList(h, &count, &list);
        if (ret == QM_Success) {
            *pCntDevice = count;
            *ppDeviceList = list;
        } else {
            QMCOM_Free(list);
        }
        IO_USB_Deinit(h);
    }
    IO_USB_Delete(h);
    return ret;
}

TL_HANDLE TL_USB_Open(const _USB_Device_Name_st* pDeviceName, QMCOMError* pError)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Open", &ret);
    trace.call("pDeviceName: %p, pError: %p", static_cast<const void*>(pDeviceName), static_cast<void*>(pError));
    auto* top = new (std::nothrow) TLUsbInterface(logger.get());
    if (!top) {
        trace.error("new", "Class: TLUsbInterface");
        ret = QM_OutOfMemory;
    } else {
        ret = top->Open(pDeviceName);
        if (ret != QM_Success) {
            delete top;
            top = nullptr;
        } else {
            QMCOMError m = top->LoadModule();
            if (m != QM_Success) {
                const char* name = QMFunc::GetErrorStr(m);
                trace.warning("LoadModule", "%s", name ? name : "");
            }
        }
    }
    if (pError) *pError = ret;
    return top;
}

QMCOMError TL_USB_Close(TL_HANDLE h)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Close", &ret);
    trace.call("handle: %p", h);
    if (!h) return ret = QM_InvalidHandle;
    // Threads stop before the module goes, so no callback runs without it.
    Top(h)->Close();
    Top(h)->UnloadModule();
    delete Top(h);
    return ret;
}

QMCOMError TL_USB_GetManufacturer(TL_HANDLE h, char* buffer)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_GetManufacturer", &ret);
    trace.call("handle: %p, pManufacturer: %p", h, static_cast<void*>(buffer));
    if (!h) return ret = QM_InvalidHandle;
    return ret = CopyText(Top(h)->GetManufacturer(), 126, buffer);
}

QMCOMError TL_USB_GetModelName(TL_HANDLE h, char* buffer)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_GetModelName", &ret);
    trace.call("handle: %p, pModelName: %p", h, static_cast<void*>(buffer));
    if (!h) return ret = QM_InvalidHandle;
    return ret = CopyText(Top(h)->GetModelName(), 128, buffer);
}

QMCOMError TL_USB_GetSerialNumber(TL_HANDLE h, char* buffer)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_GetSerialNumber", &ret);
    trace.call("handle: %p, pSerialNumber: %p", h, static_cast<void*>(buffer));
    if (!h) return ret = QM_InvalidHandle;
    return ret = CopyText(Top(h)->GetSerialNumber(), 24, buffer);
}

QMCOMError TL_USB_Sync_Send(TL_HANDLE h, uint32_t timeout, _QM_Packet_st* pkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Sync_Send", &ret);
    trace.call("handle: %p, Timeout: %u, pSendPkt: %p", h, timeout, static_cast<void*>(pkt));
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Sync_Send(timeout, pkt);
}

QMCOMError TL_USB_Sync_Recv(TL_HANDLE h, uint32_t timeout, _QM_Packet_st* pkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Sync_Recv", &ret);
    trace.call("handle: %p, Timeout: %u, pRecvPkt: %p", h, timeout, static_cast<void*>(pkt));
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Sync_Recv(timeout, pkt);
}

QMCOMError TL_USB_Async_Send(TL_HANDLE h, uint32_t timeout, _QM_Packet_st* pkt, QM_SendCallback cb, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Async_Send", &ret);
    trace.call("handle: %p, Timeout: %u, pSendPkt: %p, pCallback: %p, pUserdata: %p", h, timeout,
               static_cast<void*>(pkt), reinterpret_cast<void*>(cb), userdata);
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Async_Send(timeout, pkt, cb, userdata);
}

QMCOMError TL_USB_Async_Recv(TL_HANDLE h, uint32_t timeout, uint32_t size, QM_RecvCallback cb, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Async_Recv", &ret);
    trace.call("handle: %p, Timeout: %u, RecvSize: %u, pCallback: %p, pUserdata: %p", h, timeout, size,
               reinterpret_cast<void*>(cb), userdata);
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Async_Recv(timeout, size, cb, userdata);
}

QMCOMError TL_USB_Transfer(const _USB_Device_Name_st* pDeviceName, uint32_t timeout, _QM_Packet_st* sendPkt,
                           _QM_Packet_st* recvPkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Transfer", &ret);
    trace.call("pDeviceName: %p, Timeout: %u, pSendPkt: %p, pRecvPkt: %p", static_cast<const void*>(pDeviceName),
               timeout, static_cast<void*>(sendPkt), static_cast<void*>(recvPkt));
    TLUsbInterface usbTop(logger.get());
    ret = usbTop.Open(pDeviceName);
    if (ret != QM_Success) return ret;
    if (sendPkt && sendPkt->iSize && sendPkt->pData) ret = usbTop.Sync_Send(timeout, sendPkt);
    if (ret == QM_Success && recvPkt) ret = usbTop.Sync_Recv(timeout, recvPkt);
    usbTop.Close();
    return ret;
}

QMCOMError TL_USB_GetStatusInfo(const _USB_Device_Name_st* pDeviceName, StatusType status, int32_t checkSize,
                                StatusParseFormat format, uint32_t timeout, _QM_Packet_st* pInfoPkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_GetStatusInfo", &ret);
    trace.call("pDeviceName: %p, StatusType: %s, CheckSize: %s, ParseFormat: %s, Timeout: %u, pInfoPkt: %p",
               static_cast<const void*>(pDeviceName), Name(status), Bool(checkSize), FormatName(format), timeout,
               static_cast<void*>(pInfoPkt));
    TLUsbInterface usbTop(logger.get());
    ret = usbTop.Open(pDeviceName);
    if (ret != QM_Success) return ret;
    ret = usbTop.LoadModule();
    if (ret == QM_Success) ret = usbTop.Sync_GetStatusInfo(&trace, status, checkSize != 0, timeout, format, pInfoPkt);
    usbTop.Close();
    usbTop.UnloadModule();
    return ret;
}

QMCOMError TL_USB_Sync_GetStatusInfo(TL_HANDLE h, StatusType status, int32_t checkSize, StatusParseFormat format,
                                     uint32_t timeout, _QM_Packet_st* pInfoPkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Sync_GetStatusInfo", &ret);
    trace.call("handle: %p, StatusType: %s, CheckSize: %s, ParserFormat: %s, Timeout: %u, pInfoPkt: %p", h,
               Name(status), Bool(checkSize), FormatName(format), timeout, static_cast<void*>(pInfoPkt));
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Sync_GetStatusInfo(&trace, status, checkSize != 0, timeout, format, pInfoPkt);
}

QMCOMError TL_USB_Async_GetStatusInfo(TL_HANDLE h, StatusType status, int32_t checkSize, StatusParseFormat format,
                                      QM_StatusCallback cb, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Async_GetStatusInfo", &ret);
    trace.call("handle: %p, StatusType: %s, CheckSize: %s, ParserFormat: %s, pCallback: %p, pUserdata: %p", h,
               Name(status), Bool(checkSize), FormatName(format), reinterpret_cast<void*>(cb), userdata);
    if (!h) return ret = QM_InvalidHandle;
    return ret = Top(h)->Async_GetStatusInfo(&trace, status, checkSize != 0, format, cb, userdata);
}

QMCOMError TL_USB_Filter_GetStatusInfo_Request_Command(const _USB_Device_Name_st* pDeviceName,
                                                       _Data_Packet_st* pInput, _QM_Packet_st* pInfoPkt)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Filter_GetStatusInfo_Request_Command", &ret);
    if (!pInput) {
        trace.call("pDeviceName: %p, inputDateStruct is invaild", static_cast<const void*>(pDeviceName));
        return ret = QM_NoData;
    }
    trace.call("pDeviceName: %p, StatusType: %s, ParseFormat: %s, Timeout: %u, pInfoPkt: %p",
               static_cast<const void*>(pDeviceName), Name(static_cast<StatusType>(pInput->StatusType)),
               FormatName(static_cast<StatusParseFormat>(pInput->ParseFormat)), pInput->Timeout,
               static_cast<void*>(pInfoPkt));
    TLUsbInterface usbTop(logger.get());
    ret = usbTop.Open(pDeviceName);
    if (ret != QM_Success) return ret;
    ret = usbTop.LoadModule();
    if (ret == QM_Success) ret = usbTop.Sync_GetStatusInfo_OEM(&trace, pInput, pInfoPkt);
    usbTop.Close();
    usbTop.UnloadModule();
    return ret;
}

QMCOMError TL_USB_Get_ACL_Info(const _USB_Device_Name_st* pDeviceName, PRINTER_ACL_CMD_TYPE kind, uint32_t timeout,
                               _QM_Packet_st* pACLData, _QM_Packet_st* pACLInfo)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_USB_Get_ACL_Info", &ret);
    trace.call("pDeviceName: %p, ACLType: %d, Timeout: %u, pACLData: %p, pACLInfo: %p",
               static_cast<const void*>(pDeviceName), static_cast<int>(kind), timeout, static_cast<void*>(pACLData),
               static_cast<void*>(pACLInfo));
    return ret = UsbAclExchange(trace, pDeviceName, kind, timeout, pACLData, pACLInfo);
}

}  // extern "C"
