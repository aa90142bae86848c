// The credentials query's bytes and the layouts of the printer's answers,
// written out by hand and enciphered with a test key.
#include <gtest/gtest.h>

#include <cstring>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Private/QMCSNMPCredentials.h"
#include "TestBytes.h"
#include "qmcom.h"

using namespace qmc;
using qmc::test::hexOf;

namespace {

const std::string kKey = [] {
    std::string k;
    for (int i = 0; i < 16; ++i)
        k += "Fwnet0123456789x";
    return k;
}();

void put(Bytes &b, size_t at, const std::string &text) { std::memcpy(b.data() + at, text.data(), text.size()); }

// 256 bytes: 32-byte texts at 1, 33, (65), 97, 129, 161; protocols at 193, 194.
Bytes shortForm(uint8_t version)
{
    Bytes a(256, 0);
    a[0] = version;
    put(a, 1, "v1-public");
    put(a, 33, "v2c-private");
    put(a, 65, "unused-field");
    put(a, 97, "printer-user");
    put(a, 129, "auth-phrase-1234");
    put(a, 161, "priv-phrase-5678");
    a[193] = 2;
    a[194] = 1;
    return a;
}

// 387 bytes: 64-byte texts at 1, 65, (129), 193, 257, 321; protocols at 385, 386.
Bytes longForm(size_t size, uint8_t version)
{
    Bytes a(size, 0);
    a[0] = version;
    put(a, 1, std::string(32, 'c')); // exactly a community's room
    put(a, 65, "long-v2c");
    put(a, 129, "unused");
    put(a, 193, "long-user");
    put(a, 257, std::string(64, 'a')); // fills its slot: no terminator
    put(a, 321, "long-priv");
    if (size > 385)
        a[385] = 3;
    if (size > 386)
        a[386] = 2;
    return a;
}

Bytes withHead(const Bytes &answer)
{
    Bytes reply = {0x00, 0xAC, 0xFF, 0xA1, 0x00, 0x00, static_cast<uint8_t>(answer.size() >> 8),
        static_cast<uint8_t>(answer.size()), 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes body = RC4DecryptData(answer, kKey);
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

TEST(SNMPCredentials, RequestBytes)
{
    // ESC %-12345X, "@PJL ENTER LANGUAGE=ACL\r\n", 00 AC FF A1, twelve zeros, ESC %-12345X.
    EXPECT_EQ(hexOf(credentialsRequest()),
        "1b252d313233343558"
        "40504a4c20454e544552204c414e47554147453d41434c0d0a"
        "00acffa1000000000000000000000000"
        "1b252d313233343558");
    EXPECT_EQ(credentialsRequest().size(), 59u);
}

TEST(SNMPCredentials, RepliesOfBothLayouts)
{
    struct Expected
    {
        uint64_t version;
        std::string v1, v2c, user, auth, priv;
        uint64_t authProtocol, privProtocol;
    };
    const Expected shortFields {
        7, "v1-public", "v2c-private", "printer-user", "auth-phrase-1234", "priv-phrase-5678", 2, 1};
    const Expected longFields {
        4, std::string(32, 'c'), "long-v2c", "long-user", std::string(64, 'a'), "long-priv", 3, 2};
    const struct
    {
        const char *name;
        Bytes reply;
        Expected expected;
    } cases[] = {
        {"256 bytes after a head", withHead(shortForm(7)), shortFields},
        {"256 bytes without a head", RC4DecryptData(shortForm(7), kKey), shortFields},
        {"387 bytes after a head", withHead(longForm(387, 4)), longFields},
        {"385 bytes: no protocol numbers", withHead(longForm(385, 4)),
            {4, std::string(32, 'c'), "long-v2c", "long-user", std::string(64, 'a'), "long-priv", 0, 0}},
        {"a reply under 3 bytes is no answer", {0x00, 0xAC}, {0, "", "", "", "", "", 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        auto got = parseCredentialsReply(c.reply, kKey, why);
        ASSERT_TRUE(got) << why;
        EXPECT_EQ(got->version, c.expected.version);
        EXPECT_EQ(got->v1Community, c.expected.v1);
        EXPECT_EQ(got->v2cCommunity, c.expected.v2c);
        EXPECT_EQ(got->userName, c.expected.user);
        EXPECT_EQ(got->authKey, c.expected.auth);
        EXPECT_EQ(got->privKey, c.expected.priv);
        EXPECT_EQ(got->authProtocol, c.expected.authProtocol);
        EXPECT_EQ(got->privProtocol, c.expected.privProtocol);
    }
}

TEST(SNMPCredentials, MalformedRepliesAreRefused)
{
    Bytes overlongCommunity = longForm(387, 3);
    put(overlongCommunity, 1, std::string(33, 'x'));
    Bytes fullUser = shortForm(4);
    put(fullUser, 97, std::string(32, 'u')); // fills its slot: no terminator
    Bytes garbage(300, 0x41);
    const struct
    {
        const char *name;
        Bytes reply;
        std::string key;
    } cases[] = {
        {"3 bytes", {0x00, 0xAC, 0xFF}, kKey},
        {"15 bytes", Bytes(15, 0x11), kKey},
        {"a head and nothing else", withHead({}), kKey},
        {"a head and 100 bytes", withHead(Bytes(100, 1)), kKey},
        {"300 bytes", RC4DecryptData(garbage, kKey), kKey},
        {"a community longer than 32", withHead(overlongCommunity), kKey},
        {"no key", withHead(shortForm(7)), ""},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(parseCredentialsReply(c.reply, c.key, why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    // A text that fills its slot ends with the slot, never in the next one.
    std::string why;
    auto got = parseCredentialsReply(withHead(fullUser), kKey, why);
    ASSERT_TRUE(got) << why;
    EXPECT_EQ(got->userName, std::string(32, 'u'));
    EXPECT_EQ(got->authKey, "auth-phrase-1234");
}

TEST(SNMPCredentials, LibraryAnswer)
{
    Bytes answer(402, 0);
    answer[14] = 6;
    put(answer, 15, "lib-v1");
    put(answer, 79, "lib-v2c");
    put(answer, 207, "lib-user");
    put(answer, 271, "lib-auth");
    put(answer, 335, "lib-priv");
    answer[399] = 1;
    answer[400] = 2;
    std::string why;
    auto got = parseLibraryCredentials(answer, why);
    ASSERT_TRUE(got) << why;
    EXPECT_EQ(got->version, 6u);
    EXPECT_EQ(got->v1Community, "lib-v1");
    EXPECT_EQ(got->v2cCommunity, "lib-v2c");
    EXPECT_EQ(got->userName, "lib-user");
    EXPECT_EQ(got->authKey, "lib-auth");
    EXPECT_EQ(got->privKey, "lib-priv");
    EXPECT_EQ(got->authProtocol, 1u);
    EXPECT_EQ(got->privProtocol, 2u);

    EXPECT_FALSE(parseLibraryCredentials(Bytes(401, 0), why));
    put(answer, 79, std::string(40, 'v'));
    EXPECT_FALSE(parseLibraryCredentials(answer, why));
}

TEST(SNMPCredentials, VersionBitsChooseWhatCounts)
{
    SNMPCredentials c;
    c.v1Community = "one";
    c.v2cCommunity = "two";
    c.userName = "user";
    c.authKey = "auth";
    c.privKey = "priv";
    c.authProtocol = 2;
    c.privProtocol = 1;
    const struct
    {
        uint64_t version;
        bool v1, v2c, v3;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false}, {4, false, false, true},
        {7, true, true, true}};
    for (const auto &k : cases) {
        c.version = k.version;
        auto snmp = makeSNMPInfo(c);
        EXPECT_EQ(snmp->version(), k.version);
        EXPECT_EQ(snmp->v1Community(), k.v1 ? "one" : "");
        EXPECT_EQ(snmp->v2cCommunity(), k.v2c ? "two" : "");
        EXPECT_EQ(snmp->userName(), k.v3 ? "user" : "");
        EXPECT_EQ(snmp->authKey(), k.v3 ? "auth" : "");
        EXPECT_EQ(snmp->privKey(), k.v3 ? "priv" : "");
        EXPECT_EQ(snmp->authProtocol(), k.v3 ? 2u : 0u);
        EXPECT_EQ(snmp->privProtocol(), k.v3 ? 1u : 0u);
    }
}

TEST(SNMPCredentials, AuthRecordFromCredentials)
{
    QMCSNMP snmp;
    snmp.setVersion(7);
    snmp.setV1Community(std::string(40, '1')); // longer than the record's field
    snmp.setV2cCommunity("two");
    snmp.setUserName("user");
    snmp.setAuthKey("");
    snmp.setAuthProtocol(2);
    snmp.setPrivKey("priv");
    snmp.setPrivProtocol(1);
    _SNMP_Auth_Data_st record {};
    fillAuthData(snmp, record);
    EXPECT_EQ(record.version, 7u);
    EXPECT_EQ(std::string(record.v1Community), std::string(32, '1'));
    EXPECT_STREQ(record.v2cCommunity, "two");
    EXPECT_STREQ(record.userName, "user");
    EXPECT_STREQ(record.authKey, "");
    EXPECT_EQ(record.authProtocol, 0u); // no pass phrase, no protocol
    EXPECT_STREQ(record.privKey, "priv");
    EXPECT_EQ(record.privProtocol, 1u);
}

} // namespace
