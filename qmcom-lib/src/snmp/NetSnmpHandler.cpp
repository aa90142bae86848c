#include "snmp/NetSnmpHandler.h"

#include "acl/QMSecretKeys.h"
#include "base/CEvent.h"
#include "log/CFTrace.h"
#include "log/CLogger.h"
#include "util/QMFunc.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kSyncSlackMs = 200;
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

uint32_t SaturatedWait(uint32_t timeout, uint32_t attempts)
{
    uint64_t ms = (static_cast<uint64_t>(timeout) + kSyncSlackMs) * attempts;
    return ms >= 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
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
        for (const auto& e : m_keys)
            if (e.protocol == proto && e.passPhrase == passPhrase && e.key.size() <= keyLength) {
                std::memcpy(key, e.key.data(), e.key.size());
                keyLength = e.key.size();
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
    CAutoLock guard(m_lock);
    if (m_keys.size() >= kMaxKeyCache) {
        QMSecretKeys::Wipe(m_keys.front().passPhrase.data(), m_keys.front().passPhrase.size());
        m_keys.erase(m_keys.begin());
    }
    m_keys.push_back({proto, passPhrase, std::vector<unsigned char>(key, key + keyLength)});
    return true;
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

NetSnmpHandler::NetSnmpHandler(CLogger* logger)
    : m_env(&NetSnmpEnv::GetInstance()),
      m_logger(logger),
      m_contexts(this, logger),
      m_queue(this, logger),
      m_thread(this, logger)
{
}

NetSnmpHandler::~NetSnmpHandler() { Deinit(nullptr); }

QMCOMError NetSnmpHandler::Init(CFTrace*)
{
    if (m_started) return QM_AlreadyInitialized;
    if (!m_queue.Create()) return QM_CreateQueueFailed;
    if (!m_thread.Create(&NetSnmpHandler::SnmpThreadProc, this)) {
        m_queue.Close();
        return QM_CreateThreadFailed;
    }
    m_env->Init();
    m_started = true;
    return QM_Success;
}

QMCOMError NetSnmpHandler::Deinit(CFTrace*)
{
    if (!m_started) return QM_Success;
    m_started = false;
    m_thread.Terminate();
    m_queue.Post<void>(nullptr);
    m_thread.Close();
    // Requests the worker never reached end as cancelled.
    for (auto* item : m_queue.CloseAndTake<QM_Context_st>()) {
        QM_Context_st* ctx = m_contexts.Find(item);
        if (!ctx) continue;
        ctx->Error = QM_OperationCanceled;
        Complete(ctx);
    }
    m_env->Deinit();
    return QM_Success;
}

bool NetSnmpHandler::SnmpThreadProc(void* self) { return static_cast<NetSnmpHandler*>(self)->Turn(); }

bool NetSnmpHandler::Turn()
{
    QM_Context_st* item = nullptr;
    if (!m_queue.Get(item)) return false;
    QM_Context_st* ctx = m_contexts.Find(item);
    if (!ctx) return true;
    if (ctx->Type == CtxSnmpStat) {
        auto* s = static_cast<QM_SnmpStatContext_st*>(ctx);
        CFTrace trace(this, m_logger, "NetSnmpHandler", "GetStatusInfo");
        std::vector<_SNMP_Auth_Data_st> attempts = SnmpAttemptList(s->AuthData);
        if (attempts.empty()) s->Error = QM_InvalidSnmpVersion;
        for (const auto& a : attempts) {
            s->AuthData = a;
            s->Error = GetStatusInfo(&trace, s);
            if (s->Error == QM_Success) break;
        }
        for (auto& a : attempts) QMSecretKeys::Wipe(&a, sizeof a);
    } else {
        ctx->Error = QM_NotSupported;
    }
    Complete(ctx);
    return true;
}

// Hands a finished record back: the worker's reference (taken by Find) goes here.
void NetSnmpHandler::Complete(QM_Context_st* ctx)
{
    if (!ctx->IsAsync) {
        static_cast<CEvent*>(ctx->pNotify)->Set();
        m_contexts.Release(ctx);
        return;
    }
    if (ctx->pNotify && ctx->Type == CtxSnmpStat) {
        auto* s = static_cast<QM_SnmpStatContext_st*>(ctx);
        auto callback = reinterpret_cast<QM_SnmpStatusCallback>(ctx->pNotify);
        callback(ctx->Error, &s->AuthData, StatusParseFormat_Raw, ctx->Error == QM_Success ? ctx->RecvSize : 0,
                 ctx->Error == QM_Success ? ctx->pRecvData : nullptr, ctx->pUserdata);
    }
    m_contexts.Release(ctx);
    m_contexts.Release(ctx);
}

QM_SnmpStatContext_st* NetSnmpHandler::Post(CFTrace*, const char* ip, const char* oid,
                                            const _SNMP_Auth_Data_st* auth, uint32_t timeout, bool async,
                                            QMCOMError& error)
{
    auto* ctx = static_cast<QM_SnmpStatContext_st*>(m_contexts.Create(CtxSnmpStat, 0, async, !async));
    if (!ctx) {
        error = QM_OutOfMemory;
        return nullptr;
    }
    ctx->Timeout = timeout;
    ctx->AuthData = *auth;
    QMFunc::StrNcpy(ctx->IP, 65, ip);
    QMFunc::StrNcpy(ctx->OID, 128, oid);
    error = QM_Success;
    return ctx;
}

QMCOMError NetSnmpHandler::Wait(QM_SnmpStatContext_st* ctx, uint32_t timeout, uint32_t version)
{
    if (!m_queue.Post(static_cast<QM_Context_st*>(ctx))) {
        m_contexts.ReleaseByCaller(ctx);
        return QM_PostIORequstFailed;
    }
    bool done = static_cast<CEvent*>(ctx->pNotify)->Wait(SaturatedWait(timeout, SnmpAttemptCount(version)));
    return done ? ctx->Error : QM_Timeout;
}

QMCOMError NetSnmpHandler::Sync_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid,
                                              _SNMP_Auth_Data_st* auth, uint32_t timeout, uint32_t& size,
                                              char*& data)
{
    size = 0;
    data = nullptr;
    QMCOMError e = QM_Success;
    QM_SnmpStatContext_st* ctx = Post(trace, ip, oid, auth, timeout, false, e);
    if (!ctx) return e;
    e = Wait(ctx, timeout, auth->version);
    if (e == QM_PostIORequstFailed) return e;
    if (e == QM_Success) {
        size = ctx->RecvSize;
        data = ctx->pRecvData;
        ctx->pRecvData = nullptr;
        *auth = ctx->AuthData;
    }
    QMSecretKeys::Wipe(&ctx->AuthData, sizeof ctx->AuthData);
    m_contexts.ReleaseByCaller(ctx);
    return e;
}

QMCOMError NetSnmpHandler::Async_GetStatusInfo(CFTrace* trace, const char* ip, const char* oid,
                                               const _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                               QM_SnmpStatusCallback callback, void* userdata)
{
    QMCOMError e = QM_Success;
    QM_SnmpStatContext_st* ctx = Post(trace, ip, oid, auth, timeout, true, e);
    if (!ctx) return e;
    ctx->pNotify = reinterpret_cast<void*>(callback);
    ctx->pUserdata = userdata;
    if (!m_queue.Post(static_cast<QM_Context_st*>(ctx))) {
        m_contexts.Release(ctx);
        return QM_PostIORequstFailed;
    }
    return QM_Success;
}

QMCOMError NetSnmpHandler::Sync_QueryModelName(CFTrace* trace, const char* ip, const char* oid,
                                               _SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName)
{
    QMCOMError e = QM_Success;
    QM_SnmpStatContext_st* ctx = Post(trace, ip, oid, auth, timeout, false, e);
    if (!ctx) return e;
    e = Wait(ctx, timeout, auth->version);
    if (e == QM_PostIORequstFailed) return e;
    if (e == QM_Success) {
        *auth = ctx->AuthData;
        char model[129] = {};
        // The block ends in 0 (size + 1 bytes), so it reads as text.
        if (!SnmpModelFromDeviceId(ctx->pRecvData, model)) {
            e = QM_InvalidSnmpResponseData;
        } else {
            std::memcpy(modelName, model, sizeof model);
            if (trace) trace->info("ModelName: %s", modelName);
        }
    }
    QMSecretKeys::Wipe(&ctx->AuthData, sizeof ctx->AuthData);
    m_contexts.ReleaseByCaller(ctx);
    return e;
}

QMCOMError NetSnmpHandler::OpenSnmpSess(CFTrace* trace, void* session, const _SNMP_Auth_Data_st& auth,
                                        void*& handle)
{
    auto* s = static_cast<netsnmp_session*>(session);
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
        if (!m_env->DeriveKey(auth.authProtocol, auth.authKey, s->securityAuthKey, s->securityAuthKeyLen)) {
            if (trace) trace->error("generate_Ku", "SnmpError: %d", snmp_errno);
            return QM_GenSnmpAuthKeyFailed;
        }
        // The privacy key is derived with the authentication protocol's hash.
        s->securityPrivKeyLen = USM_PRIV_KU_LEN;
        if (!m_env->DeriveKey(auth.authProtocol, auth.privKey, s->securityPrivKey, s->securityPrivKeyLen)) {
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
        if (trace) trace->error("snmp_sess_open", "%s", QMFunc::GetErrorStr(QM_OpenSnmpSessionFailed));
        return QM_OpenSnmpSessionFailed;
    }
    return QM_Success;
}

QMCOMError NetSnmpHandler::GetStatusInfo(CFTrace* trace, QM_SnmpStatContext_st* ctx)
{
    netsnmp_session session;
    std::memset(&session, 0, sizeof session);
    snmp_sess_init(&session);
    session.retries = 0;
    session.timeout = static_cast<long>(ctx->Timeout) * 1000L;
    char peer[128];
    if (QMFunc::CheckIpAddrFamily(ctx->IP) == IPAddrFamily_IPv6)
        std::snprintf(peer, sizeof peer, "udp6:[%s]:161", ctx->IP);
    else
        std::snprintf(peer, sizeof peer, "udp:%s:161", ctx->IP);
    session.peername = peer;

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (!pdu) {
        if (trace) trace->error("snmp_pdu_create", "%s", QMFunc::GetErrorStr(QM_CreateSnmpPDUFailed));
        return QM_CreateSnmpPDUFailed;
    }
    oid name[MAX_OID_LEN];
    size_t nameLength = 128;
    if (!snmp_parse_oid(ctx->OID, name, &nameLength)) {
        snmp_free_pdu(pdu);
        if (trace) trace->error("snmp_parse_oid", "%s", QMFunc::GetErrorStr(QM_ParseSnmpOIDFailed));
        return QM_ParseSnmpOIDFailed;
    }
    snmp_add_null_var(pdu, name, nameLength);

    void* handle = nullptr;
    QMCOMError e = OpenSnmpSess(trace, &session, ctx->AuthData, handle);
    QMSecretKeys::Wipe(session.securityAuthKey, sizeof session.securityAuthKey);
    QMSecretKeys::Wipe(session.securityPrivKey, sizeof session.securityPrivKey);
    if (e != QM_Success) {
        snmp_free_pdu(pdu);
        return e;
    }

    netsnmp_pdu* response = nullptr;
    int status = snmp_sess_synch_response(handle, pdu, &response);  // frees pdu
    if (status != STAT_SUCCESS || !response) {
        netsnmp_session* open = snmp_sess_session(handle);
        int snmpErr = open ? open->s_snmp_errno : 0;
        if (trace)
            trace->error("snmp_sess_synch_response", "IP: %s, Version: %s, StatError: %d, SnmpError: %d", peer,
                         VersionText(session.version), status, snmpErr);
        if (response) snmp_free_pdu(response);
        snmp_sess_close(handle);
        if (snmpErr == SNMPERR_AUTHENTICATION_FAILURE) return QM_SnmpAuthenticationError;
        if (snmpErr == SNMPERR_UNKNOWN_USER_NAME) return QM_InvalidSnmpUserName;
        return QM_SnmpResponseFailed;
    }
    if (response->errstat != SNMP_ERR_NOERROR) {
        if (trace)
            trace->error("snmp_sess_synch_response", "IP: %s, Version: %s, StatError: %d", peer,
                         VersionText(session.version), static_cast<int>(response->errstat));
        snmp_free_pdu(response);
        snmp_sess_close(handle);
        return QM_SnmpStatusError;
    }
    e = QM_InvalidSnmpResponseData;
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
        if (v->type != ASN_OCTET_STR || v->val_len == 0) {
            if (trace)
                trace->warning(nullptr, "IP: %s, OID: %s, Type: %d(Not ASN_OCTET_STR), Length: %u", ctx->IP, ctx->OID,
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
        QMCOM_Free(ctx->pRecvData);
        ctx->pRecvData = block;
        ctx->RecvSize = length;
        if (trace) {
            trace->debug("IP: %s, OID: %s, Length: %u", ctx->IP, ctx->OID, length);
            trace->viewhex(length, block);
        }
        e = QM_Success;
        break;
    }
    snmp_free_pdu(response);
    snmp_sess_close(handle);
    return e;
}
