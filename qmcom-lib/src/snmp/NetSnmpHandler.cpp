#include "snmp/NetSnmpHandler.h"

#include "acl/QMSecretKeys.h"
#include "io/Reactor.h"
#include "snmp/SnmpSessionCache.h"
#include "util/MonoClock.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "util/QMFunc.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kMaxKeyCache = 32;

const char* VersionText(long version)
{
    switch (version) {
    case SNMP_VERSION_1: return "v1";
    case SNMP_VERSION_2c: return "v2c";
    case SNMP_VERSION_3: return "v3";
    default: return "unknown";
    }
}

void AuthProtocolOid(uint32_t protocol, const oid*& id, size_t& length)
{
    switch (protocol) {
    case 1: id = usmHMACSHA1AuthProtocol; length = USM_AUTH_PROTO_SHA_LEN; break;
    case 2: id = usmHMAC192SHA256AuthProtocol; length = OID_LENGTH(usmHMAC192SHA256AuthProtocol); break;
    case 3: id = usmHMAC384SHA512AuthProtocol; length = OID_LENGTH(usmHMAC384SHA512AuthProtocol); break;
    default: id = usmHMACMD5AuthProtocol; length = USM_AUTH_PROTO_MD5_LEN; break;
    }
}

void PrivProtocolOid(uint32_t protocol, const oid*& id, size_t& length)
{
    switch (protocol) {
    case 1: id = usmAESPrivProtocol; length = USM_PRIV_PROTO_AES_LEN; break;
    case 2: id = usmAES256PrivProtocol; length = OID_LENGTH(usmAES256PrivProtocol); break;
    default: id = usmDESPrivProtocol; length = USM_PRIV_PROTO_DES_LEN; break;
    }
}

_SNMP_Auth_Data_st Single(const _SNMP_Auth_Data_st& request, uint32_t version)
{
    _SNMP_Auth_Data_st a = request;
    a.version = version;
    return a;
}

}  // namespace

// ---- process-wide net-snmp ----

NetSnmpEnv& NetSnmpEnv::GetInstance()
{
    static NetSnmpEnv* instance = new NetSnmpEnv();  // lives until exit: workers may still run then
    return *instance;
}

NetSnmpEnv::~NetSnmpEnv() = default;

void NetSnmpEnv::Init()
{
    CAutoLock guard(m_lock);
    AddRef();
    if (m_started) return;
    // The library's sessions are configured by its callers only: no user or system
    // configuration, no persistent state files.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    // net-snmp would print its own notes (MIB files it cannot find, among others) on
    // standard error; this library reports through its own log instead.
    if (netsnmp_log_handler* quiet = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG))
        quiet->pri_max = LOG_EMERG;
    netsnmp_set_mib_directory("/nonexistent-kelmar-mibs");
    init_snmp("KVR");
    // Started once and kept until exit: net-snmp is not safe to stop and restart
    // while other handlers of the process may start again at any moment.
    m_started = true;
}

void NetSnmpEnv::Deinit()
{
    CAutoLock guard(m_lock);
    if (RefCount() > 0) Release();
}

bool NetSnmpEnv::DeriveKey(uint32_t authProtocol, const char* passPhrase, unsigned char* key, size_t& keyLength)
{
    uint32_t proto = (authProtocol >= 1 && authProtocol <= 3) ? authProtocol : 0;
    {
        CAutoLock guard(m_lock);
        for (auto& e : m_keys)
            if (e.protocol == proto && e.passPhrase == passPhrase && e.key.size() <= keyLength) {
                std::memcpy(key, e.key.data(), e.key.size());
                keyLength = e.key.size();
                e.lastUseMs = qmclock::NowMs();
                return true;
            }
    }
    const oid* id = nullptr;
    size_t idLength = 0;
    AuthProtocolOid(proto, id, idLength);
    size_t passLength = std::strlen(passPhrase);
    if (generate_Ku(const_cast<oid*>(id), static_cast<u_int>(idLength),
                    reinterpret_cast<const u_char*>(passPhrase), passLength, key, &keyLength) != SNMPERR_SUCCESS)
        return false;
    {
        CAutoLock guard(m_lock);
        if (m_keys.size() >= kMaxKeyCache) {
            WipeEntry(m_keys.front());
            m_keys.erase(m_keys.begin());
        }
        m_keys.push_back({proto, passPhrase, std::vector<unsigned char>(key, key + keyLength), qmclock::NowMs()});
    }
    SnmpSessionCache::Instance().KeepAlive();
    return true;
}

