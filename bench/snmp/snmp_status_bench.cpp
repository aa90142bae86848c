// Status requests per second against snmpd in a private namespace (run as root).
// Prints each figure beside net-snmp's new-session GET (v2c; v3 authPriv with its
// keys derived once) and the snmpget program, all measured in the same run, as
// ratios. Goals: one-shot raw v2c >= 1.0 of the floor, JSON >= 0.8, v3 >= 0.5.
#include "snmp/SnmpAgent.h"

#include "product/TLProductSet.h"
#include "qmcom.h"

#include <benchmark/benchmark.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

const char kOid[] = "1.3.6.1.4.1.99999.10.4.2";

std::string Blob()
{
    std::string b(392, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + 3);
    return b;
}

_SNMP_Session_st Session(uint32_t format)
{
    _SNMP_Session_st s{};
    std::strcpy(s.IP, "127.0.0.1");
    std::strcpy(s.ModelName, "KP-3100DN");
    s.AuthData.version = 2;
    std::strcpy(s.AuthData.v2cCommunity, "public");
    s.Timeout = 1000;
    s.Status = 1;
    s.Check = 1;
    s.Format = format;
    return s;
}

bool OursRaw()
{
    auto s = Session(StatusParseFormat_Raw);
    _QM_Packet_st p{0, nullptr};
    QMCOMError e = TL_SNMP_GetStatusInfo_With_OID(&s, kOid, &p);
    QMCOM_Free(p.pData);
    return e == QM_Success;
}

bool OursV3()
{
    _SNMP_Session_st s = Session(StatusParseFormat_Raw);
    std::memset(&s.AuthData, 0, sizeof s.AuthData);
    s.AuthData.version = 4;
    std::strcpy(s.AuthData.userName, "shauser");
    std::strcpy(s.AuthData.authKey, "shaauth1234");
    std::strcpy(s.AuthData.privKey, "shapriv1234");
    s.AuthData.authProtocol = 1;
    s.AuthData.privProtocol = 1;
    _QM_Packet_st p{0, nullptr};
    QMCOMError e = TL_SNMP_GetStatusInfo_With_OID(&s, kOid, &p);
    QMCOM_Free(p.pData);
    return e == QM_Success;
}

bool OursJson()
{
    auto s = Session(StatusParseFormat_Json);
    _QM_Packet_st p{0, nullptr};
    QMCOMError e = TL_SNMP_GetStatusInfo(&s, &p);
    QMCOM_Free(p.pData);
    return e == QM_Success;
}

// One SNMP handle kept open: what a caller that polls one printer pays per GET.
IO_HANDLE g_handle = nullptr;
bool HandleReused()
{
    _SNMP_Auth_Data_st a{};
    a.version = 2;
    std::strcpy(a.v2cCommunity, "public");
    uint32_t size = 0;
    char* data = nullptr;
    QMCOMError e = IO_SNMP_Sync_GetStatusInfo(g_handle, &a, kOid, 1000, &size, &data);
    QMCOM_Free(data);
    return e == QM_Success && size == 392;
}

// Opens a session as filled in, sends one GET of the status object, closes it.
bool GetOnNewSession(netsnmp_session& s)
{
    s.retries = 0;
    s.timeout = 1000000;
    void* h = snmp_sess_open(&s);
    if (!h) return false;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    oid name[MAX_OID_LEN];
    size_t len = MAX_OID_LEN;
    snmp_parse_oid(kOid, name, &len);
    snmp_add_null_var(pdu, name, len);
    netsnmp_pdu* resp = nullptr;
    bool ok = snmp_sess_synch_response(h, pdu, &resp) == STAT_SUCCESS && resp && resp->variables &&
              resp->variables->val_len == 392;
    if (resp) snmp_free_pdu(resp);
    snmp_sess_close(h);
    return ok;
}

// The floor: net-snmp's single-session API, a new session per GET.
bool NetSnmpNewSession()
{
    netsnmp_session s;
    snmp_sess_init(&s);
    s.peername = const_cast<char*>("udp:127.0.0.1:161");
    s.version = SNMP_VERSION_2c;
    s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    s.community_len = 6;
    return GetOnNewSession(s);
}

