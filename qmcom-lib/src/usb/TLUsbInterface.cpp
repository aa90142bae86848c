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

constexpr uint32_t kTopLayerRecvStore = 4194304;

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

// The wValue of each status type's request (bRequest comes from GetStatusTypeCmdId).
uint8_t StatusValue(StatusType s)
{
    switch (s) {
    case StatusType_QueryColorCollect600X1200DPI: return 1;
    case StatusType_QueryColorCollect2400DPI: return 2;
    default: return 0;
    }
}

struct AsyncStatusRequest {
    TLUsbInterface* self;
    CModuleLib* module;
    CLogger* logger;
    StatusType status;
    bool checkSize;
    int expectSize;
    StatusParseFormat format;
    QM_StatusCallback callback;
    void* userdata;
};

}  // namespace

TLUsbInterface::TLUsbInterface(CLogger* logger) : m_logger(logger)
{
    if (m_logger) m_logger->AddRef();
}

TLUsbInterface::~TLUsbInterface()
{
    Close();
    if (m_logger) m_logger->Release();
}

QMCOMError TLUsbInterface::Open(const _USB_Device_Name_st* name)
{
    Close();
    m_connection = IO_USB_Create(m_logger);
    if (!m_connection) return QM_OutOfMemory;
    QMCOMError e = IO_USB_Init(m_connection, kTopLayerRecvStore);
    if (e == QM_Success) e = IO_USB_Open(m_connection, name);
    if (e == QM_Success) e = IO_USB_GetManufacturer(m_connection, m_manufacturer);
    if (e == QM_Success) e = IO_USB_GetModelName(m_connection, m_modelName);
    if (e == QM_Success) e = IO_USB_GetSerialNumber(m_connection, m_serialNumber);
    if (e != QM_Success) Close();
    return e;
}

QMCOMError TLUsbInterface::Close()
{
    if (m_connection) {
        IO_USB_Close(m_connection);
        IO_USB_Deinit(m_connection);
        IO_USB_Delete(m_connection);
        m_connection = nullptr;
    }
    return QM_Success;
}

QMCOMError TLUsbInterface::LoadModule()
{
    UnloadModule();
    TLProductSet& set = TLProductSet::GetInstance();
    QMCOMError e = set.ParseProductJson(nullptr, nullptr, false);
    if (e != QM_Success) return e;
    std::string file = set.GetModuleFile(m_modelName);
    if (file.empty()) return QM_UnknownModel;
    auto* module = new (std::nothrow) CModuleLib(m_logger);
    if (!module) return QM_OutOfMemory;
    e = module->Load(file.c_str());
    if (e != QM_Success) {
        delete module;
        return e;
    }
    m_module = module;
    return QM_Success;
}

void TLUsbInterface::UnloadModule()
{
    delete m_module;
    m_module = nullptr;
}

QMCOMError TLUsbInterface::Sync_Send(uint32_t timeout, _QM_Packet_st* packet)
{
    if (!packet) return QM_NullPointer;
    return IO_USB_Sync_Send(m_connection, timeout, packet->iSize, packet->pData);
}

QMCOMError TLUsbInterface::Sync_Recv(uint32_t timeout, _QM_Packet_st* packet)
{
    if (!packet) return QM_NullPointer;
    uint32_t size = packet->iSize;
    char* data = nullptr;
    QMCOMError e = IO_USB_Sync_Recv(m_connection, timeout, &size, &data);
    if (e == QM_Success) {
        packet->iSize = size;
        packet->pData = data;
    }
    return e;
}

QMCOMError TLUsbInterface::Async_Send(uint32_t timeout, _QM_Packet_st* packet, QM_SendCallback callback,
                                      void* userdata)
{
    if (!packet) return QM_NullPointer;
    return IO_USB_Async_Send(m_connection, timeout, packet->iSize, packet->pData, callback, userdata, nullptr);
}

QMCOMError TLUsbInterface::Async_Recv(uint32_t timeout, uint32_t size, QM_RecvCallback callback, void* userdata)
{
    return IO_USB_Async_Recv(m_connection, timeout, size, callback, userdata, nullptr);
}

int TLUsbInterface::ConfiguredSize(StatusType status)
{
    return static_cast<int>(TLProductSet::GetInstance().GetStatusSize(m_modelName, status));
}

