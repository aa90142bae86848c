// Status, model name and error codes against a real snmpd that plays the printer.
#include "support/LogSecrets.h"
#include "snmp/SnmpAgent.h"

#include "platform/settings/settings.h"
#include "product/TLProductSet.h"
#include "qmcom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include "testenv/peer.h"

namespace {

const char kDynamicOid[] = "1.3.6.1.4.1.99999.10.4.2";
const char kStaticOid[] = "1.3.6.1.4.1.99999.10.4.1";
const char kIntegerOid[] = "1.3.6.1.4.1.99999.77.1";
const char kEmptyThenText[] = "1.3.6.1.4.1.99999.77.2";

std::string Blob(size_t n, unsigned seed)
{
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return b;
}

const std::string& DynamicBlob()
{
    static const std::string b = Blob(392, 3);
    return b;
}

std::string AgentConf()
{
    return "rocommunity public 127.0.0.1\n"
           "rocommunity6 public ::1\n"
           "rocommunity v2secret 127.0.0.1\n"
           "createUser md5user MD5 md5auth1234 DES md5priv1234\n"
           "createUser shauser SHA shaauth1234 AES shapriv1234\n"
           "createUser sha256user SHA-256 s256auth1234 AES-256 s256priv1234\n"
           "createUser sha512user SHA-512 s512auth1234 AES s512priv1234\n"
           "rouser md5user priv\nrouser shauser priv\nrouser sha256user priv\nrouser sha512user priv\n"
           "sysdescr MFG:Kelmar;mdl:KP-3100DN;CMD:PJL;\n"
           "override 1.3.6.1.2.1.25.3.2.1.4 octet_str \"MFG:Kelmar;MDL:KP-3100DW\"\n"
           "override " + std::string(kDynamicOid) + " octet_str 0x" + HexOf(DynamicBlob()) + "\n"
           // 100 bytes where the configuration expects 320.
           "override " + std::string(kStaticOid) + " octet_str 0x" + HexOf(Blob(100, 5)) + "\n"
           "override " + std::string(kIntegerOid) + " integer 5\n";
}

_SNMP_Auth_Data_st V2c(const char* community)
{
    _SNMP_Auth_Data_st a{};
    a.version = 2;
    std::strcpy(a.v2cCommunity, community);
    if (std::strcmp(community, "public") != 0) logsecrets::Register(community);
    return a;
}

_SNMP_Auth_Data_st V1(const char* community)
{
    _SNMP_Auth_Data_st a{};
    a.version = 1;
    std::strcpy(a.v1Community, community);
    return a;
}

_SNMP_Auth_Data_st V3(const char* user, const char* auth, const char* priv, uint32_t authProto, uint32_t privProto)
{
    _SNMP_Auth_Data_st a{};
    a.version = 4;
    std::strcpy(a.userName, user);
    std::strcpy(a.authKey, auth);
    std::strcpy(a.privKey, priv);
    logsecrets::Register(auth);
    logsecrets::Register(priv);
    a.authProtocol = authProto;
    a.privProtocol = privProto;
    return a;
}

class SnmpAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform::Settings::loadInstanceFromJson("{}");
        agent_ = new SnmpAgent(AgentConf());
        KELMAR_REQUIRE_PEER(agent_->Ready(), "snmpd did not come up in its namespace");
        ASSERT_EQ(TLProductSet::GetInstance().ParseProductJson(KELMAR_PRODUCT_CFG, KELMAR_MODULE_DIR, true),
                  QM_Success);
    }
    static void TearDownTestSuite()
    {
        delete agent_;
        agent_ = nullptr;
    }

    static QMCOMError Get(_SNMP_Auth_Data_st* auth, const char* oid, std::string& value, const char* ip = "127.0.0.1",
                          uint32_t timeout = 1000)
    {
        IO_HANDLE h = IO_SNMP_Create(nullptr);
        QMCOMError e = IO_SNMP_Init(h, ip);
        if (e != QM_Success) {
            IO_SNMP_Delete(h);
            return e;
        }
        uint32_t size = 0;
        char* data = nullptr;
        e = IO_SNMP_Sync_GetStatusInfo(h, auth, oid, timeout, &size, &data);
        if (e == QM_Success) {
            value.assign(data, size);
            EXPECT_EQ(data[size], '\0') << "the block ends one byte after the value";
            QMCOM_Free(data);
        }
        IO_SNMP_Deinit(h);
        IO_SNMP_Delete(h);
        return e;
    }

    static SnmpAgent* agent_;
};

