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

void SessionLine(const _SNMP_Session_st* s, char* text, size_t size)
{
    char model[129];
    char ip[66];
    QMFunc::StrNcpy(model, 128, s->ModelName);
    QMFunc::StrNcpy(ip, 65, s->IP);
    const char* version = QMFunc::GetSnmpVersionName(s->AuthData.version);
    const char* status = QMFunc::GetStatusTypeName(s->Status);
    const char* format = QMFunc::GetStatusParseFormatName(s->Format);
    std::snprintf(text, size,
                  "SNMP_Session: { ModelName: %s, IP: %s, Version: %s, Timeout: %u, Status: %s, Check: %s, Format: %s }",
                  model, ip, version ? version : "Unknown", s->Timeout, status ? status : "Unknown",
                  s->Check ? "true" : "false", format ? format : "Unknown");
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

// ---- C interface ----

namespace {

template <typename Work>
QMCOMError OneShot(CLogger* logger, const char* ip, Work work)
{
    TLSnmpInterface* snmp = new (std::nothrow) TLSnmpInterface(logger);
    if (!snmp) return QM_OutOfMemory;
    snmp->AddRef();
    QMCOMError e = snmp->Init(ip);
    if (e == QM_Success) e = work(*snmp);
    snmp->Deinit();
    snmp->Release();
    return e;
}

template <typename Start>
QMCOMError AsyncShot(CFTrace& trace, CLogger* logger, const char* ip, Start start)
{
    TLSnmpInterface* snmp = new (std::nothrow) TLSnmpInterface(logger);
    if (!snmp) {
        trace.error("new", "Class: TLSnmpInterface");
        return QM_OutOfMemory;
    }
    snmp->AddRef();
    QMCOMError e = snmp->Init(ip);
    if (e == QM_Success) e = start(*snmp);
    if (e != QM_Success) snmp->Release();
    return e;
}

}  // namespace

extern "C" {

QMCOMError TL_SNMP_QueryAuthData(const char* ip, uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_SNMP_QueryAuthData", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u, pAuthData: %p", ip ? ip : "(null)", port, timeout,
               static_cast<void*>(auth));
    return ret = OneShot(logger.get(), ip, [&](TLSnmpInterface& s) { return s.Sync_QueryAuthData(port, timeout, auth); });
}

QMCOMError TL_SNMP_QueryAuthData_Pro(const char* ip, uint16_t port, uint32_t timeout, _QM_Packet_st* command,
                                    _QM_Packet_st* answer)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_SNMP_QueryAuthData_Pro", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u, pPktCMD iSize: %d", ip ? ip : "(null)", port, timeout,
               command ? static_cast<int>(command->iSize) : 0);
    if (!command) return ret = QM_NullPointer;
    return ret = OneShot(logger.get(), ip,
                         [&](TLSnmpInterface& s) { return s.Sync_QueryAuthDataPro(port, timeout, command, answer); });
}

QMCOMError TL_SNMP_Async_QueryAuthData(const char* ip, uint16_t port, uint32_t timeout,
                                      QM_SnmpAuthDataCallback callback, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_SNMP_Async_QueryAuthData", &ret);
    trace.call("IP: %s, Port: %hu, Timeout: %u, pCallback: %p, pUserdata: %p", ip ? ip : "(null)", port, timeout,
               reinterpret_cast<void*>(callback), userdata);
    return ret = AsyncShot(trace, logger.get(), ip, [&](TLSnmpInterface& s) {
               return s.Async_QueryAuthData(port, timeout, callback, userdata);
           });
}

static QMCOMError QueryModelName(const char* name, const char* ip, _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                 char* modelName, bool pro)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), name, &ret);
    trace.call("IP: %s, pAuthData: %p, Timeout: %u, pModelName: %p", ip ? ip : "(null)", static_cast<void*>(auth),
               timeout, static_cast<void*>(modelName));
    if (!ip || !auth || !modelName) return ret = QM_NullPointer;
    if (!*ip) return ret = QM_EmptyString;
    return ret = OneShot(logger.get(), ip, [&](TLSnmpInterface& s) {
               return pro ? s.Sync_QueryModelName_Pro(auth, timeout, modelName)
                          : s.Sync_QueryModelName(auth, timeout, modelName);
           });
}

QMCOMError TL_SNMP_QueryModelName(const char* ip, _SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    return QueryModelName("TL_SNMP_QueryModelName", ip, auth, timeout, modelName, false);
}

QMCOMError TL_SNMP_QueryModelName_Pro(const char* ip, _SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    return QueryModelName("TL_SNMP_QueryModelName_Pro", ip, auth, timeout, modelName, true);
}

