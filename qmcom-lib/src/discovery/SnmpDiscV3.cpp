#include "discovery/SnmpDiscV3.h"

#include "log/CFTrace.h"
#include "net/CSockAddr.h"
#include "snmp/NetSnmpHandler.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

namespace disc {
namespace {

std::string OidText(const oid* name, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (i) out += '.';
        out += std::to_string(name[i]);
    }
    return out;
}

}  // namespace

bool SnmpV3Get(CFTrace& trace, IPAddrFamily family, const QM_AdapterInfo_st& adapter,
               const QMSecretKeys::FallbackCredential& credential, uint32_t timeout,
               const std::vector<std::string>& oids, SnmpAnswer& answer)
{
    NetSnmpEnv& env = NetSnmpEnv::GetInstance();
    env.Init();
    char peer[320];
    if (family == IPAddrFamily_IPv6)
        std::snprintf(peer, sizeof peer, "udp6:[FF02::116%%%s]:161", adapter.name);
    else
        std::snprintf(peer, sizeof peer, "udp:255.255.255.255:161");
    netsnmp_transport* transport = netsnmp_tdomain_transport(peer, 0, family == IPAddrFamily_IPv6 ? "udp6" : "udp");
    if (!transport) {
        trace.warning("netsnmp_tdomain_transport", "Adapter: %s", adapter.name);
        env.Deinit();
        return false;
    }
    int on = 1;
    setsockopt(transport->sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The probe and the request leave by this adapter only.
    if (setsockopt(transport->sock, SOL_SOCKET, SO_BINDTODEVICE, adapter.name,
                   static_cast<socklen_t>(std::strlen(adapter.name))) != 0)
        trace.warning("setsockopt", "Adapter: %s, Option: SO_BINDTODEVICE, SysError: %s", adapter.name,
                      std::strerror(errno));

    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_3;
    s.retries = 0;
    s.timeout = static_cast<long>(timeout) * 1000L;
    s.securityName = const_cast<char*>(credential.name.c_str());
    s.securityNameLen = credential.name.size();
    s.securityModel = USM_SEC_MODEL_NUMBER;
    s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    s.securityAuthProto = const_cast<oid*>(usmHMACMD5AuthProtocol);
    s.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
    s.securityPrivProto = const_cast<oid*>(usmDESPrivProtocol);
    s.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
    s.securityAuthKeyLen = USM_AUTH_KU_LEN;
    s.securityPrivKeyLen = USM_PRIV_KU_LEN;
    bool keys = env.DeriveKey(0, credential.auth.c_str(), s.securityAuthKey, s.securityAuthKeyLen) &&
                env.DeriveKey(0, credential.priv.c_str(), s.securityPrivKey, s.securityPrivKeyLen);
    // snmp_sess_add copies what it keeps; it probes the engine id over our transport.
    void* handle = keys ? snmp_sess_add(&s, transport, nullptr, nullptr) : nullptr;
    QMSecretKeys::Wipe(s.securityAuthKey, sizeof s.securityAuthKey);
    QMSecretKeys::Wipe(s.securityPrivKey, sizeof s.securityPrivKey);
    if (!handle) {
        if (!keys) netsnmp_transport_free(transport);
        trace.info("Adapter: %s, SNMPv3: no agent answered the engine probe", adapter.name);
        env.Deinit();
        return false;
    }

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    for (const std::string& text : oids) {
        oid name[MAX_OID_LEN];
        size_t length = MAX_OID_LEN;
        if (snmp_parse_oid(text.c_str(), name, &length)) snmp_add_null_var(pdu, name, length);
    }
    netsnmp_pdu* response = nullptr;
    bool ok = snmp_sess_synch_response(handle, pdu, &response) == STAT_SUCCESS && response &&
              response->errstat == SNMP_ERR_NOERROR;
    if (ok && response->transport_data && static_cast<size_t>(response->transport_data_length) >= sizeof(netsnmp_indexed_addr_pair)) {
        auto* pair = static_cast<netsnmp_indexed_addr_pair*>(response->transport_data);
        QM_SockAddr_st from{};
        size_t len = pair->remote_addr.sa.sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        std::memcpy(&from.addr, &pair->remote_addr, len);
        from.length = static_cast<uint32_t>(len);
        CSockAddr sender;
        if (sender.SetSockAddr(&from)) answer.ip = sender.Text();
    }
    if (ok) {
        for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
            SnmpVarBind bind;
            bind.oid = OidText(v->name, v->name_length);
            bind.type = v->type;
            if (v->type == ASN_OCTET_STR && v->val.string)
                bind.value.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
            answer.binds.push_back(bind);
        }
    }
    if (response) snmp_free_pdu(response);
    snmp_sess_close(handle);
    env.Deinit();
    return ok && !answer.ip.empty();
}

}  // namespace disc