SnmpAgent* SnmpAgentTest::agent_ = nullptr;

TEST_F(SnmpAgentTest, StatusBlobOverEveryVersionAndProtocol)
{
    struct {
        const char* name;
        _SNMP_Auth_Data_st auth;
        const char* ip;
    } cases[] = {
        {"v1", V1("public"), "127.0.0.1"},
        {"v2c", V2c("v2secret"), "127.0.0.1"},
        {"v2c over IPv6", V2c("public"), "::1"},
        {"v3 MD5/DES", V3("md5user", "md5auth1234", "md5priv1234", 0, 0), "127.0.0.1"},
        {"v3 SHA-1/AES-128", V3("shauser", "shaauth1234", "shapriv1234", 1, 1), "127.0.0.1"},
        {"v3 SHA-256/AES-256", V3("sha256user", "s256auth1234", "s256priv1234", 2, 2), "127.0.0.1"},
        {"v3 SHA-512/AES-128", V3("sha512user", "s512auth1234", "s512priv1234", 3, 1), "127.0.0.1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        ASSERT_EQ(Get(&c.auth, kDynamicOid, value, c.ip), QM_Success);
        EXPECT_EQ(value, DynamicBlob());
    }
}

TEST_F(SnmpAgentTest, ErrorCodes)
{
    struct {
        const char* name;
        _SNMP_Auth_Data_st auth;
        const char* oid;
        QMCOMError expected;
    } cases[] = {
        {"wrong community (agent stays silent)", V2c("nosuch"), kDynamicOid, QM_SnmpResponseFailed},
        {"unknown SNMPv3 user", V3("nobody", "md5auth1234", "md5priv1234", 0, 0), kDynamicOid,
         QM_InvalidSnmpUserName},
        {"wrong pass phrase", V3("md5user", "wrongpass99", "md5priv1234", 0, 0), kDynamicOid,
         QM_SnmpAuthenticationError},
        {"v1 error status for a missing object", V1("public"), "1.3.6.1.4.1.99999.55.55", QM_SnmpStatusError},
        {"no octet string in the reply", V2c("public"), kIntegerOid, QM_InvalidSnmpResponseData},
        {"v2c missing object", V2c("public"), "1.3.6.1.4.1.99999.55.55", QM_InvalidSnmpResponseData},
        {"OID that does not parse", V2c("public"), "1.3.x.y", QM_ParseSnmpOIDFailed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        // A generous time-out: a loaded machine must not turn the agent's silence into
        // the caller's own wait expiring (23) instead of the exchange's 60.
        EXPECT_EQ(Get(&c.auth, c.oid, value, "127.0.0.1", 1000), c.expected);
    }
}

TEST_F(SnmpAgentTest, SeveralVersionsEndOnTheOneThatWorked)
{
    // v3 fails (unknown user), v2c fails (community), v1 answers.
    _SNMP_Auth_Data_st a = V3("nobody", "x1234567", "y1234567", 0, 0);
    a.version = 7;
    std::strcpy(a.v2cCommunity, "nosuch");
    std::strcpy(a.v1Community, "public");
    std::string value;
    ASSERT_EQ(Get(&a, kDynamicOid, value, "127.0.0.1", 600), QM_Success);
    EXPECT_EQ(a.version, 1u);
    EXPECT_STREQ(a.v1Community, "public");
    EXPECT_EQ(value, DynamicBlob());
}

TEST_F(SnmpAgentTest, FallbackCredentialsEndOnPublicAndAreWrittenBack)
{
    _SNMP_Session_st s{};
    std::strcpy(s.IP, "127.0.0.1");
    std::strcpy(s.ModelName, "KP-3100DN");
    s.AuthData.version = 255;
    s.Timeout = 500;
    s.Status = 1;  // dynamic, default OID
    s.Check = 1;
    s.Format = StatusParseFormat_Raw;
    _QM_Packet_st pkt{0, nullptr};
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TL_SNMP_GetStatusInfo(&s, &pkt), QM_Success);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_EQ(s.AuthData.version, 1u);
    EXPECT_STREQ(s.AuthData.v1Community, "public");
    uint32_t size = pkt.iSize;
    char* data = pkt.pData;
    EXPECT_EQ(std::string(data, size), DynamicBlob());
    QMCOM_Free(data);
}

TEST_F(SnmpAgentTest, TopLayerRawAndJson)
{
    struct {
        const char* name;
        const char* model;
        uint32_t status;
        const char* oid;  // null: the default OID of the status type
        uint32_t check;
        uint32_t format;
        QMCOMError expected;
    } cases[] = {
        {"raw by default OID", "KP-3100DN", 1, nullptr, 1, StatusParseFormat_Raw, QM_Success},
        {"raw by caller's OID, no model", "", 1, kDynamicOid, 0, StatusParseFormat_Raw, QM_Success},
        {"OID from product.cfg, model from sysDescr", "", 1, "", 1, StatusParseFormat_Raw, QM_Success},
        {"JSON, model from sysDescr", "", 1, nullptr, 1, StatusParseFormat_Json, QM_Success},
        {"size differs from product.cfg", "KP-3100DN", 0, nullptr, 1, StatusParseFormat_Raw,
         QM_InconsistentStatusSize},
        {"JSON of a blob shorter than the module's size", "KP-3100DN", 0, nullptr, 0, StatusParseFormat_Json,
         QM_InconsistentStatusSize},
        {"model unknown to product.cfg", "Nope-1", 1, nullptr, 0, StatusParseFormat_Json, QM_UnknownModel},
        {"no OID for the status type in product.cfg", "KP-3100DN", 3, "", 0, StatusParseFormat_Raw,
         QM_ParseSnmpOIDFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _SNMP_Session_st s{};
        std::strcpy(s.IP, "127.0.0.1");
        std::strcpy(s.ModelName, c.model);
        s.AuthData = V2c("public");
        s.Timeout = 1000;
        s.Status = c.status;
        s.Check = c.check;
        s.Format = c.format;
        _QM_Packet_st pkt{0, nullptr};
        QMCOMError e = c.oid ? TL_SNMP_GetStatusInfo_With_OID(&s, c.oid, &pkt) : TL_SNMP_GetStatusInfo(&s, &pkt);
        EXPECT_EQ(e, c.expected);
        uint32_t size = pkt.iSize;
        char* data = pkt.pData;
        if (e != QM_Success) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        if (c.format == StatusParseFormat_Raw) {
            EXPECT_EQ(std::string(data, size), DynamicBlob());
        } else {
            std::string text(data, size);
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.front(), '{') << text.substr(0, 80);
        }
        QMCOM_Free(data);
    }
}

TEST_F(SnmpAgentTest, ModelNameFromSysDescrOrHrDeviceDescr)
{
    struct {
        uint32_t mfrInfo;
        bool pro;
        const char* model;
    } cases[] = {
        {0, false, "KP-3100DN"},
        {2, false, "KP-3100DN"},
        {1, true, "KP-3100DN"},
        {2, true, "KP-3100DW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mfrInfo) + (c.pro ? " pro" : ""));
        _SNMP_Auth_Data_st a = V2c("public");
        a.RedDa.mfrInfo = c.mfrInfo;
        char model[129] = {};
        QMCOMError e = c.pro ? TL_SNMP_QueryModelName_Pro("127.0.0.1", &a, 1000, model)
                             : TL_SNMP_QueryModelName("127.0.0.1", &a, 1000, model);
        ASSERT_EQ(e, QM_Success);
        EXPECT_STREQ(model, c.model);
    }
}

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    QMCOMError error = 99;
    std::string data;
    uint32_t version = 0;
};

TEST_F(SnmpAgentTest, AsynchronousStatusCallsBackOnce)
{
    _SNMP_Session_st s{};
    std::strcpy(s.IP, "127.0.0.1");
    std::strcpy(s.ModelName, "KP-3100DN");
    s.AuthData = V2c("v2secret");
    s.AuthData.version = 3;
    std::strcpy(s.AuthData.v1Community, "public");
    s.Timeout = 1000;
    s.Status = 1;
    s.Check = 1;
    Waiter w;
    auto cb = [](QMCOMError e, const _SNMP_Auth_Data_st* auth, StatusParseFormat, uint32_t size, const char* data,
                 void* user) {
        auto* w = static_cast<Waiter*>(user);
        std::lock_guard<std::mutex> lock(w->m);
        ++w->calls;
        w->error = e;
        w->version = auth ? auth->version : 0;
        if (data) w->data.assign(data, size);
        w->cv.notify_all();
    };
    ASSERT_EQ(TL_SNMP_Async_GetStatusInfo(&s, cb, &w), QM_Success);
    // The request keeps its own copy: the caller may wipe its credentials at once.
    std::memset(&s, 0, sizeof s);
    {
        std::unique_lock<std::mutex> lock(w.m);
        ASSERT_TRUE(w.cv.wait_for(lock, std::chrono::seconds(5), [&] { return w.calls > 0; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(w.m);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(w.error, QM_Success);
    EXPECT_EQ(w.version, 2u);
    EXPECT_EQ(w.data, DynamicBlob());
}

TEST_F(SnmpAgentTest, AsynchronousModelNameCallsBackOnce)
{
    Waiter w;
    _SNMP_Auth_Data_st a = V2c("public");
    auto cb = [](QMCOMError e, const _SNMP_Auth_Data_st* auth, const char* model, void* user) {
        auto* w = static_cast<Waiter*>(user);
        std::lock_guard<std::mutex> lock(w->m);
        ++w->calls;
        w->error = e;
        w->version = auth ? auth->version : 0;
        if (model) w->data = model;
        w->cv.notify_all();
    };
    EXPECT_EQ(TL_SNMP_Async_QueryModelName("127.0.0.1", &a, 1000, nullptr, nullptr), QM_NullCallbackPointer);
    ASSERT_EQ(TL_SNMP_Async_QueryModelName("127.0.0.1", &a, 1000, cb, &w), QM_Success);
    {
        std::unique_lock<std::mutex> lock(w.m);
        ASSERT_TRUE(w.cv.wait_for(lock, std::chrono::seconds(5), [&] { return w.calls > 0; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(w.m);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(w.error, QM_Success);
    EXPECT_EQ(w.data, "KP-3100DN");
}

// No agent answers: a socket on the agent's port takes the requests. Each
// request goes out once (no retries of the SNMP library) and ends with 60
// after its time-out.
TEST_F(SnmpAgentTest, AbsentAgentTimesOutWith60)
{
    agent_->Stop();
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(161);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    struct {
        const char* what;
        _SNMP_Auth_Data_st auth;
    } cases[] = {
        {"v2c", V2c("public")},
        // SNMPv3 first asks for the engine id: no answer to that is no answer too.
        {"v3", V3("md5user", "md5auth1234", "md5priv1234", 0, 0)},
    };
    for (auto& c : cases) {
        std::string value;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Get(&c.auth, kDynamicOid, value, "127.0.0.1", 1000), QM_SnmpResponseFailed) << c.what;
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(990)) << c.what;
        EXPECT_LT(elapsed, std::chrono::seconds(30)) << c.what;
        int requests = 0;
        char datagram[2048];
        while (recv(silent, datagram, sizeof datagram, 0) >= 0) ++requests;
        EXPECT_EQ(requests, 1) << c.what;
    }
    close(silent);
}

}  // namespace