QMCOMError TL_SNMP_Async_QueryModelName(const char* ip, const _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                       QM_SnmpModelNameCallback callback, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), "TL_SNMP_Async_QueryModelName", &ret);
    trace.call("IP: %s, pAuthData: %p, Timeout: %u, pCallback: %p, pUserdata: %p", ip ? ip : "(null)",
               static_cast<const void*>(auth), timeout, reinterpret_cast<void*>(callback), userdata);
    if (!ip || !auth) return ret = QM_NullPointer;
    if (!*ip) return ret = QM_EmptyString;
    if (!callback) return ret = QM_NullCallbackPointer;
    return ret = AsyncShot(trace, logger.get(), ip, [&](TLSnmpInterface& s) {
               return s.Async_QueryModelName(auth, timeout, callback, userdata);
           });
}

static QMCOMError GetStatus(const char* name, _SNMP_Session_st* session, const char* oid, bool withOid,
                            _QM_Packet_st* packet)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), name, &ret);
    if (session) {
        char line[1024];
        SessionLine(session, line, sizeof line);
        if (withOid)
            trace.call("%s, OID: %s, pInfoPkt: %p", line, oid ? oid : "(null)", static_cast<void*>(packet));
        else
            trace.call("%s, pInfoPkt: %p", line, static_cast<void*>(packet));
    } else if (withOid) {
        trace.call("pSession: %p, OID: %s, pInfoPkt: %p", static_cast<void*>(session), oid ? oid : "(null)",
                   static_cast<void*>(packet));
    } else {
        trace.call("pSession: %p, pInfoPkt: %p", static_cast<void*>(session), static_cast<void*>(packet));
    }
    if (!session || !packet) return ret = QM_NullPointer;
    if (!withOid) {
        oid = QMFunc::GetStatusDefaultSnmpOID(session->Status);
        if (!oid) return ret = QM_InvalidStatusType;
    }
    char ip[66];
    QMFunc::StrNcpy(ip, 65, session->IP);
    return ret = OneShot(logger.get(), ip,
                         [&](TLSnmpInterface& s) { return s.Sync_GetStatusInfo(&trace, session, oid, packet); });
}

QMCOMError TL_SNMP_GetStatusInfo(_SNMP_Session_st* session, _QM_Packet_st* packet)
{
    return GetStatus("TL_SNMP_GetStatusInfo", session, nullptr, false, packet);
}

QMCOMError TL_SNMP_GetStatusInfo_With_OID(_SNMP_Session_st* session, const char* oid, _QM_Packet_st* packet)
{
    return GetStatus("TL_SNMP_GetStatusInfo_With_OID", session, oid, true, packet);
}

static QMCOMError AsyncStatus(const char* name, _SNMP_Session_st* session, const char* oid, bool withOid,
                              QM_SnmpStatusCallback callback, void* userdata)
{
    TLLoggerRef logger;
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(logger.get(), name, &ret);
    if (session) {
        char line[1024];
        SessionLine(session, line, sizeof line);
        if (withOid)
            trace.call("%s, OID: %s, pCallback: %p, pUserdata: %p", line, oid ? oid : "(null)",
                       reinterpret_cast<void*>(callback), userdata);
        else
            trace.call("%s, pCallback: %p, pUserdata: %p", line, reinterpret_cast<void*>(callback), userdata);
    } else if (withOid) {
        trace.call("pSession: %p, OID: %s, pCallback: %p, pUserdata: %p", static_cast<void*>(session),
                   oid ? oid : "(null)", reinterpret_cast<void*>(callback), userdata);
    } else {
        trace.call("pSession: %p, pCallback: %p, pUserdata: %p", static_cast<void*>(session),
                   reinterpret_cast<void*>(callback), userdata);
    }
    if (!session) return ret = QM_NullPointer;
    if (!withOid) {
        oid = QMFunc::GetStatusDefaultSnmpOID(session->Status);
        if (!oid) return ret = QM_InvalidStatusType;
    }
    if (!callback) return ret = QM_NullCallbackPointer;
    char ip[66];
    QMFunc::StrNcpy(ip, 65, session->IP);
    return ret = AsyncShot(trace, logger.get(), ip, [&](TLSnmpInterface& s) {
               return s.Async_GetStatusInfo(&trace, session, oid, callback, userdata);
           });
}

QMCOMError TL_SNMP_Async_GetStatusInfo(_SNMP_Session_st* session, QM_SnmpStatusCallback callback, void* userdata)
{
    return AsyncStatus("TL_SNMP_Async_GetStatusInfo", session, nullptr, false, callback, userdata);
}

QMCOMError TL_SNMP_Async_GetStatusInfo_With_OID(_SNMP_Session_st* session, const char* oid,
                                               QM_SnmpStatusCallback callback, void* userdata)
{
    return AsyncStatus("TL_SNMP_Async_GetStatusInfo_With_OID", session, oid, true, callback, userdata);
}

}  // extern "C"
