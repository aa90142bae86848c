// Printer information end to end: the real library, a real snmpd playing the
// printer in a network namespace of the test, and the printer's ACL port
// answering the credentials query (tools/sim/credentials_peer.py) in the same
// namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "PythonPeer.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "TempDir.h"
#include "platform/settings/settings.h"
#include "snmp/SnmpAgent.h"
#include "testenv/peer.h"

using namespace qmc;
using qmc::test::PythonPeer;
using qmc::test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

const char kDynamicOid[] = "1.3.6.1.4.1.99999.10.4.2";
const char kCommunity[] = "fw-community-7Q";
const char kAuthPhrase[] = "fw-auth-phrase-3K";
const char kPrivPhrase[] = "fw-priv-phrase-9Z";

const std::string &testKey()
{
    static const std::string key = [] {
        std::string k;
        for (int i = 0; i < 16; ++i)
            k += "Qm7Printer0Key9Z";
        return k;
    }();
    return key;
}

const std::string &dynamicBlob()
{
    static const std::string blob = [] {
        std::string b(392, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
        return b;
    }();
    return blob;
}

// The printer's plain answers: v2c in the 256-byte layout, v3 in the 387-byte one.
std::string v2cAnswer()
{
    std::string a(256, '\0');
    a[0] = 2;
    std::memcpy(&a[33], kCommunity, std::strlen(kCommunity));
    return a;
}

std::string v3Answer()
{
    std::string a(387, '\0');
    a[0] = 4;
    std::memcpy(&a[193], "fwuser", 6);
    std::memcpy(&a[257], kAuthPhrase, std::strlen(kAuthPhrase));
    std::memcpy(&a[321], kPrivPhrase, std::strlen(kPrivPhrase));
    a[385] = 1; // SHA-1
    a[386] = 1; // AES-128
    return a;
}

struct Answer
{
    Bytes data;
    uint64_t format = 99;
    std::optional<QMCError> error;
};

Answer await(const std::function<void(QMCInfoCallback)> &start)
{
    auto done = std::make_shared<std::promise<Answer>>();
    start([done](const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
        done->set_value({data, format, error});
    });
    auto future = done->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
}

class PrinterInfoSnmpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The agent's namespace is joined before any worker thread exists, so
        // every thread of the test talks to it.
        agent = new SnmpAgent(std::string("rocommunity ") + kCommunity + " 127.0.0.1\n" + "createUser fwuser SHA "
            + kAuthPhrase + " AES " + kPrivPhrase + "\n" + "rouser fwuser priv\n"
            + "sysdescr MFG:Kelmar;mdl:KP-3100DN;CMD:PJL;\n" + "override " + kDynamicOid + " octet_str 0x"
            + HexOf(dynamicBlob()) + "\n");
    }
    static void TearDownTestSuite()
    {
        delete agent;
        agent = nullptr;
    }
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(agent->Ready(), "snmpd did not come up in its namespace (needs root)");
        platform::Settings::loadInstanceFromJson(R"({"AuthDataKey": ")" + testKey() + R"("})");
        test::writeFile(dir / "key", testKey());
        std::filesystem::create_directories(dir / "logs");
        QMCCommon::shared().setLibrary(nullptr);
        QMCServer &server = QMCServer::shared();
        server.setLogLevel(255);
        server.setLogFilePath(dir / "logs/qmcom.log");
        server.setCfgPath(KELMAR_PRODUCT_CFG, KELMAR_MODULE_DIR);
        QMCCommon::shared().authDataDic.clear();
        QMCCommon::shared().hostNameToIPDic.clear();
        QMCCommon::shared().routeInterfaceNameDic.clear();
    }
    void TearDown() override
    {
        QMCServer &server = QMCServer::shared();
        server.setLogLevel(0);
        server.setCfgPath("", "");
        platform::Settings::resetInstance();
    }

    // The ACL port of the printer, answering with `answer` enciphered.
    std::unique_ptr<PythonPeer> aclPort(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--key-file", dir / "key", "--record", dir / "requests"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<PythonPeer>("credentials_peer.py", all);
    }
    size_t queriesSeen() const
    {
        const std::string text = test::readFile(dir / "requests");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    Answer request(uint16_t port, uint64_t infoType, const std::string &oid = "")
    {
        return await([&](QMCInfoCallback cb) {
            QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.1", port, std::nullopt, oid, infoType, "", cb);
        });
    }

    static SnmpAgent *agent;
    TempDir dir;
};

SnmpAgent *PrinterInfoSnmpTest::agent = nullptr;

