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

const char kSysDescr[] = "1.3.6.1.2.1.1.1.0";
const char kHrDeviceDescr[] = "1.3.6.1.2.1.25.3.2.1.4";
constexpr uint32_t kAclHead = 16;

// The 256- and 387-byte answers differ only in the width of their text fields.
struct AnswerLayout {
    uint32_t width;
    uint32_t v1, v2c, user, auth, priv, authProto, privProto;
};
constexpr AnswerLayout kShort{32, 1, 33, 97, 129, 161, 193, 194};
constexpr AnswerLayout kLong{64, 1, 65, 193, 257, 321, 385, 386};

template <size_t N>
void CopyField(char (&dst)[N], const unsigned char* src, uint32_t width, uint32_t cap)
{
    size_t n = strnlen(reinterpret_cast<const char*>(src), width);
    if (n > cap) n = cap;
    if (n > N - 1) n = N - 1;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}

// The private connection of one credential query; closed and stopped on every path.
class PrivateTcp {
public:
    explicit PrivateTcp(CLogger* logger) : m_tcp(logger) {}
    ~PrivateTcp() { Close(); }
    QMCOMError Open(CFTrace* trace, const char* ip, uint16_t port, uint32_t timeout)
    {
        m_trace = trace;
        if (m_tcp.Init_Impl(trace, 0) != QM_Success) return QM_InitSocketEnvFailed;
        m_inited = true;
        return m_tcp.Connect_Impl(trace, ip, port, timeout);
    }
    QMCOMError Send(uint32_t timeout, uint32_t size, const char* data) { return m_tcp.SendSync(timeout, size, data, ++m_uid); }
    QMCOMError Recv(uint32_t timeout, uint32_t wanted, uint32_t& size, char*& data)
    {
        size = wanted;
        QMCOMError e = m_tcp.RecvSync(timeout, size, data, ++m_uid);
        // A receive of exactly n bytes that hands back another count is a broken reply.
        if (e == QM_Success && size != wanted) {
            QMCOM_Free(data);
            data = nullptr;
            e = QM_InvalidDataSize;
        }
        return e;
    }
    void Close()
    {
        if (!m_inited) return;
        m_inited = false;
        m_tcp.Disconnect_Impl(m_trace);
        m_tcp.Deinit_Impl(m_trace);
    }

private:
    IOTcpImpl m_tcp;
    CFTrace* m_trace = nullptr;
    bool m_inited = false;
    uint32_t m_uid = 0;
};

}  // namespace

void BuildAuthDataRequest(unsigned char* out)
{
    // The fixed frame of an ACL request with an empty payload; the head says 0xFFA1, length 0.
    TLACLInterface::BuildRequest(0, 0xFFA1, nullptr, 0, std::string(), out);
    out[kAclHeadOffset + 4] = 0x00;
    out[kAclHeadOffset + 5] = 0x00;
}

void FormatAuthData(const _SNMP_Auth_Data_st* a, char* text, size_t size)
{
    if (!a) {
        std::snprintf(text, size, "SNMP_AuthData: NULL");
        return;
    }
    const char* m = "***";
    char user[257];
    QMFunc::StrNcpy(user, 256, a->userName);
    switch (a->version) {
    case 1: std::snprintf(text, size, "SNMP_AuthData: { Version: v1, Community: %s }", m); break;
    case 2: std::snprintf(text, size, "SNMP_AuthData: { Version: v2c, Community: %s }", m); break;
    case 3:
        std::snprintf(text, size, "SNMP_AuthData: { Version: v2c, Community: %s; Version: v1, Community: %s }", m, m);
        break;
    case 4: std::snprintf(text, size, "SNMP_AuthData: { Version: v3, User: %s, Auth: %s, Priv: %s }", user, m, m); break;
    case 5:
        std::snprintf(text, size,
                      "SNMP_AuthData: { Version: v3, User: %s, Auth: %s, Priv: %s; Version: v1, Community: %s }", user,
                      m, m, m);
        break;
    case 6:
        std::snprintf(text, size,
                      "SNMP_AuthData: { Version: v3, User: %s, Auth: %s, Priv: %s; Version: v2c, Community: %s }",
                      user, m, m, m);
        break;
    case 7:
        std::snprintf(text, size,
                      "SNMP_AuthData: { Version: v3, User: %s, Auth: %s, Priv: %s; Version: v2c, Community: %s; "
                      "Version: v1, Community: %s }",
                      user, m, m, m, m);
        break;
    case 255: std::snprintf(text, size, "SNMP_AuthData: { Version: INTER }"); break;
    default: std::snprintf(text, size, "SNMP_AuthData: { Version: Unknown }"); break;
    }
}

