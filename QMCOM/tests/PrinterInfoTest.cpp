// Printer information over SNMP through a scripted library: the request
// records handed to the library, the credentials and address caches, and the
// codes reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

#include "FakeQMCLibrary.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "platform/settings/settings.h"
#include "qmcom.h"

using namespace qmc;
using qmc::test::FakeQMCLibrary;

namespace {

using Bytes = std::vector<uint8_t>;

struct Answer
{
    Bytes data;
    uint64_t format = 99;
    std::optional<QMCError> error;
    int calls = 0;
};

// Starts a request and waits for its callback.
Answer await(const std::function<void(QMCInfoCallback)> &start)
{
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<std::promise<void>>();
    start([answer, done](const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
        answer->data = data;
        answer->format = format;
        answer->error = error;
        if (++answer->calls == 1)
            done->set_value();
    });
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return *answer;
}

struct StatusCall
{
    _SNMP_Session_st session;
    std::optional<std::string> oid;
};

struct LinkTest
{
    std::string ip;
    uint16_t port;
    uint32_t timeout;
};

class PrinterInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Settings::loadInstanceFromJson(R"({"AuthDataKey": "x"})");
        fake = std::make_shared<FakeQMCLibrary>();
        fake->errorNames = {{5, "OutOfMemory"}, {6, "EmptyString"}, {14, "InvalidSnmpVersion"},
            {16, "InvalidIPAddress"}, {17, "InvalidHostName"}, {20, "NoNetAdapters"}, {28, "ConnectServerFailed"},
            {60, "SnmpResponseFailed"}};
        fake->onGetStatusInfo = [this](_SNMP_Session_st &session, const std::optional<std::string> &oid, Bytes &info) {
            std::lock_guard<std::mutex> lock(mutex);
            statusCalls.push_back({session, oid});
            info = statusReply;
            return statusCode;
        };
        fake->onTestLinkConnectable
            = [this](const std::string &ip, uint16_t port, uint32_t timeout, _NET_Adapter_st &adapter) {
                  std::lock_guard<std::mutex> lock(mutex);
                  linkTests.push_back({ip, port, timeout});
                  std::strcpy(adapter.Name, "eth7");
                  return linkCode;
              };
        fake->onQueryAuthDataPro
            = [this](const std::string &ip, uint16_t port, uint32_t timeout, const Bytes &cmd, Bytes &answer) {
                  std::lock_guard<std::mutex> lock(mutex);
                  queries.push_back({ip, port, timeout});
                  queryCommands.push_back(cmd);
                  if (queryCode == 0)
                      answer = libraryAnswer;
                  return queryCode;
              };
        QMCCommon::shared().setLibrary(fake);
        clearCaches();
    }
    void TearDown() override
    {
        QMCCommon::shared().setLibrary(nullptr);
        clearCaches();
        platform::Settings::resetInstance();
    }
    static void clearCaches()
    {
        QMCCommon::shared().authDataDic.clear();
        QMCCommon::shared().routeInterfaceNameDic.clear();
        QMCCommon::shared().hostNameToIPDic.clear();
    }
    static std::shared_ptr<QMCSNMP> v2c(const std::string &community)
    {
        auto snmp = std::make_shared<QMCSNMP>();
        snmp->setVersion(2);
        snmp->setV2cCommunity(community);
        return snmp;
    }
    // The library's plain answer: v2c with the community "lib-v2c".
    static Bytes libraryV2cAnswer()
    {
        Bytes a(402, 0);
        a[14] = 2;
        std::memcpy(a.data() + 79, "lib-v2c", 7);
        return a;
    }

    std::shared_ptr<FakeQMCLibrary> fake;
    std::mutex mutex;
    std::vector<StatusCall> statusCalls;
    std::vector<LinkTest> linkTests;
    std::vector<LinkTest> queries;
    std::vector<Bytes> queryCommands;
    Bytes statusReply = {'{', '}'};
    uint32_t statusCode = 0;
    uint32_t linkCode = 0;
    uint32_t queryCode = 0;
    Bytes libraryAnswer = libraryV2cAnswer();
    const Bytes kCommand = {0xC0, 0xFF, 0xEE};
};