QMCOMError TLUsbInterface::CheckModule(bool noConfiguredSize, StatusParseFormat format)
{
    if (format == StatusParseFormat_Raw && !noConfiguredSize) return QM_Success;
    if (!m_module) return QM_LoadModuleFailed;
    if (noConfiguredSize && !m_module->module_get_printer_info_size) return QM_FuncNotExist;
    if (format == StatusParseFormat_Raw) return QM_Success;
    if (format == StatusParseFormat_Json && m_module->module_parse_information) return QM_Success;
    return m_module->module_parse_information_ex ? QM_Success : QM_FuncNotExist;
}

QMCOMError TLUsbInterface::RepareStatusParams(CFTrace* trace, StatusType status, uint32_t& inputSize, char*& input,
                                              int& statusSize)
{
    if (statusSize <= 0) {
        int size = 0;
        if (m_module && m_module->module_get_printer_info_size) {
            uint32_t kind = QMFunc::StatusTypeConvToInfoType(status);
            if (kind != 0xFFFFFFFFu) size = m_module->module_get_printer_info_size(kind);
        }
        if (size <= 0) {
            trace->error("module_get_printer_info_size", "Status: %s, Size: %d", Name(status), size);
            return QM_InvalidStatusSize;
        }
        statusSize = size;
    }
    inputSize = 3;
    input = static_cast<char*>(QMCOM_Alloc(static_cast<int>(inputSize)));
    if (!input) {
        trace->error("QMCOM_Alloc", "Size: %u", inputSize);
        return QM_OutOfMemory;
    }
    input[0] = static_cast<char>(QMFunc::GetStatusTypeCmdId(status));
    input[1] = static_cast<char>(StatusValue(status));
    input[2] = 0;
    return QM_Success;
}

QMCOMError TLUsbInterface::Sync_GetStatusInfo(CFTrace* trace, StatusType status, bool checkSize, uint32_t timeout,
                                              StatusParseFormat format, _QM_Packet_st* info)
{
    if (!info) return QM_NullPointer;
    int expect = ConfiguredSize(status);
    QMCOMError e = CheckModule(expect <= 0, format);
    if (e != QM_Success) return e;
    uint32_t inputSize = 0;
    char* input = nullptr;
    e = RepareStatusParams(trace, status, inputSize, input, expect);
    if (e != QM_Success) {
        QMCOM_Free(input);
        return e;
    }
    uint32_t size = static_cast<uint32_t>(expect);
    char* data = nullptr;
    e = IO_USB_Sync_GetStatusInfo(m_connection, inputSize, input, timeout, &size, &data);
    QMCOM_Free(input);
    if (e != QM_Success) return e;
    if (checkSize && size != static_cast<uint32_t>(expect)) {
        trace->error(nullptr, "Status: %s, ExpectSize: %d, StatusSize: %u", Name(status), expect, size);
        QMCOM_Free(data);
        return QM_InconsistentStatusSize;
    }
    if (format == StatusParseFormat_Raw) {
        info->iSize = size;
        info->pData = data;
        return QM_Success;
    }
    uint32_t outSize = 0;
    char* out = nullptr;
    e = TL_ParseStatusInfo(m_module, status, format, size, data, &outSize, &out);
    QMCOM_Free(data);
    if (e != QM_Success) {
        QMCOM_Free(out);
        info->iSize = 0;
        info->pData = nullptr;
        return e;
    }
    info->iSize = outSize;
    info->pData = out;
    return QM_Success;
}

QMCOMError TLUsbInterface::Async_GetStatusInfo(CFTrace* trace, StatusType status, bool checkSize,
                                               StatusParseFormat format, QM_StatusCallback callback, void* userdata)
{
    if (!callback) return QM_NullCallbackPointer;
    int expect = ConfiguredSize(status);
    QMCOMError e = CheckModule(expect <= 0, format);
    if (e != QM_Success) return e;
    uint32_t inputSize = 0;
    char* input = nullptr;
    e = RepareStatusParams(trace, status, inputSize, input, expect);
    if (e != QM_Success) {
        QMCOM_Free(input);
        return e;
    }
    auto* req = static_cast<AsyncStatusRequest*>(QMCOM_Alloc(sizeof(AsyncStatusRequest)));
    if (!req) {
        trace->error("QMCOM_Alloc", "Size: %u", static_cast<unsigned>(sizeof(AsyncStatusRequest)));
        QMCOM_Free(input);
        return QM_OutOfMemory;
    }
    *req = AsyncStatusRequest{this, m_module, m_logger, status, checkSize, expect, format, callback, userdata};
    e = IO_USB_Async_GetStatusInfo(m_connection, inputSize, input, static_cast<uint32_t>(expect),
                                   &TLUsbInterface::StatusCallback, req);
    QMCOM_Free(input);
    if (e != QM_Success) {
        QMCOM_Free(req);
        return e;
    }
    return QM_Success;
}

