// The SNMP handle of the IO layer: bound to one printer address, it reads status
// blobs and the model name over SNMP (through its NetSnmpHandler) and asks the
// printer for its SNMP credentials over the ACL port.
#pragma once

#include "base/CLock.h"
#include "qmcom.h"
#include "tcp/IOInterface.h"

#include <cstddef>
#include <cstdint>

class CFTrace;
class CLogger;
class NetSnmpHandler;

// The credential-query request: the universal exit, the PJL line, an ACL head with
// command 0xFFA1 and length 0, and the universal exit again.
constexpr uint32_t kAuthDataRequestSize = 59;
void BuildAuthDataRequest(unsigned char* out /* 59 bytes */);

// One line describing a credential record, with every secret masked.
void FormatAuthData(const _SNMP_Auth_Data_st* auth, char* text, size_t size);

// Deciphers an answer in place with key and reads it into record. On failure the
// record is left as it was.
QMCOMError ParseAuthDataAnswer(CFTrace* trace, uint32_t length, unsigned char* answer, const unsigned char* key,
                               uint32_t keyLength, _SNMP_Auth_Data_st* record);

class IOSnmpInterface : public IOInterface {
public:
    explicit IOSnmpInterface(CLogger* logger) : m_logger(logger) {}
    ~IOSnmpInterface() override;

    QMCOMError Init(const char* ip);
    QMCOMError Deinit();
    QMCOMError QueryAuthData(uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth);
    QMCOMError QueryAuthDataPro(uint16_t port, uint32_t timeout, _QM_Packet_st* command, _QM_Packet_st* answer);
    QMCOMError Sync_QueryModelName(_SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName, bool pro);
    QMCOMError Sync_GetStatusInfo(_SNMP_Auth_Data_st* auth, const char* oid, uint32_t timeout, uint32_t& size,
                                  char*& data);
    QMCOMError Async_GetStatusInfo(const _SNMP_Auth_Data_st* auth, const char* oid, uint32_t timeout,
                                   QM_SnmpStatusCallback callback, void* userdata);

    static QMCOMError CheckAuthData(const _SNMP_Auth_Data_st* auth);

protected:
    virtual QMCOMError Init_Impl(CFTrace* trace, const char* ip);
    virtual QMCOMError Deinit_Impl(CFTrace* trace);
    virtual QMCOMError QueryAuthData_Impl(CFTrace* trace, uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth);
    virtual QMCOMError QueryAuthDataPro_Impl(CFTrace* trace, uint16_t port, uint32_t timeout, _QM_Packet_st* command,
                                             _QM_Packet_st* answer);
    virtual QMCOMError Sync_QueryModelName_Impl(CFTrace* trace, _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                                char* modelName);
    virtual QMCOMError Sync_QueryModelNamePro_Impl(CFTrace* trace, _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                                   char* modelName);
    virtual QMCOMError Sync_GetStatusInfo_Impl(CFTrace* trace, _SNMP_Auth_Data_st* auth, const char* oid,
                                               uint32_t timeout, uint32_t& size, char*& data);
    virtual QMCOMError Async_GetStatusInfo_Impl(CFTrace* trace, const _SNMP_Auth_Data_st* auth, const char* oid,
                                                uint32_t timeout, QM_SnmpStatusCallback callback, void* userdata);

    QMCOMError ParseAuthData(CFTrace* trace, uint32_t length, char* answer, _SNMP_Auth_Data_st* auth);

    CAtomicLock m_state;
    NetSnmpHandler* m_handler = nullptr;
    CLogger* m_logger;
    char m_ip[66] = {};
};

class IOSnmpImpl : public IOSnmpInterface {
public:
    explicit IOSnmpImpl(CLogger* logger) : IOSnmpInterface(logger) {}
    ~IOSnmpImpl() override = default;
};