TEST_F(PrinterInfoSnmpTest, ColdThenWarmStatusAsksForCredentialsOnce)
{
    auto peer = aclPort({"--answer-hex", HexOf(v2cAnswer())});
    ASSERT_NE(peer->port(), 0);

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Answer a = request(peer->port(), 2);
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_EQ(a.format, QMCInfoFormatJSON);
        ASSERT_FALSE(a.data.empty());
        // The model (KP-3100DN, from sysDescr) chose the module that decoded it.
        auto json = nlohmann::json::parse(a.data.begin(), a.data.end(), nullptr, false);
        EXPECT_TRUE(json.is_object() && !json.empty()) << std::string(a.data.begin(), a.data.end());
    }
    // The raw value of one OID, with the same cached credentials.
    Answer raw = request(peer->port(), 0, kDynamicOid);
    ASSERT_FALSE(raw.error) << raw.error->description();
    EXPECT_EQ(raw.format, QMCInfoFormatRAW);
    EXPECT_EQ(raw.data, Bytes(dynamicBlob().begin(), dynamicBlob().end()));

    EXPECT_EQ(queriesSeen(), 1u);
    EXPECT_EQ(test::readFile(dir / "requests"),
        "1b252d313233343558"
        "40504a4c20454e544552204c414e47554147453d41434c0d0a"
        "00acffa1000000000000000000000000"
        "1b252d313233343558\n");
}

TEST_F(PrinterInfoSnmpTest, SNMPv3CredentialsOfTheLongLayout)
{
    auto peer = aclPort({"--answer-hex", HexOf(v3Answer()), "--chunks", "3"});
    ASSERT_NE(peer->port(), 0);
    Answer a = request(peer->port(), 0, kDynamicOid);
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(a.data, Bytes(dynamicBlob().begin(), dynamicBlob().end()));
    auto cached = QMCCommon::shared().authDataDic.get("127.0.0.1");
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->version(), 4u);
    EXPECT_EQ((*cached)->userName(), "fwuser");
    EXPECT_EQ((*cached)->authProtocol(), 1u);
    EXPECT_EQ((*cached)->privProtocol(), 1u);

    // Nothing secret reached either log.
    QMCServer::shared().setLogLevel(0);
    for (const char *file : {"logs/QMCOM_framework.log", "logs/qmcom.log"}) {
        const std::string log = test::readFile(dir / file);
        EXPECT_FALSE(log.empty()) << file;
        for (const char *secret : {kAuthPhrase, kPrivPhrase, kCommunity})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << file;
        EXPECT_EQ(log.find(testKey()), std::string::npos) << file;
    }
}

TEST_F(PrinterInfoSnmpTest, UnansweredCredentialsQueryGivesInvalidSnmpVersion)
{
    const struct
    {
        const char *name;
        std::vector<std::string> peerArgs;
    } cases[] = {
        {"the printer closes without a word", {"--raw-hex", ""}},
        {"a reply shorter than a head", {"--raw-hex", "00acffa1000001"}},
        {"a reply of no known layout", {"--answer-hex", std::string(200, '4')}},
        // The 387-byte layout with a v2c community of 40 characters.
        {"a community longer than its field",
            {"--answer-hex",
                HexOf(std::string(1, '\x02') + std::string(64, '\0') + std::string(40, 'c') + std::string(282, '\0'))}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = aclPort(c.peerArgs);
        ASSERT_NE(peer->port(), 0);
        Answer a = request(peer->port(), 2);
        EXPECT_TRUE(a.data.empty());
        EXPECT_EQ(a.error, (QMCError {"InvalidSnmpVersion", 14}));
        // Nothing stays cached: the next request asks the printer again.
        EXPECT_FALSE(QMCCommon::shared().authDataDic.get("127.0.0.1"));
    }
}

TEST_F(PrinterInfoSnmpTest, UnreachablePrinter)
{
    // The library's own credentials query to a port nobody listens on.
    QMCCommon::shared().routeInterfaceNameDic.set("fe80::9", "eth9");
    const uint16_t closed = test::unusedLoopbackPort();
    Answer a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.1", closed, Bytes {0x1B, 0x25}, "", 2, "", cb);
    });
    EXPECT_EQ(a.error, (QMCError {"ConnectServerFailed", 28}));
    EXPECT_EQ(QMCCommon::shared().routeInterfaceNameDic.count(), 0u);

    // An IPv6 printer, and no interface but loopback to reach it.
    a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("fe80::9", 9120, std::nullopt, "", 2, "", cb);
    });
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error, (QMCError {"NoNetAdapters", 20}));
}

TEST_F(PrinterInfoSnmpTest, CallersCredentialsNeedNoQuery)
{
    auto snmp = std::make_shared<QMCSNMP>();
    snmp->setVersion(2);
    snmp->setV2cCommunity(kCommunity);
    Answer a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.1", snmp, kDynamicOid, 0, "", cb);
    });
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_EQ(a.data, Bytes(dynamicBlob().begin(), dynamicBlob().end()));
    EXPECT_EQ(QMCCommon::shared().authDataDic.count(), 0u);
}

} // namespace