TEST_F(PrinterInfoTest, BlankHostIsAnsweredBeforeTheCallReturns)
{
    const struct
    {
        const char *name;
        std::function<void(QMCInfoCallback)> call;
    } cases[] = {
        {"default form", [](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP(" ", 2, cb); }},
        {"credentials port form",
            [](QMCInfoCallback cb) {
                QMCNetPrinter::getPrinterInfoWithHostNameOrIP("", 9120, std::nullopt, "", 2, "", cb);
            }},
        {"caller's credentials, blank host",
            [](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP("\n", v2c("public"), 2, cb); }},
        {"caller's credentials missing",
            [](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.1", nullptr, 2, cb); }},
    };
    for (const auto &c : cases) {
        int calls = 0;
        std::optional<QMCError> error;
        c.call([&](const Bytes &data, uint64_t format, const std::optional<QMCError> &e) {
            ++calls;
            EXPECT_TRUE(data.empty());
            EXPECT_EQ(format, 0u);
            error = e;
        });
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(error, (QMCError {"EmptyString", 6})) << c.name;
    }
    EXPECT_TRUE(statusCalls.empty());
}

TEST_F(PrinterInfoTest, StatusRequestRecordByInfoType)
{
    const struct
    {
        uint64_t infoType;
        std::string OID;
        uint32_t status, format;
        uint64_t reportedFormat;
    } cases[] = {
        {0, "1.3.6.1.2.1.1.5.0", StatusType_QueryStatic, StatusParseFormat_Raw, 1},
        {1, "", StatusType_QueryDynamic, StatusParseFormat_Json, 2},
        {2, "", StatusType_QueryDynamic, StatusParseFormat_Json, 2},
        {2, " ", StatusType_QueryDynamic, StatusParseFormat_Json, 2}, // a blank OID is no OID
    };
    auto snmp = std::make_shared<QMCSNMP>();
    snmp->setVersion(4);
    snmp->setUserName("u3");
    snmp->setAuthKey("auth-phrase");
    snmp->setAuthProtocol(2);
    snmp->setPrivKey("priv-phrase");
    snmp->setPrivProtocol(1);
    for (const auto &c : cases) {
        statusCalls.clear();
        Answer a = await([&](QMCInfoCallback cb) {
            QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.9", snmp, c.OID, c.infoType, "KP-3100DN", cb);
        });
        EXPECT_FALSE(a.error);
        EXPECT_EQ(a.format, c.reportedFormat);
        EXPECT_EQ(a.data, statusReply);
        ASSERT_EQ(statusCalls.size(), 1u);
        const _SNMP_Session_st &s = statusCalls[0].session;
        EXPECT_STREQ(s.ModelName, "KP-3100DN");
        EXPECT_STREQ(s.IP, "127.0.0.9");
        EXPECT_EQ(s.Timeout, 6000u);
        EXPECT_EQ(s.Status, c.status);
        EXPECT_EQ(s.Format, c.format);
        EXPECT_EQ(s.Check, 0u);
        EXPECT_EQ(s.AuthData.version, 4u);
        EXPECT_STREQ(s.AuthData.userName, "u3");
        EXPECT_STREQ(s.AuthData.authKey, "auth-phrase");
        EXPECT_EQ(s.AuthData.authProtocol, 2u);
        EXPECT_STREQ(s.AuthData.privKey, "priv-phrase");
        EXPECT_EQ(s.AuthData.privProtocol, 1u);
        EXPECT_EQ(statusCalls[0].oid, c.OID == "1.3.6.1.2.1.1.5.0" ? std::optional<std::string>(c.OID) : std::nullopt);
    }
    // Caller's credentials are never cached nor asked for.
    EXPECT_EQ(QMCCommon::shared().authDataDic.count(), 0u);
    EXPECT_TRUE(queries.empty());
}

TEST_F(PrinterInfoTest, FailuresOfTheStatusQuery)
{
    const struct
    {
        const char *name;
        std::string ip;
        std::shared_ptr<QMCSNMP> snmp;
        uint32_t code;
        Bytes reply;
        QMCError expected;
    } cases[] = {
        {"not an address", "PRN-1", v2c("public"), 0, {1}, {"InvalidIPAddress", 16}},
        {"no credentials", "127.0.0.9", nullptr, 0, {1}, {"InvalidIPAddress", 16}},
        {"the library fails", "127.0.0.9", v2c("public"), 60, {}, {"SnmpResponseFailed", 60}},
        {"zero bytes", "127.0.0.9", v2c("public"), 0, {}, {"OutOfMemory", 5}},
    };
    for (const auto &c : cases) {
        statusCode = c.code;
        statusReply = c.reply;
        Answer a;
        // The address forms answer on the calling thread.
        QMCNetPrinter::getPrinterInfoWithIP(
            c.ip, c.snmp, "", 2, "", [&](const Bytes &data, uint64_t format, const std::optional<QMCError> &error) {
                a.data = data;
                a.format = format;
                a.error = error;
                ++a.calls;
            });
        EXPECT_EQ(a.calls, 1) << c.name;
        EXPECT_TRUE(a.data.empty()) << c.name;
        EXPECT_EQ(a.format, 0u) << c.name;
        EXPECT_EQ(a.error, c.expected) << c.name;
    }
}

TEST_F(PrinterInfoTest, CredentialsFromTheLibraryAreCachedUntilAStatusQueryFails)
{
    auto request = [&](const std::string &host) {
        return await([&](QMCInfoCallback cb) {
            QMCNetPrinter::getPrinterInfoWithHostNameOrIP(host, 9120, kCommand, "", 2, "", cb);
        });
    };
    EXPECT_FALSE(request("127.0.0.9").error);
    EXPECT_FALSE(request("127.0.0.9").error);
    ASSERT_EQ(queries.size(), 1u) << "the second request uses the cache";
    EXPECT_EQ(queries[0].ip, "127.0.0.9");
    EXPECT_EQ(queries[0].port, 9120);
    EXPECT_EQ(queries[0].timeout, 10000u);
    EXPECT_EQ(queryCommands[0], kCommand);
    ASSERT_EQ(statusCalls.size(), 2u);
    EXPECT_EQ(statusCalls[1].session.AuthData.version, 2u);
    EXPECT_STREQ(statusCalls[1].session.AuthData.v2cCommunity, "lib-v2c");
    auto cached = QMCCommon::shared().authDataDic.get("127.0.0.9");
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->v2cCommunity(), "lib-v2c");

    // A failed status query drops the credentials: the next request asks again.
    statusCode = 14;
    Answer failed = request("127.0.0.9");
    EXPECT_EQ(failed.error, (QMCError {"InvalidSnmpVersion", 14}));
    EXPECT_FALSE(QMCCommon::shared().authDataDic.get("127.0.0.9"));
    statusCode = 0;
    EXPECT_FALSE(request("127.0.0.9").error);
    EXPECT_EQ(queries.size(), 2u);
}

TEST_F(PrinterInfoTest, LibraryCredentialsQueryFailures)
{
    QMCCommon::shared().routeInterfaceNameDic.set("fe80::77", "eth7");
    QMCCommon::shared().hostNameToIPDic.set("PRN-9", "127.0.0.9");
    QMCCommon::shared().hostNameToIPDic.set("PRN-8", "127.0.0.8");
    queryCode = 28;
    Answer a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.9", 9120, kCommand, "", 2, "", cb);
    });
    EXPECT_EQ(a.error, (QMCError {"ConnectServerFailed", 28}));
    EXPECT_TRUE(statusCalls.empty());
    // A printer that cannot be reached forgets the interfaces and its host.
    EXPECT_EQ(QMCCommon::shared().routeInterfaceNameDic.count(), 0u);
    EXPECT_FALSE(QMCCommon::shared().hostNameToIPDic.get("PRN-9"));
    EXPECT_TRUE(QMCCommon::shared().hostNameToIPDic.get("PRN-8"));
    EXPECT_FALSE(QMCCommon::shared().authDataDic.get("127.0.0.9"));

    // Another failure reports its code and keeps the caches.
    QMCCommon::shared().routeInterfaceNameDic.set("fe80::77", "eth7");
    queryCode = 23;
    fake->errorNames[23] = "Timeout";
    a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.8", 9120, kCommand, "", 2, "", cb);
    });
    EXPECT_EQ(a.error, (QMCError {"Timeout", 23}));
    EXPECT_EQ(QMCCommon::shared().routeInterfaceNameDic.count(), 1u);

    // An answer with a community longer than its field counts as empty
    // credentials: the library then refuses version 0.
    queryCode = 0;
    std::memcpy(libraryAnswer.data() + 79, std::string(40, 'x').data(), 40);
    statusCode = 14;
    a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("127.0.0.7", 9120, kCommand, "", 2, "", cb);
    });
    EXPECT_EQ(a.error, (QMCError {"InvalidSnmpVersion", 14}));
    ASSERT_EQ(statusCalls.size(), 1u);
    EXPECT_EQ(statusCalls[0].session.AuthData.version, 0u);
}