QMCOMError ParseAuthDataAnswer(CFTrace* trace, uint32_t length, unsigned char* answer, const unsigned char* key,
                               uint32_t keyLength, _SNMP_Auth_Data_st* record)
{
    // Shorter than its layout's text fields: refused before anything is read.
    if (length != 256 && length < kLong.priv + kLong.width) {
        if (trace) trace->error("ParseAuthData", "Length: %u (expected 256 or at least 385)", length);
        return QM_InvalidDataSize;
    }
    QMFunc::RC4Crypt(length, answer, keyLength, key);
    uint32_t version = answer[0] & 7u;
    if (version == 0) {
        if (trace) trace->error("ParseAuthData", "SNMPVer: %d", static_cast<int>(static_cast<signed char>(answer[0])));
        return QM_InvalidSnmpVersion;
    }
    const AnswerLayout& L = length == 256 ? kShort : kLong;
    _SNMP_Auth_Data_st out = *record;
    CopyField(out.v1Community, answer + L.v1, L.width, 32);
    CopyField(out.v2cCommunity, answer + L.v2c, L.width, 32);
    CopyField(out.userName, answer + L.user, L.width, L.width);
    CopyField(out.authKey, answer + L.auth, L.width, L.width);
    CopyField(out.privKey, answer + L.priv, L.width, L.width);
    out.version = version;
    if ((length == 256 || length == 387) && (version & 4u)) {
        uint32_t authProto = answer[L.authProto];
        uint32_t privProto = answer[L.privProto];
        out.authProtocol = authProto >= 4 ? 0 : authProto;
        if (trace) trace->info("ParseAuthData authProtocol: %d .", static_cast<int>(out.authProtocol));
        out.privProtocol = privProto >= 3 ? 0 : privProto;
        if (trace) trace->info("ParseAuthData privProtocol:%d .", static_cast<int>(out.privProtocol));
        bool valid = out.authProtocol >= 1 && out.authProtocol <= 3 && (out.privProtocol == 1 || out.privProtocol == 2);
        out.RedDa.mfrInfo = valid ? 1 : 0;
        if (trace)
            trace->info("ParseAuthData iAclDataSize :%d, pAuthData->RedDa.mfrInfo :%d, authProtocol: %d, "
                        "privProtocol:%d End",
                        static_cast<int>(length == 256 ? 256 : 387), static_cast<int>(out.RedDa.mfrInfo),
                        static_cast<int>(out.authProtocol), static_cast<int>(out.privProtocol));
    }
    *record = out;
    QMSecretKeys::Wipe(&out, sizeof out);
    return QM_Success;
}

// ---- handle ----

IOSnmpInterface::~IOSnmpInterface()
{
    // Not deinitialised by contract, but a forgotten handler must not keep its thread.
    delete m_handler;
    m_handler = nullptr;
}

QMCOMError IOSnmpInterface::CheckAuthData(const _SNMP_Auth_Data_st* auth)
{
    if (!auth) return QM_NullPointer;
    if ((auth->version >= 1 && auth->version <= 7) || auth->version == 255) return QM_Success;
    return QM_InvalidSnmpVersion;
}

QMCOMError IOSnmpInterface::Init(const char* ip)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "Init", &ret);
    trace.call("IP: %s", ip ? ip : "(null)");
    if (!ip) return ret = QM_NullPointer;
    if (!*ip) return ret = QM_EmptyString;
    IPAddrFamily family = QMFunc::CheckIpAddrFamily(ip);
    if (family != IPAddrFamily_IPv4 && family != IPAddrFamily_IPv6) return ret = QM_InvalidIPAddress;
    if (!m_state.TryLock()) return ret = QM_AlreadyInitialized;
    m_handler = new (std::nothrow) NetSnmpHandler(m_logger);
    if (!m_handler) {
        trace.error("new", "Class: NetSnmpHandler");
        m_state.TryUnlock();
        return ret = QM_OutOfMemory;
    }
    ret = Init_Impl(&trace, ip);
    if (ret != QM_Success) {
        delete m_handler;
        m_handler = nullptr;
        m_state.TryUnlock();
    }
    return ret;
}

QMCOMError IOSnmpInterface::Deinit()
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "Deinit", &ret);
    trace.call();
    if (!m_state.TryUnlock()) return ret = QM_NotInitialized;
    ret = Deinit_Impl(&trace);
    delete m_handler;
    m_handler = nullptr;
    return ret;
}

QMCOMError IOSnmpInterface::QueryAuthData(uint16_t port, uint32_t timeout, _SNMP_Auth_Data_st* auth)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "QueryAuthData", &ret);
    trace.call("Port: %hu, Timeout: %u, pAuthData: %p", port, timeout, static_cast<void*>(auth));
    if (!auth) return ret = QM_NullPointer;
    if (!m_state.State()) return ret = QM_NotInitialized;
    return ret = QueryAuthData_Impl(&trace, port, timeout, auth);
}

