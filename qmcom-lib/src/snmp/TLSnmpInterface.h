// SNMP top layer: one-shot status, model-name and credential services, each on a
// fresh SNMP handle for the printer's address; the asynchronous forms run on a
// blocking worker of the reactor and report through a callback from there.
#pragma once

#include "base/CSmartPtr.h"
#include "qmcom.h"

class CFTrace;
class CLogger;
class CModuleLib;

struct SnmpAsyncRequest;

class TLSnmpInterface : public CSmartPtr {
public:
    explicit TLSnmpInterface(CLogger* logger);
    ~TLSnmpInterface() override;

    QMCOMError Init(const char* ip);
    void Deinit();

    QMCOMError Sync_QueryAuthData(uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth);
    QMCOMError Sync_QueryAuthDataPro(uint16_t port, uint32_t timeout, _QM_Packet_st* command, _QM_Packet_st* answer);
    QMCOMError Sync_QueryModelName(_SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName);
    QMCOMError Sync_QueryModelName_Pro(_SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName);
    QMCOMError Sync_GetStatusInfo(CFTrace* trace, _SNMP_Session_st* session, const char* oid, _QM_Packet_st* packet);

    QMCOMError Async_QueryAuthData(uint16_t port, uint32_t timeout, QM_SnmpAuthDataCallback callback, void* userdata);
    QMCOMError Async_QueryModelName(const _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                    QM_SnmpModelNameCallback callback, void* userdata);
    QMCOMError Async_GetStatusInfo(CFTrace* trace, const _SNMP_Session_st* session, const char* oid,
                                   QM_SnmpStatusCallback callback, void* userdata);

    QMCOMError GenModelModuleLib(CFTrace* trace, const char* modelName, bool sizeNeeded, StatusParseFormat format,
                                 CModuleLib*& module);
    static QMCOMError CheckAuthData(const _SNMP_Auth_Data_st* auth);

private:
    QMCOMError Start(SnmpAsyncRequest* request);
    static bool AsyncThreadProc(void* request);

    CLogger* m_logger;
    IO_HANDLE m_io = nullptr;
};