// The v3 floor: a new authPriv session per GET, keys derived once beforehand.
u_char g_authKu[USM_AUTH_KU_LEN], g_privKu[USM_PRIV_KU_LEN];
size_t g_authKuLen = sizeof g_authKu, g_privKuLen = sizeof g_privKu;
bool NetSnmpNewSessionV3()
{
    netsnmp_session s;
    snmp_sess_init(&s);
    s.peername = const_cast<char*>("udp:127.0.0.1:161");
    s.version = SNMP_VERSION_3;
    s.securityName = const_cast<char*>("shauser");
    s.securityNameLen = 7;
    s.securityModel = USM_SEC_MODEL_NUMBER;
    s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    s.securityAuthProto = const_cast<oid*>(usmHMACSHA1AuthProtocol);
    s.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
    s.securityPrivProto = const_cast<oid*>(usmAESPrivProtocol);
    s.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
    std::memcpy(s.securityAuthKey, g_authKu, g_authKuLen);
    s.securityAuthKeyLen = g_authKuLen;
    std::memcpy(s.securityPrivKey, g_privKu, g_privKuLen);
    s.securityPrivKeyLen = g_privKuLen;
    return GetOnNewSession(s);
}

bool SnmpgetProcess()
{
    return SnmpAgent::Run({"snmpget", "-v2c", "-c", "public", "-On", "127.0.0.1", kOid}) == 0;
}

double Rate(const std::function<bool()>& one, int count)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (!one()) return -1;
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return count / d.count();
}

void BM_OursRaw(benchmark::State& state)
{
    for (auto _ : state)
        if (!OursRaw()) state.SkipWithError("GET failed");
}
void BM_OursJson(benchmark::State& state)
{
    for (auto _ : state)
        if (!OursJson()) state.SkipWithError("GET failed");
}
void BM_NetSnmpNewSession(benchmark::State& state)
{
    for (auto _ : state)
        if (!NetSnmpNewSession()) state.SkipWithError("GET failed");
}
BENCHMARK(BM_OursRaw);
BENCHMARK(BM_OursJson);
BENCHMARK(BM_NetSnmpNewSession);

}  // namespace

int main(int argc, char** argv)
{
    SnmpAgent agent("rocommunity public 127.0.0.1\noverride " + std::string(kOid) + " octet_str 0x" + HexOf(Blob()) +
                    "\nsysdescr MFG:Kelmar;MDL:KP-3100DN;\n"
                    "createUser shauser SHA shaauth1234 AES shapriv1234\nrouser shauser priv\n");
    if (!agent.Ready()) {
        std::fprintf(stderr, "snmpd did not start (root and ip netns needed)\n");
        return 1;
    }
    if (TLProductSet::GetInstance().ParseProductJson(KELMAR_PRODUCT_CFG, KELMAR_MODULE_DIR, true) != QM_Success) {
        std::fprintf(stderr, "product configuration not loaded\n");
        return 1;
    }
    init_snmp("kelmar-bench");
    OursRaw();  // warm-up: net-snmp start, module cache
    generate_Ku(usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN, reinterpret_cast<const u_char*>("shaauth1234"), 11,
                g_authKu, &g_authKuLen);
    generate_Ku(usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN, reinterpret_cast<const u_char*>("shapriv1234"), 11,
                g_privKu, &g_privKuLen);

    const int n = 500;
    double floor = Rate(NetSnmpNewSession, n);
    double raw = Rate(OursRaw, n);
    double json = Rate(OursJson, n);
    double floorV3 = Rate(NetSnmpNewSessionV3, n);
    double v3 = Rate(OursV3, n);
    double snmpget = Rate(SnmpgetProcess, 40);
    g_handle = IO_SNMP_Create(nullptr);
    IO_SNMP_Init(g_handle, "127.0.0.1");
    double reused = Rate(HandleReused, n);
    IO_SNMP_Deinit(g_handle);
    IO_SNMP_Delete(g_handle);
    std::printf("SNMP status GET, 392 bytes, sequential\n");
    std::printf("  net-snmp new session per GET, v2c (floor):     %8.0f /s\n", floor);
    std::printf("  snmpget process (anchor):                      %8.1f /s\n", snmpget);
    std::printf("  TL_SNMP_GetStatusInfo_With_OID raw v2c:        %8.0f /s  ratio to floor %.2f (goal >= 1.0), to snmpget %.1fx\n",
                raw, raw / floor, raw / snmpget);
    std::printf("  IO_SNMP handle kept, raw GET:                  %8.0f /s  ratio to floor %.2f\n", reused, reused / floor);
    std::printf("  TL_SNMP_GetStatusInfo JSON:                    %8.0f /s  ratio to floor %.2f (goal >= 0.8), to snmpget %.1fx\n",
                json, json / floor, json / snmpget);
    std::printf("  net-snmp new session per GET, v3 authPriv, keys derived once (floor): %8.0f /s\n", floorV3);
    std::printf("  TL_SNMP_GetStatusInfo_With_OID raw v3 authPriv: %8.0f /s  ratio to floor %.2f (goal >= 0.5)\n", v3,
                v3 / floorV3);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
