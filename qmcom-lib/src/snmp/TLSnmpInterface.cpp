#include "snmp/TLSnmpInterface.h"

#include "acl/QMSecretKeys.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "log/TLLogger.h"
#include "module/CModuleLib.h"
#include "io/Reactor.h"
#include "product/TLProductSet.h"
#include "snmp/IOSnmpInterface.h"
#include "util/QMFunc.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

struct SnmpAsyncRequest {
    TLSnmpInterface* owner;
    uint32_t kind;  // 0 status, 1 model name, 2 credentials
    _SNMP_Auth_Data_st auth;
    uint32_t timeout;
    uint16_t port;
    char modelName[129];
    uint32_t status;
    uint32_t check;
    uint32_t format;
    char oid[129];
    void* callback;
    void* userdata;
};

namespace {

const char* KindName(uint32_t kind)
{
    switch (kind) {
    case 0: return "Async_GetStatusInfo";
    case 1: return "Async_QueryModelName";
    default: return "Async_QueryAuthData";
    }
}

}  // namespace

TLSnmpInterface::TLSnmpInterface(CLogger* logger) : CSmartPtr(true), m_logger(logger)
{
    if (m_logger) m_logger->AddRef();
}

TLSnmpInterface::~TLSnmpInterface()
{
    Deinit();
    if (m_logger) m_logger->Release();
}

QMCOMError TLSnmpInterface::Init(const char* ip)
{
    m_io = IO_SNMP_Create(m_logger);
    if (!m_io) return QM_OutOfMemory;
    QMCOMError e = IO_SNMP_Init(m_io, ip);
    if (e != QM_Success) {
        IO_SNMP_Delete(m_io);
        m_io = nullptr;
    }
    return e;
}

void TLSnmpInterface::Deinit()
{
    if (!m_io) return;
    IO_SNMP_Deinit(m_io);
    IO_SNMP_Delete(m_io);
    m_io = nullptr;
}

QMCOMError TLSnmpInterface::CheckAuthData(const _SNMP_Auth_Data_st* auth) { return IOSnmpInterface::CheckAuthData(auth); }

QMCOMError TLSnmpInterface::Sync_QueryAuthData(uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth)
{
    return IO_SNMP_QueryAuthData(m_io, port, timeout, auth);
}

QMCOMError TLSnmpInterface::Sync_QueryAuthDataPro(uint16_t port, uint32_t timeout, _QM_Packet_st* command,
                                                  _QM_Packet_st* answer)
{
    return IO_SNMP_QueryAuthDataPro(m_io, port, timeout, command, answer);
}

QMCOMError TLSnmpInterface::Sync_QueryModelName(_SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    return IO_SNMP_QueryModelName(m_io, auth, timeout, modelName);
}

QMCOMError TLSnmpInterface::Sync_QueryModelName_Pro(_SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    return IO_SNMP_QueryModelName_Pro(m_io, auth, timeout, modelName);
}

QMCOMError TLSnmpInterface::GenModelModuleLib(CFTrace*, const char* modelName, bool sizeNeeded,
                                              StatusParseFormat format, CModuleLib*& module)
{
    module = nullptr;
    if (format == StatusParseFormat_Raw && !sizeNeeded) return QM_Success;
    std::string file = TLProductSet::GetInstance().GetModuleFile(modelName);
    if (file.empty()) return QM_UnknownModel;
    auto* m = new (std::nothrow) CModuleLib(m_logger);
    if (!m) return QM_OutOfMemory;
    QMCOMError e = m->Load(file.c_str());
    if (e != QM_Success) {
        delete m;
        return e;
    }
    if (sizeNeeded && !m->module_get_printer_info_size) {
        delete m;
        return QM_FuncNotExist;
    }
    if (format == StatusParseFormat_Raw || (format == StatusParseFormat_Json && m->module_parse_information) ||
        m->module_parse_information_ex) {
        module = m;
        return QM_Success;
    }
    delete m;
    return QM_FuncNotExist;
}

