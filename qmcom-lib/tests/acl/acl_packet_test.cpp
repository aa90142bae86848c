// ACL requests and reply heads: exact bytes written out by hand from the packet
// layout (universal exit, PJL line, 16-byte head, RC4 payload, universal exit).
#include "acl/TLACLInterface.h"
#include "acl/acl_test_env.h"

#include "qmcom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Hex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// ESC %-12345X  @PJL ENTER LANGUAGE=ACL\r\n
const std::string kUel = "1b 25 2d 31 32 33 34 35 58 ";
const std::string kPjl = "40 50 4a 4c 20 45 4e 54 45 52 20 4c 41 4e 47 55 41 47 45 3d 41 43 4c 0d 0a ";
const std::string kTenZeros = "00 00 00 00 00 00 00 00 00 00 ";

class AclTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadAclTestSettings();
        ASSERT_EQ(LoadAclTestProducts(KELMAR_ACL_FIXTURES), QM_Success);
    }
};

struct RequestCase {
    const char* name;
    PRINTER_ACL_CMD_TYPE kind;
    std::string payloadHex;  // empty: no payload
    bool nullData;           // size given, data pointer null
    std::string expectedHex;
};

TEST_F(AclTest, RequestBytesByKindAndPayload)
{
    // Command ids of the stand-in module: 0xA000 + kind.
    const RequestCase cases[] = {
        {"kind 3 without payload", 3, "", false, kUel + kPjl + "00 ac a0 03 00 10 " + kTenZeros + kUel},
        {"kind 10 first word in head", 10, "34 12", false, kUel + kPjl + "00 ac a0 0a 12 34 " + kTenZeros + "0f 5c " + kUel},
        {"kind 1 with one byte", 1, "55", false, kUel + kPjl + "00 ac a0 01 00 ff " + kTenZeros + "6e " + kUel},
        {"kind 1 without payload", 1, "", false, kUel + kPjl + "00 ac a0 01 00 10 " + kTenZeros + kUel},
        {"kind 10 with one byte", 10, "55", false, kUel + kPjl + "00 ac a0 0a 00 10 " + kTenZeros + "6e " + kUel},
        {"kind 2 text payload", 2, "68 65 6c 6c 6f 20 61 63 6c", false,
         kUel + kPjl + "00 ac a0 02 00 10 " + kTenZeros + "53 2b da 5d c3 d4 08 0f b4 " + kUel},
        {"size without data is no payload", 1, "", true, kUel + kPjl + "00 ac a0 01 00 10 " + kTenZeros + kUel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLACLInterface acl(c.kind, nullptr);
        ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
        std::vector<unsigned char> payload = Hex(c.payloadHex);
        std::vector<unsigned char> original = payload;
        _QM_Packet_st in{static_cast<uint32_t>(payload.size()), reinterpret_cast<char*>(payload.data())};
        if (c.nullData) in = {5, nullptr};
        _QM_Packet_st out{0, nullptr};
        ASSERT_EQ(acl.GenPacket(&in, &out), QM_Success);
        std::vector<unsigned char> got(out.pData, out.pData + out.iSize);
        EXPECT_EQ(got, Hex(c.expectedHex));
        EXPECT_EQ(payload, original) << "the caller's payload must not be enciphered in place";
        QMCOM_Free(out.pData);
    }
}

TEST_F(AclTest, NullPayloadPacketIsEmptyRequest)
{
    TLACLInterface acl(3, nullptr);
    ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
    _QM_Packet_st out{0, nullptr};
    ASSERT_EQ(acl.GenPacket(nullptr, &out), QM_Success);
    EXPECT_TRUE(out.iSize == 59u);
    QMCOM_Free(out.pData);
}

TEST_F(AclTest, CommandIdZeroAllocatesNothing)
{
    TLACLInterface acl(99, nullptr);
    ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
    _QM_Packet_st out{0, nullptr};
    EXPECT_EQ(acl.GenPacket(nullptr, &out), QM_InvalidACLCmdID);
    EXPECT_TRUE(out.pData == nullptr);
}

TEST_F(AclTest, PayloadWithoutKeyIsRefused)
{
    platform::Settings::loadInstanceFromJson("{}");
    TLACLInterface acl(2, nullptr);
    ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
    char byte = 1;
    _QM_Packet_st in{1, &byte};
    _QM_Packet_st out{0, nullptr};
    EXPECT_EQ(acl.GenPacket(&in, &out), QM_NotSupported);
    EXPECT_TRUE(out.pData == nullptr);
    // A key of the wrong length is no key either.
    platform::Settings::loadInstanceFromJson(R"({"AuthDataKey": "short"})");
    EXPECT_EQ(acl.GenPacket(&in, &out), QM_NotSupported);
    LoadAclTestSettings();
}

TEST_F(AclTest, LoadModuleErrors)
{
    struct {
        const char* model;
        QMCOMError expected;
    } cases[] = {
        {nullptr, QM_NullPointer},
        {"", QM_EmptyString},
        {"No-Such-Model", QM_UnknownModel},
        {"ACL-Gone", QM_LoadModuleFailed},
        {"ACL-None", QM_FuncNotExist},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model ? c.model : "(null)");
        TLACLInterface acl(3, nullptr);
        EXPECT_EQ(acl.LoadModule(c.model), c.expected);
        // No module stays bound after a failure.
        _QM_Packet_st out{0, nullptr};
        EXPECT_NE(acl.GenPacket(nullptr, &out), QM_Success);
    }
}

