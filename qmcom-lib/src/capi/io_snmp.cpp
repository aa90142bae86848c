// IO_SNMP_: the SNMP interface.

#include "snmp/IOSnmpInterface.h"
#include "acl/QMSecretKeys.h"
#include "acl/TLACLInterface.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "snmp/NetSnmpHandler.h"
#include "tcp/IOTcpInterface.h"
#include "util/QMFunc.h"
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

IOSnmpImpl* Snmp(IO_HANDLE h) { return static_cast<IOSnmpImpl*>(h); }

}  // namespace

extern "C" {

IO_HANDLE IO_SNMP_Create(CLogger* logger)
{
    auto* io = new (std::nothrow) IOSnmpImpl(logger);
    if (!io) QMCOM_LOG_Print(logger, QMLOG_ERROR, "IO_SNMP_Create::new(): Class: IOSnmpImpl");
    return io;
}

QMCOMError IO_SNMP_Delete(IO_HANDLE h)
{
    if (!h) return QM_InvalidHandle;
    delete Snmp(h);
    return QM_Success;
}

QMCOMError IO_SNMP_Init(IO_HANDLE h, const char* ip) { return h ? Snmp(h)->Init(ip) : QM_InvalidHandle; }
QMCOMError IO_SNMP_Deinit(IO_HANDLE h) { return h ? Snmp(h)->Deinit() : QM_InvalidHandle; }

QMCOMError IO_SNMP_QueryAuthData(IO_HANDLE h, uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth)
{
    return h ? Snmp(h)->QueryAuthData(port, timeout, auth) : QM_InvalidHandle;
}

QMCOMError IO_SNMP_QueryAuthDataPro(IO_HANDLE h, uint16_t port, uint32_t timeout, _QM_Packet_st* command,
                                    _QM_Packet_st* answer)
{
    return h ? Snmp(h)->QueryAuthDataPro(port, timeout, command, answer) : QM_InvalidHandle;
}

QMCOMError IO_SNMP_QueryModelName(IO_HANDLE h, _SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    return h ? Snmp(h)->Sync_QueryModelName(auth, timeout, modelName, false) : QM_InvalidHandle;
}

QMCOMError IO_SNMP_QueryModelName_Pro(IO_HANDLE h, _SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    return h ? Snmp(h)->Sync_QueryModelName(auth, timeout, modelName, true) : QM_InvalidHandle;
}

QMCOMError IO_SNMP_Sync_GetStatusInfo(IO_HANDLE h, _SNMP_Auth_Data_st* auth, const char* oid, uint32_t timeout,
                                      uint32_t* pSize, char** ppData)
{
    if (!pSize || !ppData) return QM_NullPointer;
    *pSize = 0;
    *ppData = nullptr;
    if (!h) return QM_InvalidHandle;
    return Snmp(h)->Sync_GetStatusInfo(auth, oid, timeout, *pSize, *ppData);
}

QMCOMError IO_SNMP_Async_GetStatusInfo(IO_HANDLE h, const _SNMP_Auth_Data_st* auth, const char* oid,
                                       uint32_t timeout, QM_SnmpStatusCallback callback, void* userdata)
{
    return h ? Snmp(h)->Async_GetStatusInfo(auth, oid, timeout, callback, userdata) : QM_InvalidHandle;
}

}  // extern "C"