QMCOMError TLSnmpInterface::Sync_GetStatusInfo(CFTrace* trace, _SNMP_Session_st* session, const char* oidIn,
                                               _QM_Packet_st* packet)
{
    if (!session || !packet) return QM_NullPointer;
    QMCOMError e = CheckAuthData(&session->AuthData);
    if (e != QM_Success) return e;
    char oid[129] = {};
    char model[129] = {};
    if (oidIn) QMFunc::StrNcpy(oid, 128, oidIn);
    QMFunc::StrNcpy(model, 128, session->ModelName);
    StatusType status = session->Status;
    StatusParseFormat format = session->Format;

    // The model is needed to find the OID, the expected size or the decoder.
    if (!*model && !(session->Check == 0 && *oid && format == StatusParseFormat_Raw)) {
        e = TLProductSet::GetInstance().ParseProductJson(nullptr, nullptr, false);
        if (e != QM_Success) return e;
        e = IO_SNMP_QueryModelName(m_io, &session->AuthData, session->Timeout, model);
        if (e != QM_Success) return e;
    }
    if (!*oid) {
        std::string fromConfig = TLProductSet::GetInstance().GetStatusOID(model, status);
        if (fromConfig.empty()) return QM_ParseSnmpOIDFailed;
        QMFunc::StrNcpy(oid, 128, fromConfig.c_str());
    }
    int expected = static_cast<int>(TLProductSet::GetInstance().GetStatusSize(model, status));
    bool sizeNeeded = expected < 1 && session->Check != 0;
    CModuleLib* module = nullptr;
    e = GenModelModuleLib(trace, model, sizeNeeded, format, module);
    if (e != QM_Success) return e;
    struct ModuleGuard {
        CModuleLib* m;
        ~ModuleGuard() { delete m; }
    } guard{module};

    const char* statusName = QMFunc::GetStatusTypeName(status);
    if (!statusName) statusName = "Unknown";
    if (sizeNeeded) {
        expected = module->module_get_printer_info_size(QMFunc::StatusTypeConvToInfoType(status));
        if (expected < 1) {
            if (trace) trace->error("module_get_printer_info_size", "Status: %s, Size: %d", statusName, expected);
            return QM_InvalidStatusSize;
        }
    }
    uint32_t size = 0;
    char* data = nullptr;
    e = IO_SNMP_Sync_GetStatusInfo(m_io, &session->AuthData, oid, session->Timeout, &size, &data);
    if (e != QM_Success) return e;
    if (session->Check != 0 && size != static_cast<uint32_t>(expected)) {
        if (trace) trace->error(nullptr, "Status: %s, ExpectSize: %d, StatusSize: %u", statusName, expected, size);
        QMCOM_Free(data);
        return QM_InconsistentStatusSize;
    }
    if (format == StatusParseFormat_Raw) {
        packet->iSize = size;
        packet->pData = data;
        return QM_Success;
    }
    uint32_t outSize = 0;
    char* out = nullptr;
    e = TL_ParseStatusInfo(module, status, format, size, data, &outSize, &out);
    QMCOM_Free(data);
    if (e != QM_Success) {
        packet->iSize = 0;
        packet->pData = nullptr;
        return e;
    }
    packet->iSize = outSize;
    packet->pData = out;
    return QM_Success;
}

QMCOMError TLSnmpInterface::Start(SnmpAsyncRequest* request)
{
    // A worker of the reactor runs the request and calls back; the object goes with it.
    request->owner = this;
    if (Reactor::Instance().Blocking([request] { AsyncThreadProc(request); })) return QM_Success;
    QMSecretKeys::Wipe(request, sizeof *request);
    QMCOM_Free(request);
    return QM_CreateThreadFailed;
}

QMCOMError TLSnmpInterface::Async_QueryAuthData(uint16_t port, uint32_t timeout, QM_SnmpAuthDataCallback callback,
                                                void* userdata)
{
    if (!callback) return QM_NullCallbackPointer;
    auto* r = static_cast<SnmpAsyncRequest*>(QMCOM_Alloc(sizeof(SnmpAsyncRequest)));
    if (!r) return QM_OutOfMemory;
    r->kind = 2;
    r->port = port;
    r->timeout = timeout;
    r->callback = reinterpret_cast<void*>(callback);
    r->userdata = userdata;
    return Start(r);
}