TEST_F(PrinterInfoTest, IPv6LinkLocalGetsTheInterfaceThatReachesIt)
{
    // A zone given by the caller goes to the library unchanged.
    Answer a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("fe80::1%en0", v2c("public"), 2, cb);
    });
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(linkTests.empty());
    ASSERT_EQ(statusCalls.size(), 1u);
    EXPECT_STREQ(statusCalls[0].session.IP, "fe80::1%en0");

    // Without a zone: one link test on the credentials port finds the
    // interface, which then serves the credentials and status queries.
    a = await([&](QMCInfoCallback cb) {
        QMCNetPrinter::getPrinterInfoWithHostNameOrIP("fe80::2", 9120, kCommand, "", 2, "", cb);
    });
    EXPECT_FALSE(a.error);
    ASSERT_EQ(linkTests.size(), 1u);
    EXPECT_EQ(linkTests[0].ip, "fe80::2");
    EXPECT_EQ(linkTests[0].port, 9120);
    EXPECT_EQ(linkTests[0].timeout, 20000u);
    EXPECT_EQ(queries.back().ip, "fe80::2%eth7");
    EXPECT_STREQ(statusCalls.back().session.IP, "fe80::2%eth7");
    EXPECT_EQ(QMCCommon::shared().routeInterfaceNameDic.get("fe80::2"), "eth7");
    EXPECT_TRUE(QMCCommon::shared().authDataDic.get("fe80::2")) << "cached under the address as given";

    // With the caller's credentials the link test uses port 9100.
    a = await(
        [&](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP("fe80::3", v2c("public"), 2, cb); });
    ASSERT_EQ(linkTests.size(), 2u);
    EXPECT_EQ(linkTests[1].port, 9100);
    EXPECT_STREQ(statusCalls.back().session.IP, "fe80::3%eth7");

    // No interface reaches the printer: the test's code, and the caches of
    // interfaces and of that address's host are dropped.
    QMCCommon::shared().hostNameToIPDic.set("PRN-4", "fe80::4");
    linkCode = 28;
    a = await(
        [&](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP("fe80::4", v2c("public"), 2, cb); });
    EXPECT_EQ(a.error, (QMCError {"ConnectServerFailed", 28}));
    EXPECT_EQ(QMCCommon::shared().routeInterfaceNameDic.count(), 0u);
    EXPECT_FALSE(QMCCommon::shared().hostNameToIPDic.get("PRN-4"));
}