void NetSnmpEnv::WipeEntry(KeyEntry& e)
{
    QMSecretKeys::Wipe(e.passPhrase.data(), e.passPhrase.size());
    QMSecretKeys::Wipe(e.key.data(), e.key.size());
}

void NetSnmpEnv::ExpireKeys(uint64_t idleMs)
{
    uint64_t now = qmclock::NowMs();
    CAutoLock guard(m_lock);
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (now - it->lastUseMs < idleMs) {
            ++it;
            continue;
        }
        WipeEntry(*it);
        it = m_keys.erase(it);
    }
}

bool NetSnmpEnv::HasKeys()
{
    CAutoLock guard(m_lock);
    return !m_keys.empty();
}

// ---- attempt list ----

std::vector<_SNMP_Auth_Data_st> SnmpAttemptList(const _SNMP_Auth_Data_st& r)
{
    std::vector<_SNMP_Auth_Data_st> out;
    switch (r.version) {
    case 1:
    case 2:
    case 4: out.push_back(r); break;
    case 3: out = {Single(r, 2), Single(r, 1)}; break;
    case 5: out = {Single(r, 4), Single(r, 1)}; break;
    case 6: out = {Single(r, 4), Single(r, 2)}; break;
    case 7: out = {Single(r, 4), Single(r, 2), Single(r, 1)}; break;
    case 255:
        for (const auto& f : QMSecretKeys::FallbackCredentials()) {
            _SNMP_Auth_Data_st a = Single(r, f.version);
            if (f.version == 4) {
                QMFunc::StrNcpy(a.userName, 256, f.name.c_str());
                QMFunc::StrNcpy(a.authKey, 64, f.auth.c_str());
                QMFunc::StrNcpy(a.privKey, 64, f.priv.c_str());
            } else if (f.version == 2) {
                QMFunc::StrNcpy(a.v2cCommunity, 32, f.name.c_str());
            } else {
                QMFunc::StrNcpy(a.v1Community, 32, f.name.c_str());
            }
            out.push_back(a);
        }
        break;
    default: break;
    }
    return out;
}

uint32_t SnmpAttemptCount(uint32_t version)
{
    switch (version) {
    case 3:
    case 5:
    case 6: return 2;
    case 7: return 3;
    case 255: return 4;
    default: return 1;
    }
}

bool SnmpModelFromDeviceId(const char* text, char* model)
{
    const char* at = QMFunc::StrSubStr(text, "MDL:", true);
    if (!at) return false;
    at += 4;
    size_t n = std::strcspn(at, ";");
    if (n > 128) n = 128;
    std::memcpy(model, at, n);
    model[n] = '\0';
    return true;
}

// ---- handler ----

NetSnmpHandler::NetSnmpHandler(CLogger* logger) : m_env(&NetSnmpEnv::GetInstance()), m_logger(logger) {}

NetSnmpHandler::~NetSnmpHandler() { Deinit(nullptr); }

QMCOMError NetSnmpHandler::Init(CFTrace*)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_started) return QM_AlreadyInitialized;
    m_env->Init();
    m_started = true;
    return QM_Success;
}

QMCOMError NetSnmpHandler::Deinit(CFTrace*)
{
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (!m_started) return QM_Success;
        m_started = false;
        // A request a worker runs ends by its own time-out; one not started ends with 24.
        m_idle.wait(g, [&] { return m_inFlight == 0; });
    }
    Reactor::Instance().DrainCallbacks();
    m_env->Deinit();
    return QM_Success;
}