TEST(AclHead, DataSizeByKind)
{
    const auto head = Hex("00 ac ff a1 00 01 00 00 01 00 00 00 00 00 00 00");
    const auto small = Hex("00 ac ff a1 00 01 01 02 03 04 00 00 00 00 00 00");
    struct {
        PRINTER_ACL_CMD_TYPE kind;
        const std::vector<unsigned char>* head;
        uint32_t expected;
    } cases[] = {
        {6, &head, 256}, {5, &small, 0x01020304}, {8, &small, 0x01020304}, {7, &head, 256},
        {11, &small, 0},  {2, &small, 0x0102},     {4, &head, 0},           {9, &small, 0x0102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(TLACLInterface::DataSizeFromHead(c.kind, reinterpret_cast<const char*>(c.head->data())),
                  c.expected);
    }
}

TEST_F(AclTest, ParsePacketHandsOverModuleText)
{
    TLACLInterface acl(4, nullptr);
    ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
    char reply[] = {0x01, 0x02, 0x0a, static_cast<char>(0xff)};
    _QM_Packet_st in{4, reply};
    _QM_Packet_st info{0, nullptr};
    ASSERT_EQ(acl.ParsePacket(&in, &info), QM_Success);
    EXPECT_EQ(std::string(info.pData, info.iSize), "kind=4 data=01020aff");
    QMCOM_Free(info.pData);
}

TEST_F(AclTest, ShortReplyReadsZerosNotMemoryBehindIt)
{
    // The stand-in module reads four bytes whatever the reply's size.
    TLACLInterface acl(4, nullptr);
    ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
    std::unique_ptr<char[]> one(new char[1]{static_cast<char>(0xab)});
    _QM_Packet_st in{1, one.get()};
    _QM_Packet_st info{0, nullptr};
    ASSERT_EQ(acl.ParsePacket(&in, &info), QM_Success);
    EXPECT_EQ(std::string(info.pData, info.iSize), "kind=4 data=ab000000");
    QMCOM_Free(info.pData);
}

TEST_F(AclTest, ParsePacketErrors)
{
    TLACLInterface acl(4, nullptr);
    ASSERT_EQ(acl.LoadModule("ACL-Test"), QM_Success);
    char reply[4] = {};
    _QM_Packet_st good{4, reply};
    _QM_Packet_st empty{0, reply};
    _QM_Packet_st noData{4, nullptr};
    _QM_Packet_st info{0, nullptr};
    EXPECT_EQ(acl.ParsePacket(nullptr, &info), QM_NullPointer);
    EXPECT_EQ(acl.ParsePacket(&good, nullptr), QM_NullPointer);
    EXPECT_EQ(acl.ParsePacket(&noData, &info), QM_NullPointer);
    EXPECT_EQ(acl.ParsePacket(&empty, &info), QM_InvalidDataSize);

    TLACLInterface failing(12, nullptr);
    ASSERT_EQ(failing.LoadModule("ACL-Test"), QM_Success);
    EXPECT_EQ(failing.ParsePacket(&good, &info), QM_ParseACLFailed);
    EXPECT_TRUE(info.pData == nullptr);
    EXPECT_TRUE(info.iSize == 0u);
}

}  // namespace
