// TL_SNMP_: the SNMP top layer.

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

namespace {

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