QMCOMError NetSnmpHandler::RunAttempts(CFTrace* trace, const char* ip, const char* oid, _SNMP_Auth_Data_st& auth,
                                       uint32_t timeout, uint32_t& size, char*& data)
{
    size = 0;
    data = nullptr;
    std::vector<_SNMP_Auth_Data_st> attempts = SnmpAttemptList(auth);
    QMCOMError e = attempts.empty() ? QM_InvalidSnmpVersion : QM_Success;
    for (const auto& a : attempts) {
        e = GetOnce(trace, ip, oid, a, timeout, size, data);
        if (e == QM_Success) {
            auth = a;
            break;
        }
    }
    for (auto& a : attempts) QMSecretKeys::Wipe(&a, sizeof a);
    return e;
}

QMCOMError NetSnmpHandler::Sync_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid,
                                              _SNMP_Auth_Data_st* auth, uint32_t timeout, uint32_t& size,
                                              char*& data)
{
    size = 0;
    data = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_started) return QM_PostIORequstFailed;
    }
    CFTrace work(this, m_logger, "NetSnmpHandler", "GetStatusInfo");
    (void)trace;
    return RunAttempts(&work, ip, oid, *auth, timeout, size, data);
}

QMCOMError NetSnmpHandler::Async_GetStatusInfo(CFTrace*, const char* ip, const char* oid,
                                               const _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                               QM_SnmpStatusCallback callback, void* userdata)
{
    // The request owns copies of everything it uses: the caller may change or wipe
    // its credentials as soon as this returns.
    struct Request {
        std::string ip, oid;
        _SNMP_Auth_Data_st auth;
        uint32_t timeout;
        QM_SnmpStatusCallback callback;
        void* userdata;
        ~Request() { QMSecretKeys::Wipe(&auth, sizeof auth); }
    };
    auto r = std::make_shared<Request>();
    r->ip = ip;
    r->oid = oid;
    r->auth = *auth;
    r->timeout = timeout;
    r->callback = callback;
    r->userdata = userdata;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_started) return QM_PostIORequstFailed;
        ++m_inFlight;
    }
    bool started = Reactor::Instance().Blocking([this, r] {
        bool run;
        {
            std::lock_guard<std::mutex> g(m_lock);
            run = m_started;
        }
        QMCOMError e = QM_OperationCanceled;
        uint32_t size = 0;
        char* data = nullptr;
        if (run) {
            CFTrace trace(this, m_logger, "NetSnmpHandler", "GetStatusInfo");
            e = RunAttempts(&trace, r->ip.c_str(), r->oid.c_str(), r->auth, r->timeout, size, data);
        }
        Reactor::Instance().Callback([r, e, size, data] {
            if (r->callback)
                r->callback(e, &r->auth, StatusParseFormat_Raw, e == QM_Success ? size : 0,
                            e == QM_Success ? data : nullptr, r->userdata);
            QMCOM_Free(data);
        });
        std::lock_guard<std::mutex> g(m_lock);
        if (--m_inFlight == 0) m_idle.notify_all();
    });
    if (started) return QM_Success;
    std::lock_guard<std::mutex> g(m_lock);
    if (--m_inFlight == 0) m_idle.notify_all();
    return QM_CreateThreadFailed;
}

QMCOMError NetSnmpHandler::Sync_QueryModelName(CFTrace* trace, const char* ip, const char* oid,
                                               _SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    uint32_t size = 0;
    char* data = nullptr;
    QMCOMError e = Sync_GetStatusInfo(trace, ip, oid, auth, timeout, size, data);
    if (e != QM_Success) return e;
    char model[129] = {};
    // The block ends in 0 (size + 1 bytes), so it reads as text.
    if (!SnmpModelFromDeviceId(data, model)) {
        e = QM_InvalidSnmpResponseData;
    } else {
        std::memcpy(modelName, model, sizeof model);
        if (trace) trace->info("ModelName: %s", modelName);
    }
    QMCOM_Free(data);
    return e;
}

