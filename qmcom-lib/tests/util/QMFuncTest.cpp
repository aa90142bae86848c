// Name tables, mappings, strings, files and the RC4 cipher.

#include "support/TempDir.h"
#include "util/QMFunc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string Hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

TEST(QmcomQMFunc, NameTables)
{
    EXPECT_STREQ(QMFunc::GetProtocolName(3), "mDNS");
    EXPECT_STREQ(QMFunc::GetProtocolName(5), "USB");
    EXPECT_EQ(QMFunc::GetProtocolName(6), nullptr);
    EXPECT_STREQ(QMFunc::GetAddressFamilyName(2), "IPv6");
    EXPECT_EQ(QMFunc::GetAddressFamilyName(3), nullptr);
    EXPECT_STREQ(QMFunc::GetStatusTypeName(3), "QueryColorCollect600X1200DPI");
    EXPECT_EQ(QMFunc::GetStatusTypeName(6), nullptr);
    EXPECT_STREQ(QMFunc::GetStatusParseFormatName(3), "Struct");
    struct Row {
        uint32_t version;
        const char* name;
    };
    const Row versions[] = {{255, "INTER"}, {1, "v1"},     {2, "v2c"},    {4, "v3"}, {3, "v2c;v1"},
                            {5, "v3;v1"},   {6, "v3;v2c"}, {7, "v3;v2c;v1"}};
    for (const auto& v : versions) EXPECT_STREQ(QMFunc::GetSnmpVersionName(v.version), v.name);
    EXPECT_EQ(QMFunc::GetSnmpVersionName(0), nullptr);
    EXPECT_EQ(QMFunc::GetSnmpVersionName(8), nullptr);
}

TEST(QmcomQMFunc, StatusTypeMappings)
{
    struct Row {
        StatusType type;
        uint32_t cmdId, infoType;
        const char* oid;
        const char* oemOid;
    };
    const Row rows[] = {
        {0, 1, 0, "1.3.6.1.4.1.99999.10.4.1", "1.3.6.1.4.1.99999.10.4.20"},
        {1, 0, 1, "1.3.6.1.4.1.99999.10.4.2", "1.3.6.1.4.1.99999.10.4.21"},
        {2, 0x11, 3, "1.3.6.1.4.1.99999.1.1.3.16.6", nullptr},
        {3, 0x11, 3, "1.3.6.1.4.1.99999.1.1.3.16.7", nullptr},
        {4, 0x11, 3, "1.3.6.1.4.1.99999.1.1.3.16.8", nullptr},
        {5, 0x10, 2, "1.3.6.1.4.1.99999.1.1.3.16.5", nullptr},
        {6, 0, 0xFFFFFFFFu, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(QMFunc::GetStatusTypeCmdId(row.type), row.cmdId);
        EXPECT_EQ(QMFunc::StatusTypeConvToInfoType(row.type), row.infoType);
        if (row.oid) EXPECT_STREQ(QMFunc::GetStatusDefaultSnmpOID(row.type), row.oid);
        else EXPECT_EQ(QMFunc::GetStatusDefaultSnmpOID(row.type), nullptr);
        if (row.oemOid) EXPECT_STREQ(QMFunc::GetStatusDefaultSnmpOID_OEM(row.type), row.oemOid);
        else EXPECT_EQ(QMFunc::GetStatusDefaultSnmpOID_OEM(row.type), nullptr);
    }
}

TEST(QmcomQMFunc, StrNcpyNeverRunsPastAnArray)
{
    char exact[6];
    memset(exact, '#', sizeof exact);
    QMFunc::StrNcpy(exact, 5, "hello");  // n characters and the terminator
    EXPECT_STREQ(exact, "hello");

    // n larger than the array: the copy is cut to the array (ASan would catch a write past it).
    char small[4];
    QMFunc::StrNcpy(small, 100, "overflowing");
    EXPECT_STREQ(small, "ove");
    char fits[4];
    QMFunc::StrNcpy(fits, sizeof fits, "abcdef");
    EXPECT_STREQ(fits, "abc");

    char* none = nullptr;
    EXPECT_EQ(QMFunc::StrNcpy(none, 5, "x"), nullptr);
    char untouched[4] = "abc";
    QMFunc::StrNcpy(untouched, 0, "xyz");
    EXPECT_STREQ(untouched, "abc");
    char* p = untouched;
    QMFunc::StrNcpy(p, 2, static_cast<const char*>(nullptr));
    EXPECT_STREQ(untouched, "abc");

    wchar_t wide[4];
    QMFunc::StrNcpy(wide, 10, L"wider");
    EXPECT_EQ(std::wstring(wide), L"wid");
}

TEST(QmcomQMFunc, StrNcat)
{
    char text[8] = "ab";
    QMFunc::StrNcat(text, 5, "cdefgh");
    EXPECT_STREQ(text, "abcde");
    QMFunc::StrNcat(text, 100, "xyz");  // cut to the array
    EXPECT_STREQ(text, "abcdexy");
    wchar_t wide[6] = L"a";
    QMFunc::StrNcat(wide, 3, L"bcd");
    EXPECT_EQ(std::wstring(wide), L"abc");
}

TEST(QmcomQMFunc, CompareAndSearch)
{
    struct Cmp {
        const char *a, *b;
        bool ignoreCase, equal;
    };
    const Cmp cmps[] = {{"abc", "abc", false, true}, {"abc", "ABC", false, false}, {"abc", "ABC", true, true},
                        {"", "", false, true},       {"ab", "abc", true, false},   {nullptr, "a", true, false},
                        {"a", nullptr, false, false}};
    for (const auto& c : cmps) EXPECT_EQ(QMFunc::StrCmp(c.a, c.b, c.ignoreCase), c.equal) << (c.a ? c.a : "null");

    const char* name = "enUTUN3";
    EXPECT_EQ(QMFunc::StrSubStr(name, "utun", true), name + 2);
    EXPECT_EQ(QMFunc::StrSubStr(name, "utun", false), nullptr);
    EXPECT_EQ(QMFunc::StrSubStr("ab", "abc", true), nullptr);
    EXPECT_EQ(QMFunc::StrSubStr(nullptr, "a", true), nullptr);
    std::string longName(3000, 'x');
    longName += "UtUn";
    EXPECT_EQ(QMFunc::StrSubStr(longName.c_str(), "utun", true), longName.c_str() + 3000);

    char text[] = "MiXeD 09";
    EXPECT_STREQ(QMFunc::Strlwr(text), "mixed 09");
    EXPECT_EQ(QMFunc::swap_endian(0x1234), 0x3412);

    const unsigned char raw[] = {'h', 'i', 0, 'x'};
    char* copy = QMFunc::BinaryConvert(raw, sizeof raw);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, raw, sizeof raw), 0);
    EXPECT_EQ(copy[4], '\0');
    delete[] copy;
    EXPECT_EQ(QMFunc::BinaryConvert(raw, 0), nullptr);
}