TEST_F(PrinterInfoTest, HostNamesWithAnAddressInside)
{
    const struct
    {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"[fe80::1+en0]", "fe80::1%en0"},
        {"[2001:db8::5]", "2001:db8::5"},
        {"fe80::1+eth0", "fe80::1%eth0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCNetPrinter::handleHostName(c.in), c.out) << c.in;

    // A host name answered from the cache, then through the address form.
    QMCCommon::shared().hostNameToIPDic.set("PRN-1", "127.0.0.5");
    EXPECT_EQ(QMCNetPrinter::handleHostName("PRN-1"), "127.0.0.5");
    Answer a = await(
        [&](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP("PRN-1", v2c("public"), 2, cb); });
    EXPECT_FALSE(a.error);
    EXPECT_STREQ(statusCalls.back().session.IP, "127.0.0.5");

    // The address of a host is forgotten when it turns out not to be one.
    statusCode = 16;
    a = await(
        [&](QMCInfoCallback cb) { QMCNetPrinter::getPrinterInfoWithHostNameOrIP("PRN-1", v2c("public"), 2, cb); });
    EXPECT_EQ(a.error, (QMCError {"InvalidIPAddress", 16}));
    EXPECT_FALSE(QMCCommon::shared().hostNameToIPDic.get("PRN-1"));
}

} // namespace