namespace {

// Fills a session for auth and opens it.
QMCOMError OpenSession(CFTrace* trace, NetSnmpEnv* env, netsnmp_session* s, const _SNMP_Auth_Data_st& auth,
                       void*& handle)
{
    handle = nullptr;
    // snmp_sess_open copies every string and object id it is given.
    if (auth.version == 2) {
        s->version = SNMP_VERSION_2c;
        s->community = reinterpret_cast<u_char*>(const_cast<char*>(auth.v2cCommunity));
        s->community_len = strnlen(auth.v2cCommunity, sizeof auth.v2cCommunity - 1);
    } else if (auth.version == 4) {
        s->version = SNMP_VERSION_3;
        s->securityName = const_cast<char*>(auth.userName);
        s->securityNameLen = strnlen(auth.userName, sizeof auth.userName - 1);
        s->securityModel = USM_SEC_MODEL_NUMBER;
        s->securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
        if (trace) trace->info("authProtocol: %d,privProtocol:%d", static_cast<int>(auth.authProtocol),
                               static_cast<int>(auth.privProtocol));
        const oid* id = nullptr;
        size_t idLength = 0;
        AuthProtocolOid(auth.authProtocol, id, idLength);
        s->securityAuthProto = const_cast<oid*>(id);
        s->securityAuthProtoLen = idLength;
        PrivProtocolOid(auth.privProtocol, id, idLength);
        s->securityPrivProto = const_cast<oid*>(id);
        s->securityPrivProtoLen = idLength;
        s->securityAuthKeyLen = USM_AUTH_KU_LEN;
        if (!env->DeriveKey(auth.authProtocol, auth.authKey, s->securityAuthKey, s->securityAuthKeyLen)) {
            if (trace) trace->error("generate_Ku", "SnmpError: %d", snmp_errno);
            return QM_GenSnmpAuthKeyFailed;
        }
        // The privacy key is derived with the authentication protocol's hash.
        s->securityPrivKeyLen = USM_PRIV_KU_LEN;
        if (!env->DeriveKey(auth.authProtocol, auth.privKey, s->securityPrivKey, s->securityPrivKeyLen)) {
            if (trace) trace->error("generate_Ku", "SnmpError: %d", snmp_errno);
            return QM_GenSnmpPrivKeyFailed;
        }
    } else {
        s->version = SNMP_VERSION_1;
        s->community = reinterpret_cast<u_char*>(const_cast<char*>(auth.v1Community));
        s->community_len = strnlen(auth.v1Community, sizeof auth.v1Community - 1);
    }
    handle = snmp_sess_open(s);
    if (!handle) {
        // SNMPv3 asks the agent for its engine id while opening: no answer is no
        // response, not a session that could not be made.
        if (s->version == SNMP_VERSION_3 && (s->s_snmp_errno == SNMPERR_TIMEOUT || snmp_errno == SNMPERR_TIMEOUT)) {
            if (trace) trace->error("snmp_sess_open", "%s", QMFunc::GetErrorStr(QM_SnmpResponseFailed));
            return QM_SnmpResponseFailed;
        }
        if (trace) trace->error("snmp_sess_open", "%s", QMFunc::GetErrorStr(QM_OpenSnmpSessionFailed));
        return QM_OpenSnmpSessionFailed;
    }
    return QM_Success;
}

}  // namespace