TEST(QmcomQMFunc, AddressFamilies)
{
    struct Row {
        const char* text;
        IPAddrFamily family;
    };
    const Row rows[] = {{"192.168.1.20", 1}, {"::1", 2},          {"fe80::1", 2},  {"printer.local", 0},
                        {"", 0},             {"300.1.1.1", 0},    {"1.2.3", 0},    {nullptr, 0}};
    for (const auto& r : rows) EXPECT_EQ(QMFunc::CheckIpAddrFamily(r.text), r.family) << (r.text ? r.text : "null");
}

TEST(QmcomQMFunc, ReadDataFromFile)
{
    TempDir dir;
    std::ofstream(dir.path("empty")).close();
    std::ofstream(dir.path("data"), std::ios::binary) << "product";
    uint32_t size = 99;
    char* data = reinterpret_cast<char*>(&size);
    EXPECT_EQ(QMFunc::ReadDataFromFile(dir.path("missing").c_str(), size, data), QM_OpenFileFailed);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(QMFunc::ReadDataFromFile(dir.path("empty").c_str(), size, data), QM_EmptyFile);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(QMFunc::ReadDataFromFile(dir.path("data").c_str(), size, data), QM_Success);
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(data, "product");
    QMCOM_Free(data);
}

TEST(QmcomQMFunc, RC4KnownVectors)
{
    struct Row {
        const char *key, *plain, *cipherHex;
    };
    const Row rows[] = {
        {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        {"Wiki", "pedia", "1021BF0420"},
        {"Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
    };
    for (const auto& row : rows) {
        std::string buf = row.plain;
        auto* bytes = reinterpret_cast<unsigned char*>(buf.data());
        const auto* key = reinterpret_cast<const unsigned char*>(row.key);
        QMFunc::RC4Crypt(static_cast<uint32_t>(buf.size()), bytes, static_cast<uint32_t>(strlen(row.key)), key);
        EXPECT_EQ(Hex(bytes, buf.size()), row.cipherHex);
        QMFunc::RC4Crypt(static_cast<uint32_t>(buf.size()), bytes, static_cast<uint32_t>(strlen(row.key)), key);
        EXPECT_EQ(buf, row.plain);
    }
    unsigned char data[3] = {1, 2, 3};
    QMFunc::RC4Crypt(3, data, 0, reinterpret_cast<const unsigned char*>("k"));
    EXPECT_EQ(Hex(data, 3), "010203");
}

TEST(QmcomQMFunc, AdaptersSkipLoopback)
{
    for (IPAddrFamily family : {IPAddrFamily_IPv4, IPAddrFamily_IPv6}) {
        uint32_t count = 0;
        QM_AdapterInfo_st* list = nullptr;
        bool any = QMFunc::GetAdaptersInfo(family, count, list);
        EXPECT_EQ(any, count != 0);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_STRNE(list[i].name, "lo");
            for (uint32_t a = 0; a < list[i].addrCount; ++a) {
                EXPECT_EQ(list[i].addrs[a].family, family);
                EXPECT_EQ(list[i].addrs[a].addr.sa.sa_family, family == IPAddrFamily_IPv4 ? AF_INET : AF_INET6);
            }
        }
        QMFunc::FreeAdaptersInfo(count, list);
    }
    QM_AdapterInfo_st tunnel{};
    QMFunc::StrNcpy(tunnel.name, 260, "UTUN4");
    tunnel.addrCount = 1;
    EXPECT_FALSE(QMFunc::CheckAdapter(&tunnel));
    QMFunc::StrNcpy(tunnel.name, 260, "eth0");
    EXPECT_TRUE(QMFunc::CheckAdapter(&tunnel));
    tunnel.addrCount = 0;
    EXPECT_FALSE(QMFunc::CheckAdapter(&tunnel));
    EXPECT_FALSE(QMFunc::CheckAdapter(nullptr));
}

}  // namespace
