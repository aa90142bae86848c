#include <gtest/gtest.h>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "platform/settings/settings.h"

using namespace qmc;

namespace {

Bytes fromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes fromHex(std::string_view hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(QMCDataHelpers, RC4MatchesPublishedVectors)
{
    const struct
    {
        const char *key, *plain, *cipherHex;
    } cases[] = {
        {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        {"Wiki", "pedia", "1021BF0420"},
        {"Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RC4DecryptData(fromText(c.plain), c.key), fromHex(c.cipherHex)) << c.key;
        EXPECT_EQ(RC4DecryptData(fromHex(c.cipherHex), c.key), fromText(c.plain)) << c.key;
    }
}

TEST(QMCDataHelpers, RC4WithA256CharacterKeyIsItsOwnInverse)
{
    std::string key;
    for (int i = 0; i < 256; ++i)
        key.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36]);
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    Bytes once = RC4DecryptData(data, key);
    EXPECT_NE(once, data);
    EXPECT_EQ(RC4DecryptData(once, key), data);
}

TEST(QMCDataHelpers, RC4EmptyInputComesBackUnchanged)
{
    EXPECT_EQ(RC4DecryptData({}, "Key"), Bytes {});
    EXPECT_EQ(RC4DecryptData(fromText("abc"), ""), fromText("abc"));
}

TEST(QMCDataHelpers, RC4DecryptString)
{
    EXPECT_EQ(RC4DecryptString("u/MW6NlArwrT", "Key"), "Plaintext");
    // Characters outside the alphabet (line breaks of wrapped base64) are skipped.
    EXPECT_EQ(RC4DecryptString("u/MW\r\n6NlA rwrT", "Key"), "Plaintext");
    // Not base64 at all: the text itself.
    EXPECT_EQ(RC4DecryptString("hello world!", "Key"), "hello world!");
    EXPECT_EQ(RC4DecryptString("abc=defg", "Key"), "abc=defg"); // padding in the middle
    EXPECT_EQ(RC4DecryptString("", "Key"), "");
    EXPECT_EQ(RC4DecryptString("u/MW6NlArwrT", ""), "u/MW6NlArwrT");
}

TEST(QMCDataHelpers, HexadecimalString)
{
    const struct
    {
        Bytes data;
        const char *expected;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, "{length = 8, bytes = 0x01020304 05060708 }"},
        {{0xAB, 0x0C, 0xFF}, "{length = 3, bytes = 0xab0cff}"},
        {{}, "{length = 0, bytes = 0x}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_hexadecimaString(c.data), c.expected);
}

TEST(QMCDataHelpers, UTF8StringStopsAtTheFirstZero)
{
    Bytes slot(64, 0);
    slot[0] = 'a';
    slot[1] = 'b';
    slot[2] = 'c';
    EXPECT_EQ(_UTF8String(slot), "abc");
    EXPECT_EQ(_UTF8String(Bytes(64, 'x')), std::string(64, 'x'));
    EXPECT_EQ(_UTF8String(Bytes {}), "");
    EXPECT_EQ(_UTF8String(Bytes {0xC3, 0x28}), ""); // not UTF-8
}

TEST(QMCDataHelpers, RC4KeyComesFromSettingsOnly)
{
    platform::Settings::loadInstanceFromJson("{}");
    EXPECT_FALSE(kRC4Key().has_value());
    platform::Settings::loadInstanceFromJson(R"({"AuthDataKey": "k3y"})");
    auto key = kRC4Key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->reveal(), "k3y");
    platform::Settings::resetInstance();
}

} // namespace
