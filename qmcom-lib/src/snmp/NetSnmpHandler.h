// Every SNMP exchange of the library runs on a worker thread of its own: callers
// fill a request record, post it and wait for it or are called back. NetSnmpEnv
// starts net-snmp once per process.
#pragma once

#include "base/CLock.h"
#include "base/CQueue.h"
#include "base/CSmartPtr.h"
#include "base/CThread.h"
#include "pool/CContextPool.h"
#include "qmcom.h"

#include <cstdint>
#include <string>
#include <vector>

class CFTrace;
class CLogger;

class NetSnmpEnv : public CSmartPtr {
public:
    static NetSnmpEnv& GetInstance();
    void Init();
    void Deinit();

    // Localised key of a pass phrase (USM Ku) for an authentication protocol, cached:
    // deriving one costs a million hash rounds. False when net-snmp refuses it.
    bool DeriveKey(uint32_t authProtocol, const char* passPhrase, unsigned char* key, size_t& keyLength);

private:
    NetSnmpEnv() : CSmartPtr(false) {}
    ~NetSnmpEnv() override;

    struct KeyEntry {
        uint32_t protocol;
        std::string passPhrase;
        std::vector<unsigned char> key;
    };
    CLock m_lock;
    bool m_started = false;
    std::vector<KeyEntry> m_keys;
};

// The credential attempts of one request, from its version bit set.
std::vector<_SNMP_Auth_Data_st> SnmpAttemptList(const _SNMP_Auth_Data_st& request);
// Attempts counted for a synchronous wait.
uint32_t SnmpAttemptCount(uint32_t version);
// The model out of an IEEE 1284 device id ("MDL:" up to ';'), at most 128 characters.
bool SnmpModelFromDeviceId(const char* text, char* model /* 129 bytes */);

class NetSnmpHandler {
public:
    explicit NetSnmpHandler(CLogger* logger);
    ~NetSnmpHandler();
    NetSnmpHandler(const NetSnmpHandler&) = delete;
    NetSnmpHandler& operator=(const NetSnmpHandler&) = delete;

    QMCOMError Init(CFTrace* trace);
    QMCOMError Deinit(CFTrace* trace);

    // data out: a QMCOM_Alloc block of size + 1 bytes ending in 0.
    QMCOMError Sync_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid, _SNMP_Auth_Data_st* auth,
                                  uint32_t timeout, uint32_t& size, char*& data);
    QMCOMError Async_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid, const _SNMP_Auth_Data_st* auth,
                                   uint32_t timeout, QM_SnmpStatusCallback callback, void* userdata);
    QMCOMError Sync_QueryModelName(CFTrace* trace, const char* ip, const char* oid, _SNMP_Auth_Data_st* auth,
                                   uint32_t timeout, char* modelName);

private:
    static bool SnmpThreadProc(void* self);
    bool Turn();
    void Complete(QM_Context_st* ctx);
    QM_SnmpStatContext_st* Post(CFTrace* trace, const char* ip, const char* oid, const _SNMP_Auth_Data_st* auth,
                                uint32_t timeout, bool async, QMCOMError& error);
    QMCOMError Wait(QM_SnmpStatContext_st* ctx, uint32_t timeout, uint32_t version);
    QMCOMError GetStatusInfo(CFTrace* trace, QM_SnmpStatContext_st* ctx);
    QMCOMError OpenSnmpSess(CFTrace* trace, void* session, const _SNMP_Auth_Data_st& auth, void*& handle);

    NetSnmpEnv* m_env;
    CLogger* m_logger;
    CContextPool m_contexts;
    CQueue m_queue;
    CThread m_thread;
    bool m_started = false;
};
