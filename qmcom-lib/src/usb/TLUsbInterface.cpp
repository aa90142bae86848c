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
