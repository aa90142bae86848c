// SNMP exchanges of the library. A synchronous request runs its credential attempts
// on the caller's thread; an asynchronous one on a blocking worker of the reactor,
// its callback on the reactor's callback thread. Sessions are kept per peer and
// credentials and reused (no engine probe and no new socket per GET), and closed
// after they have been idle a while. NetSnmpEnv starts net-snmp once per process.
#pragma once

#include "base/CLock.h"
#include "base/CSmartPtr.h"
#include "qmcom.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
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

    // Forgets (and wipes) keys not used for idleMs.
    void ExpireKeys(uint64_t idleMs);
    bool HasKeys();

private:
    NetSnmpEnv() : CSmartPtr(false) {}
    ~NetSnmpEnv() override;

    struct KeyEntry {
        uint32_t protocol;
        std::string passPhrase;
        std::vector<unsigned char> key;
        uint64_t lastUseMs;
    };
    static void WipeEntry(KeyEntry& e);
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
    // Asynchronous requests not started end with 24; it returns when none runs.
    QMCOMError Deinit(CFTrace* trace);

    // data out: a QMCOM_Alloc block of size + 1 bytes ending in 0. auth out: the
    // credentials that answered.
    QMCOMError Sync_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid, _SNMP_Auth_Data_st* auth,
                                  uint32_t timeout, uint32_t& size, char*& data);
    QMCOMError Async_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid, const _SNMP_Auth_Data_st* auth,
                                   uint32_t timeout, QM_SnmpStatusCallback callback, void* userdata);
    QMCOMError Sync_QueryModelName(CFTrace* trace, const char* ip, const char* oid, _SNMP_Auth_Data_st* auth,
                                   uint32_t timeout, char* modelName);

private:
    // Tries the credentials of auth in turn; auth becomes the ones that answered.
    QMCOMError RunAttempts(CFTrace* trace, const char* ip, const char* oid, _SNMP_Auth_Data_st& auth,
                           uint32_t timeout, uint32_t& size, char*& data);
    QMCOMError GetOnce(CFTrace* trace, const char* ip, const char* oid, const _SNMP_Auth_Data_st& auth,
                       uint32_t timeout, uint32_t& size, char*& data);

    NetSnmpEnv* m_env;
    CLogger* m_logger;
    std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_started = false;
    unsigned m_inFlight = 0;  // asynchronous requests handed to workers
};