QMCOMError IOSnmpInterface::QueryAuthDataPro(uint16_t port, uint32_t timeout, _QM_Packet_st* command,
                                             _QM_Packet_st* answer)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "QueryAuthDataPro", &ret);
    trace.call("Port: %hu, Timeout: %u, pPktCMD size: %d", port, timeout,
               command ? static_cast<int>(command->iSize) : 0);
    if (!command || !command->pData) return ret = QM_NullPointer;
    if (!m_state.State()) return ret = QM_NotInitialized;
    return ret = QueryAuthDataPro_Impl(&trace, port, timeout, command, answer);
}

QMCOMError IOSnmpInterface::Sync_QueryModelName(_SNMP_Auth_Data_st* auth, uint32_t timeout, char* modelName, bool pro)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "Sync_QueryModelName", &ret);
    char line[1024];
    FormatAuthData(auth, line, sizeof line);
    trace.call("%s, Timeout: %u, pModelName: %p", line, timeout, static_cast<void*>(modelName));
    if ((ret = CheckAuthData(auth)) != QM_Success) return ret;
    if (!modelName) return ret = QM_NullPointer;
    if (!m_state.State()) return ret = QM_NotInitialized;
    return ret = pro ? Sync_QueryModelNamePro_Impl(&trace, auth, timeout, modelName)
                     : Sync_QueryModelName_Impl(&trace, auth, timeout, modelName);
}

QMCOMError IOSnmpInterface::Sync_GetStatusInfo(_SNMP_Auth_Data_st* auth, const char* oid, uint32_t timeout,
                                               uint32_t& size, char*& data)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "Sync_GetStatusInfo", &ret);
    char line[1024];
    FormatAuthData(auth, line, sizeof line);
    trace.call("%s, OID: %s, Timeout: %u", line, oid ? oid : "(null)", timeout);
    if ((ret = CheckAuthData(auth)) != QM_Success) return ret;
    if (!oid) return ret = QM_NullPointer;
    if (!*oid) return ret = QM_EmptyString;
    if (!m_state.State()) return ret = QM_NotInitialized;
    return ret = Sync_GetStatusInfo_Impl(&trace, auth, oid, timeout, size, data);
}

QMCOMError IOSnmpInterface::Async_GetStatusInfo(const _SNMP_Auth_Data_st* auth, const char* oid, uint32_t timeout,
                                                QM_SnmpStatusCallback callback, void* userdata)
{
    QMCOMError ret = QM_Success;
    CFTraceEnum trace(this, m_logger, "IOSnmpInterface", "Async_GetStatusInfo", &ret);
    char line[1024];
    FormatAuthData(auth, line, sizeof line);
    trace.call("%s, OID: %s, Timeout: %u, pCallback: %p, pUserdata: %p", line, oid ? oid : "(null)", timeout,
               reinterpret_cast<void*>(callback), userdata);
    if ((ret = CheckAuthData(auth)) != QM_Success) return ret;
    if (!oid) return ret = QM_NullPointer;
    if (!*oid) return ret = QM_EmptyString;
    if (!callback) return ret = QM_NullCallbackPointer;
    if (!m_state.State()) return ret = QM_NotInitialized;
    return ret = Async_GetStatusInfo_Impl(&trace, auth, oid, timeout, callback, userdata);
}

QMCOMError IOSnmpInterface::Init_Impl(CFTrace* trace, const char* ip)
{
    QMFunc::StrNcpy(m_ip, 65, ip);
    return m_handler->Init(trace);
}

QMCOMError IOSnmpInterface::Deinit_Impl(CFTrace* trace)
{
    if (m_handler) m_handler->Deinit(trace);
    return QM_Success;
}

QMCOMError IOSnmpInterface::Sync_QueryModelName_Impl(CFTrace* trace, _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                                     char* modelName)
{
    return m_handler->Sync_QueryModelName(trace, m_ip, kSysDescr, auth, timeout, modelName);
}

QMCOMError IOSnmpInterface::Sync_QueryModelNamePro_Impl(CFTrace* trace, _SNMP_Auth_Data_st* auth, uint32_t timeout,
                                                        char* modelName)
{
    const char* oid = auth->RedDa.mfrInfo == 2 ? kHrDeviceDescr : kSysDescr;
    return m_handler->Sync_QueryModelName(trace, m_ip, oid, auth, timeout, modelName);
}

QMCOMError IOSnmpInterface::Sync_GetStatusInfo_Impl(CFTrace* trace, _SNMP_Auth_Data_st* auth, const char* oid,
                                                    uint32_t timeout, uint32_t& size, char*& data)
{
    return m_handler->Sync_GetStatusInfo(trace, m_ip, oid, auth, timeout, size, data);
}