void TLUsbInterface::StatusCallback(QMCOMError error, StatusParseFormat, uint32_t size, const char* data,
                                    void* userdata)
{
    auto* req = static_cast<AsyncStatusRequest*>(userdata);
    if (!req) return;
    QMCOMError code = error;
    uint32_t outSize = 0;
    const char* outData = nullptr;
    char* converted = nullptr;
    if (code == QM_Success) {
        if (req->checkSize && size != static_cast<uint32_t>(req->expectSize)) {
            code = QM_InconsistentStatusSize;
        } else if (req->format == StatusParseFormat_Raw) {
            outSize = size;
            outData = data;
        } else {
            code = TL_ParseStatusInfo(req->module, req->status, req->format, size, data, &outSize, &converted);
            if (code == QM_Success) {
                outData = converted;
            } else {
                outSize = 0;
            }
        }
    }
    if (req->callback) {
        QMCOMError traced = code;
        CFTraceEnum trace(req->self, req->logger, "TLUsbInterface", "Async_GetStatusInfo", &traced);
        req->callback(code, req->format, outSize, outData, req->userdata);
    }
    QMCOM_Free(converted);
    QMCOM_Free(req);
}

QMCOMError TLUsbInterface::Sync_GetStatusInfo_OEM(CFTrace* trace, _Data_Packet_st* in, _QM_Packet_st* info)
{
    if (!info) return QM_NullPointer;
    constexpr uint32_t kInputSize = 8;
    char* input = static_cast<char*>(QMCOM_Alloc(kInputSize));
    if (!input) return QM_OutOfMemory;
    std::memset(input, 0, kInputSize);
    input[0] = static_cast<char>(in->bRequest);
    input[6] = static_cast<char>(in->wLength[1]);
    input[7] = static_cast<char>(in->wLength[0]);
    int expect = (in->wLength[0] << 8) | in->wLength[1];
    trace->info("Sync_GetStatusInfo_OEM iExpectSize : %d, iInputSize : %d", expect, static_cast<int>(kInputSize));
    std::string hex;
    for (uint32_t i = 0; i < kInputSize; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(input[i]));
        trace->info("%s", b);
        hex += b;
    }
    trace->info("Sync_GetStatusInfo_OEM iInputCmdSize: %d, pInputData :%s", static_cast<int>(kInputSize), hex.c_str());
    uint32_t size = static_cast<uint32_t>(expect);
    char* data = nullptr;
    QMCOMError e = IO_USB_Sync_GetStatusInfo(m_connection, kInputSize, input, in->Timeout, &size, &data);
    QMCOM_Free(input);
    if (e != QM_Success) return e;
    // The data is binary: log it as hex, never as C text.
    trace->info("Sync_GetStatusInfo_OEM  IO_USB_Sync_GetStatusInfo_OEM finished iStatusSize: %d, pStatusData :%s",
                static_cast<int>(size), "(binary)");
    trace->viewhex(size, data);
    info->iSize = size;
    info->pData = data;
    if (in->ParseFormat == StatusParseFormat_Json) {
        if (!m_module || (!m_module->module_parse_information_ex && !m_module->module_parse_information))
            return QM_FuncNotExist;
        uint32_t outSize = 0;
        char* out = nullptr;
        e = TL_ParseStatusInfo(m_module, static_cast<StatusType>(in->StatusType), StatusParseFormat_Json, size, data,
                               &outSize, &out);
        QMCOM_Free(data);
        if (e != QM_Success) {
            QMCOM_Free(out);
            info->iSize = 0;
            info->pData = nullptr;
            return e;
        }
        info->iSize = outSize;
        info->pData = out;
        return QM_Success;
    }
    if (in->ParseFormat >= 2) in->ParseFormat = StatusParseFormat_Raw;
    return QM_Success;
}

// ---- C interface ----

namespace {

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