QMCOMError TLSnmpInterface::Async_QueryModelName(const _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                                 QM_SnmpModelNameCallback callback, void* userdata)
{
    QMCOMError e = CheckAuthData(auth);
    if (e != QM_Success) return e;
    if (!callback) return QM_NullCallbackPointer;
    auto* r = static_cast<SnmpAsyncRequest*>(QMCOM_Alloc(sizeof(SnmpAsyncRequest)));
    if (!r) return QM_OutOfMemory;
    r->kind = 1;
    r->auth = *auth;
    r->timeout = timeout;
    r->callback = reinterpret_cast<void*>(callback);
    r->userdata = userdata;
    return Start(r);
}

QMCOMError TLSnmpInterface::Async_GetStatusInfo(CFTrace* trace, const _SNMP_Session_st* s, const char* oid,
                                                QM_SnmpStatusCallback callback, void* userdata)
{
    if (!s) return QM_NullPointer;
    QMCOMError e = CheckAuthData(&s->AuthData);
    if (e != QM_Success) return e;
    if (!callback) return QM_NullCallbackPointer;
    auto* r = static_cast<SnmpAsyncRequest*>(QMCOM_Alloc(sizeof(SnmpAsyncRequest)));
    if (!r) {
        if (trace) trace->error("QMCOM_Alloc", "Size: %u", static_cast<unsigned>(sizeof(SnmpAsyncRequest)));
        return QM_OutOfMemory;
    }
    r->kind = 0;
    r->auth = s->AuthData;
    r->timeout = s->Timeout;
    QMFunc::StrNcpy(r->modelName, 128, s->ModelName);
    r->status = s->Status;
    r->check = s->Check;
    r->format = s->Format;
    if (oid) QMFunc::StrNcpy(r->oid, 128, oid);
    r->callback = reinterpret_cast<void*>(callback);
    r->userdata = userdata;
    return Start(r);
}

bool TLSnmpInterface::AsyncThreadProc(void* arg)
{
    auto* r = static_cast<SnmpAsyncRequest*>(arg);
    TLSnmpInterface* self = r->owner;
    {
        CFTraceVoid trace(self, self->m_logger, "TLSnmpInterface", KindName(r->kind));
        trace.call("pSnmp: %p, Type: %s", static_cast<void*>(self), KindName(r->kind));
        if (r->kind == 1) {
            char model[129] = {};
            QMCOMError e = IO_SNMP_QueryModelName(self->m_io, &r->auth, r->timeout, model);
            reinterpret_cast<QM_SnmpModelNameCallback>(r->callback)(e, &r->auth, model, r->userdata);
        } else if (r->kind == 2) {
            QMCOMError e = IO_SNMP_QueryAuthData(self->m_io, r->port, r->timeout, &r->auth);
            reinterpret_cast<QM_SnmpAuthDataCallback>(r->callback)(e, &r->auth, r->userdata);
        } else {
            _SNMP_Session_st session{};
            session.Timeout = r->timeout;
            session.Status = r->status;
            session.Check = r->check;
            session.Format = r->format;
            QMFunc::StrNcpy(session.ModelName, 128, r->modelName);
            session.AuthData = r->auth;
            _QM_Packet_st packet{0, nullptr};
            QMCOMError e = self->Sync_GetStatusInfo(&trace, &session, r->oid, &packet);
            reinterpret_cast<QM_SnmpStatusCallback>(r->callback)(e, &session.AuthData, r->format, packet.iSize,
                                                                   packet.pData, r->userdata);
            QMCOM_Free(packet.pData);
            QMSecretKeys::Wipe(&session.AuthData, sizeof session.AuthData);
        }
    }
    QMSecretKeys::Wipe(r, sizeof *r);
    QMCOM_Free(r);
    // The worker belongs to the reactor, not to the object: it may let the object go.
    self->Release();
    return false;
}