QMCOMError IOSnmpInterface::Async_GetStatusInfo_Impl(CFTrace* trace, const _SNMP_Auth_Data_st* auth, const char* oid,
                                                     uint32_t timeout, QM_SnmpStatusCallback callback, void* userdata)
{
    return m_handler->Async_GetStatusInfo(trace, m_ip, oid, auth, timeout, callback, userdata);
}

QMCOMError IOSnmpInterface::ParseAuthData(CFTrace* trace, uint32_t length, char* answer, _SNMP_Auth_Data_st* auth)
{
    std::string key;
    if (!QMSecretKeys::AuthDataKey(key)) {
        if (trace) trace->error("AuthDataKey", "%s", "the setting AuthDataKey is not set (256 letters and digits)");
        return QM_NotSupported;
    }
    QMCOMError e = ParseAuthDataAnswer(trace, length, reinterpret_cast<unsigned char*>(answer),
                                       reinterpret_cast<const unsigned char*>(key.data()),
                                       static_cast<uint32_t>(key.size()), auth);
    QMSecretKeys::Wipe(key.data(), key.size());
    return e;
}

QMCOMError IOSnmpInterface::QueryAuthData_Impl(CFTrace* trace, uint16_t port, uint32_t timeout,
                                               _SNMP_Auth_Data_st* auth)
{
    unsigned char request[kAuthDataRequestSize];
    BuildAuthDataRequest(request);
    // Without the key no answer could be read: do not ask the printer at all.
    std::string key;
    if (!QMSecretKeys::AuthDataKey(key)) {
        if (trace) trace->error("AuthDataKey", "%s", "the setting AuthDataKey is not set (256 letters and digits)");
        return QM_NotSupported;
    }
    QMSecretKeys::Wipe(key.data(), key.size());

    // Credential answers must not reach the log: the connection is redacted.
    PrivateTcp tcp(m_logger);
    QMCOMError e = tcp.Open(trace, m_ip, port, timeout);
    if (e != QM_Success) return e;
    e = tcp.Send(timeout, kAuthDataRequestSize, reinterpret_cast<const char*>(request));
    if (e != QM_Success) return e;
    uint32_t size = 0;
    char* head = nullptr;
    e = tcp.Recv(timeout, kAclHead, size, head);
    if (e != QM_Success) return e;
    const auto* h = reinterpret_cast<const unsigned char*>(head);
    auto be16 = [h](int at) { return static_cast<unsigned>((h[at] << 8) | h[at + 1]); };
    unsigned pre = be16(0), cmd = be16(2), ret = be16(4);
    uint16_t len = static_cast<uint16_t>(be16(6));
    QMCOM_Free(head);
    if (trace) trace->debug("ACLHeader: Pre: 0x%04x, Cmd: 0x%04x, Ret: 0x%04x, Len: %hu", pre, cmd, ret, len);
    if (len == 0) return QM_InvalidDataSize;
    char* answer = nullptr;
    e = tcp.Recv(timeout, len, size, answer);
    tcp.Close();
    if (e != QM_Success) return e;
    e = ParseAuthData(trace, len, answer, auth);
    QMSecretKeys::Wipe(answer, len);
    QMCOM_Free(answer);
    return e;
}

QMCOMError IOSnmpInterface::QueryAuthDataPro_Impl(CFTrace* trace, uint16_t port, uint32_t timeout,
                                                  _QM_Packet_st* command, _QM_Packet_st* answer)
{
    if (!command || !command->pData) {
        if (trace) trace->error("QueryAuthDataPro_Impl", "the parameter is incorrect.");
        return QM_NullPointer;
    }
    if (command->iSize == 0) {
        if (trace) trace->error("QueryAuthDataPro_Impl", "the parameter is incorrect.");
        return QM_InvalidDataSize;
    }
    if (!answer || !answer->pData) return QM_NullPointer;
    uint32_t wanted = answer->iSize;
    if (wanted == 0) return QM_InvalidDataSize;

    // Credential answers must not reach the log: the connection is redacted.
    PrivateTcp tcp(m_logger);
    QMCOMError e = tcp.Open(trace, m_ip, port, timeout);
    if (e != QM_Success) return e;
    if (trace) trace->debug("QueryAuthDataPro_Impl pPktCMD size: %d", static_cast<int>(command->iSize));
    e = tcp.Send(timeout, command->iSize, command->pData);
    if (e != QM_Success) return e;
    if (trace) trace->debug("pPktRecv size: %d", static_cast<int>(wanted));
    uint32_t size = 0;
    char* data = nullptr;
    e = tcp.Recv(timeout, wanted, size, data);
    tcp.Close();
    if (e != QM_Success) return e;
    if (trace) trace->debug("ioTcp Disconnect_Impl Deinit_Impl");
    std::memcpy(answer->pData, data, size);
    QMSecretKeys::Wipe(data, size);
    QMCOM_Free(data);
    return QM_Success;
}