QMCOMError NetSnmpHandler::GetOnce(CFTrace* trace, const char* ip, const char* oidText,
                                   const _SNMP_Auth_Data_st& auth, uint32_t timeout, uint32_t& size, char*& data)
{
    char peer[128];
    if (QMFunc::CheckIpAddrFamily(ip) == IPAddrFamily_IPv6)
        std::snprintf(peer, sizeof peer, "udp6:[%s]:161", ip);
    else
        std::snprintf(peer, sizeof peer, "udp:%s:161", ip);
    const long version = auth.version == 4 ? SNMP_VERSION_3 : auth.version == 2 ? SNMP_VERSION_2c : SNMP_VERSION_1;

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (!pdu) {
        if (trace) trace->error("snmp_pdu_create", "%s", QMFunc::GetErrorStr(QM_CreateSnmpPDUFailed));
        return QM_CreateSnmpPDUFailed;
    }
    oid name[MAX_OID_LEN];
    size_t nameLength = 128;
    if (!snmp_parse_oid(oidText, name, &nameLength)) {
        snmp_free_pdu(pdu);
        if (trace) trace->error("snmp_parse_oid", "%s", QMFunc::GetErrorStr(QM_ParseSnmpOIDFailed));
        return QM_ParseSnmpOIDFailed;
    }
    snmp_add_null_var(pdu, name, nameLength);

    SnmpSessionCache& cache = SnmpSessionCache::Instance();
    std::string key = SnmpSessionCache::Key(peer, auth);
    void* handle = cache.Take(key);
    if (!handle) {
        netsnmp_session session;
        std::memset(&session, 0, sizeof session);
        snmp_sess_init(&session);
        session.retries = 0;
        session.timeout = static_cast<long>(timeout) * 1000L;
        session.peername = peer;
        QMCOMError e = OpenSession(trace, m_env, &session, auth, handle);
        QMSecretKeys::Wipe(session.securityAuthKey, sizeof session.securityAuthKey);
        QMSecretKeys::Wipe(session.securityPrivKey, sizeof session.securityPrivKey);
        if (e != QM_Success) {
            snmp_free_pdu(pdu);
            QMSecretKeys::Wipe(key.data(), key.size());
            return e;
        }
    }
    netsnmp_session* open = snmp_sess_session(handle);
    open->timeout = static_cast<long>(timeout) * 1000L;
    open->retries = 0;

    netsnmp_pdu* response = nullptr;
    int status = snmp_sess_synch_response(handle, pdu, &response);  // frees pdu
    QMCOMError e = QM_InvalidSnmpResponseData;
    if (status != STAT_SUCCESS || !response) {
        int snmpErr = open->s_snmp_errno;
        if (trace)
            trace->error("snmp_sess_synch_response", "IP: %s, Version: %s, StatError: %d, SnmpError: %d", peer,
                         VersionText(version), status, snmpErr);
        e = snmpErr == SNMPERR_AUTHENTICATION_FAILURE ? QM_SnmpAuthenticationError
            : snmpErr == SNMPERR_UNKNOWN_USER_NAME    ? QM_InvalidSnmpUserName
                                                      : QM_SnmpResponseFailed;
    } else if (response->errstat != SNMP_ERR_NOERROR) {
        if (trace)
            trace->error("snmp_sess_synch_response", "IP: %s, Version: %s, StatError: %d", peer, VersionText(version),
                         static_cast<int>(response->errstat));
        e = QM_SnmpStatusError;
    } else {
        for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
            if (v->type != ASN_OCTET_STR || v->val_len == 0) {
                if (trace)
                    trace->warning(nullptr, "IP: %s, OID: %s, Type: %d(Not ASN_OCTET_STR), Length: %u", ip, oidText,
                                   static_cast<int>(v->type), static_cast<unsigned>(v->val_len));
                continue;
            }
            uint32_t length = static_cast<uint32_t>(v->val_len);
            char* block = static_cast<char*>(QMCOM_Alloc(static_cast<int>(length + 1)));
            if (!block) {
                if (trace) trace->error("QMCOM_Alloc", "Size: %u", length + 1);
                e = QM_OutOfMemory;
                break;
            }
            std::memcpy(block, v->val.string, length);
            size = length;
            data = block;
            if (trace) {
                trace->debug("IP: %s, OID: %s, Length: %u", ip, oidText, length);
                trace->viewhex(length, block);
            }
            e = QM_Success;
            break;
        }
    }
    if (response) snmp_free_pdu(response);
    // A session that got an answer serves the next request to this printer; one that
    // did not is closed (its socket may hold a late answer).
    if (status == STAT_SUCCESS && response)
        cache.Give(key, handle);
    else
        snmp_sess_close(handle);
    QMSecretKeys::Wipe(key.data(), key.size());
    return e;
}
