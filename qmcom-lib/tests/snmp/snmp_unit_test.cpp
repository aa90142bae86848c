// SNMP parts that need no agent: the credential attempt order, the model field of
// a device id, the masked credential line and the handle's argument checks.
#include "acl/acl_test_env.h"
#include "snmp/IOSnmpInterface.h"
#include "snmp/NetSnmpHandler.h"

#include "platform/settings/settings.h"
#include "qmcom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

_SNMP_Auth_Data_st Record(uint32_t version)
{
    _SNMP_Auth_Data_st a{};
    a.version = version;
    std::strcpy(a.v1Community, "one");
    std::strcpy(a.v2cCommunity, "two");
    std::strcpy(a.userName, "user");
    std::strcpy(a.authKey, "authsecret");
    std::strcpy(a.privKey, "privsecret");
    a.RedDa.mfrInfo = 1;
    a.authProtocol = 2;
    a.privProtocol = 1;
    return a;
}

TEST(SnmpAttempts, OrderByVersion)
{
    platform::Settings::loadInstanceFromJson("{}");
    struct {
        uint32_t version;
        std::vector<uint32_t> order;
        uint32_t waits;
    } cases[] = {
        {1, {1}, 1},          {2, {2}, 1},       {4, {4}, 1},          {3, {2, 1}, 2},
        {5, {4, 1}, 2},       {6, {4, 2}, 2},    {7, {4, 2, 1}, 3},    {255, {4, 4, 2, 1}, 4},
        {0, {}, 1},           {8, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto list = SnmpAttemptList(Record(c.version));
        std::vector<uint32_t> got;
        for (const auto& a : list) got.push_back(a.version);
        EXPECT_EQ(got, c.order);
        EXPECT_EQ(SnmpAttemptCount(c.version), c.waits);
        for (const auto& a : list) EXPECT_EQ(a.authProtocol, 2u);  // protocols travel with every attempt
    }
}

TEST(SnmpAttempts, FallbackEntriesFromSettingsAndDefaults)
{
    platform::Settings::loadInstanceFromJson("{}");
    auto defaults = SnmpAttemptList(Record(255));
    ASSERT_EQ(defaults.size(), 4u);
    EXPECT_STREQ(defaults[0].userName, "Snmpv3_user");
    EXPECT_STREQ(defaults[0].authKey, "Hizok9Wefru3Lydam4Cq");
    EXPECT_STREQ(defaults[0].privKey, "Jumwe5Dostra8Kelvi2X");
    EXPECT_STREQ(defaults[1].userName, "snmpv3_user");
    EXPECT_STREQ(defaults[2].v2cCommunity, "w3nqadilo");
    EXPECT_STREQ(defaults[3].v1Community, "public");
    // The v3 entries keep the request's protocol fields.
    EXPECT_EQ(defaults[1].RedDa.mfrInfo, 1u);
    EXPECT_EQ(defaults[1].privProtocol, 1u);

    platform::Settings::loadInstanceFromJson(
        R"({"SnmpFallbackCredentials": {"3": {"name": "site-ro"}, "4": {"version": 2, "name": "other"}}})");
    auto changed = SnmpAttemptList(Record(255));
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_STREQ(changed[0].userName, "Snmpv3_user");
    EXPECT_STREQ(changed[2].v2cCommunity, "site-ro");
    EXPECT_EQ(changed[3].version, 2u);
    EXPECT_STREQ(changed[3].v2cCommunity, "other");
    platform::Settings::loadInstanceFromJson("{}");
}

TEST(SnmpModelName, FromDeviceId)
{
    struct {
        const char* text;
        bool found;
        const char* model;
    } cases[] = {
        {"MFG:Kelmar;MDL:KP-3100DN;CMD:PJL;", true, "KP-3100DN"},
        {"mfg:kelmar;mdl:KP 3100;cls:PRINTER", true, "KP 3100"},
        {"MFG:Kelmar;MDL:KP-3100DW", true, "KP-3100DW"},
        {"MFG:Kelmar;MODEL:KP-3100DN;", false, ""},
        {"MDL:", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char model[129] = "unchanged";
        EXPECT_EQ(SnmpModelFromDeviceId(c.text, model), c.found);
        if (c.found) {
            EXPECT_STREQ(model, c.model);
        }
    }
    std::string longText = "MDL:" + std::string(300, 'x');
    char model[129];
    ASSERT_TRUE(SnmpModelFromDeviceId(longText.c_str(), model));
    EXPECT_EQ(std::strlen(model), 128u);
}

TEST(SnmpAuthLine, SecretsAreMasked)
{
    struct {
        uint32_t version;
        const char* line;
    } cases[] = {
        {1, "SNMP_AuthData: { Version: v1, Community: *** }"},
        {3, "SNMP_AuthData: { Version: v2c, Community: ***; Version: v1, Community: *** }"},
        {4, "SNMP_AuthData: { Version: v3, User: user, Auth: ***, Priv: *** }"},
        {7, "SNMP_AuthData: { Version: v3, User: user, Auth: ***, Priv: ***; Version: v2c, Community: ***; "
            "Version: v1, Community: *** }"},
        {255, "SNMP_AuthData: { Version: INTER }"},
        {9, "SNMP_AuthData: { Version: Unknown }"},
    };
    for (const auto& c : cases) {
        auto a = Record(c.version);
        char line[1024];
        FormatAuthData(&a, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
    char line[64];
    FormatAuthData(nullptr, line, sizeof line);
    EXPECT_STREQ(line, "SNMP_AuthData: NULL");
}

TEST(SnmpHandle, ArgumentChecks)
{
    IO_HANDLE h = IO_SNMP_Create(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IO_SNMP_Deinit(h), QM_NotInitialized);
    EXPECT_EQ(IO_SNMP_Init(h, nullptr), QM_NullPointer);
    EXPECT_EQ(IO_SNMP_Init(h, ""), QM_EmptyString);
    EXPECT_EQ(IO_SNMP_Init(h, "printer.example"), QM_InvalidIPAddress);
    EXPECT_EQ(IO_SNMP_Init(h, "10.0.0.256"), QM_InvalidIPAddress);

    auto bad0 = Record(0), bad8 = Record(8);
    uint32_t size = 7;
    char* data = reinterpret_cast<char*>(&size);
    EXPECT_EQ(IO_SNMP_Sync_GetStatusInfo(h, &bad0, "1.3.6.1", 100, &size, &data), QM_InvalidSnmpVersion);
    EXPECT_EQ(IO_SNMP_Sync_GetStatusInfo(h, &bad8, "1.3.6.1", 100, &size, &data), QM_InvalidSnmpVersion);
    auto good = Record(255);
    EXPECT_EQ(IO_SNMP_Sync_GetStatusInfo(h, &good, "1.3.6.1", 100, &size, &data), QM_NotInitialized);

    ASSERT_EQ(IO_SNMP_Init(h, "::1"), QM_Success);
    EXPECT_EQ(IO_SNMP_Init(h, "127.0.0.1"), QM_AlreadyInitialized);
    EXPECT_EQ(IO_SNMP_Sync_GetStatusInfo(h, &good, "", 100, &size, &data), QM_EmptyString);
    EXPECT_EQ(IO_SNMP_Sync_GetStatusInfo(h, &good, nullptr, 100, &size, &data), QM_NullPointer);
    EXPECT_EQ(IO_SNMP_Async_GetStatusInfo(h, &good, "1.3.6.1", 100, nullptr, nullptr), QM_NullCallbackPointer);
    EXPECT_EQ(IO_SNMP_QueryModelName(h, &good, 100, nullptr), QM_NullPointer);
    EXPECT_EQ(IO_SNMP_Deinit(h), QM_Success);
    ASSERT_EQ(IO_SNMP_Init(h, "127.0.0.1"), QM_Success);  // again, with another address
    EXPECT_EQ(IO_SNMP_Deinit(h), QM_Success);
    EXPECT_EQ(IO_SNMP_Delete(h), QM_Success);

    size = 7;
    data = reinterpret_cast<char*>(&size);
    EXPECT_EQ(IO_SNMP_Sync_GetStatusInfo(nullptr, &good, "1.3.6.1", 100, &size, &data), QM_InvalidHandle);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(IO_SNMP_Delete(nullptr), QM_InvalidHandle);
}

TEST(SnmpTopLayer, ChecksBeforeAnyExchange)
{
    _SNMP_Session_st s{};
    std::strcpy(s.IP, "127.0.0.1");
    s.AuthData = Record(2);
    s.Status = 6;
    _QM_Packet_st pkt{0, nullptr};
    EXPECT_EQ(TL_SNMP_GetStatusInfo(&s, &pkt), QM_InvalidStatusType);
    EXPECT_EQ(TL_SNMP_GetStatusInfo(nullptr, &pkt), QM_NullPointer);
    EXPECT_EQ(TL_SNMP_GetStatusInfo(&s, nullptr), QM_NullPointer);
    EXPECT_EQ(TL_SNMP_Async_GetStatusInfo(&s, nullptr, nullptr), QM_InvalidStatusType);
    s.Status = 1;
    EXPECT_EQ(TL_SNMP_Async_GetStatusInfo(&s, nullptr, nullptr), QM_NullCallbackPointer);
    s.AuthData.version = 9;
    EXPECT_EQ(TL_SNMP_GetStatusInfo(&s, &pkt), QM_InvalidSnmpVersion);
    char model[129];
    EXPECT_EQ(TL_SNMP_QueryModelName("", &s.AuthData, 100, model), QM_EmptyString);
    EXPECT_EQ(TL_SNMP_QueryModelName("127.0.0.1", nullptr, 100, model), QM_NullPointer);
    EXPECT_EQ(TL_SNMP_QueryModelName("127.0.0.1", &s.AuthData, 100, model), QM_InvalidSnmpVersion);
}

}  // namespace
