// The string-table reader: the text format as the applications' tables use it,
// and the malformed tables it must refuse instead of half-reading.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "appkit/StringsTable.h"

using qm::parseStrings;

TEST(StringsTable, ParsesTheForms)
{
    struct Case
    {
        const char *name;
        std::string text;
        qm::StringsTable expected;
    } cases[] = {
        {"plain pair", R"("确定" = "OK";)", {{"确定", "OK"}}},
        {"comments and blank lines",
            "/* Alert title */\n\"温馨提示：\" = \"Reminder:\";\n// next\n\n\"取消\"=\"Cancel\" ; /* trailing */",
            {{"温馨提示：", "Reminder:"}, {"取消", "Cancel"}}},
        {"escapes", R"("k" = "a\"b\\c\nd\te\U00e9\u4E2D";)", {{"k", "a\"b\\c\nd\te\xC3\xA9\xE4\xB8\xAD"}}},
        {"surrogate pair escape", R"("k" = "\UD83D\UDFE2";)", {{"k", "\xF0\x9F\x9F\xA2"}}},
        {"octal escape", R"("k" = "\101\102";)", {{"k", "AB"}}},
        {"unquoted words", "key_1 = value.2;", {{"key_1", "value.2"}}},
        {"key alone maps to itself", "\"只有键\";", {{"只有键", "只有键"}}},
        {"later duplicate wins", R"("a" = "1"; "a" = "2";)", {{"a", "2"}}},
        {"place holder kept", R"("已连接%Text%" = "Connected to %Text%";)", {{"已连接%Text%", "Connected to %Text%"}}},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
        {"empty file", "", {}},
        {"only a comment", "/* nothing */", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto table = parseStrings(c.text, &error);
        ASSERT_TRUE(table.has_value()) << error;
        EXPECT_EQ(*table, c.expected);
    }
}

TEST(StringsTable, ReadsUtf16WithByteOrderMark)
{
    // "a" = "中"; in UTF-16, both byte orders.
    static const char leBytes[] = "\xFF\xFE\"\0a\0\"\0=\0\"\0\x2D\x4E\"\0;\0";
    static const char beBytes[] = "\xFE\xFF\0\"\0a\0\"\0=\0\"\x4E\x2D\0\"\0;";
    const std::string le(leBytes, sizeof leBytes - 1), be(beBytes, sizeof beBytes - 1);
    ASSERT_EQ(le.size(), 18u);
    for (const auto &bytes : {le, be}) {
        auto table = parseStrings(bytes);
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->at("a"), "中");
    }
}

TEST(StringsTable, RefusesMalformedTables)
{
    struct Case
    {
        const char *name;
        std::string text;
        const char *errorPart;
    } cases[] = {
        {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2"},
        {"missing value", "\"a\" = ;", "expected a string"},
        {"unterminated string", "\"a\" = \"b;", "unterminated string"},
        {"unterminated comment", "/* open\n\"a\" = \"b\";", "unterminated comment"},
        {"bad unicode escape", R"("a" = "\U12";)", "escape"},
        {"lone surrogate", R"("a" = "\UD800";)", "surrogate"},
        {"NUL escape", R"("a" = "\U0000";)", "NUL"},
        {"invalid utf-8", "\"a\" = \"\xC3\x28\";", "UTF-8"},
        {"overlong utf-8", "\"a\" = \"\xC0\xAF\";", "UTF-8"},
        {"truncated utf-8", "\"a\" = \"\xE4\xB8", "UTF-8"},
        {"odd utf-16", std::string("\xFF\xFE\"\0a", 5), "UTF-16"},
        {"embedded NUL byte", std::string("\"a\" = \"b\0\";", 11), "NUL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(parseStrings(c.text, &error).has_value());
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST(StringsTable, ReadsFilesAndRefusesOversizedOnes)
{
    kittest::TempDir dir;
    kittest::writeFile(dir / "ok.strings", "\"a\" = \"b\";");
    kittest::writeFile(dir / "big.strings", std::string(qm::kMaxStringsFileSize + 1, ' '));
    std::string error;
    ASSERT_TRUE(qm::readStringsFile(dir / "ok.strings").has_value());
    EXPECT_FALSE(qm::readStringsFile(dir / "big.strings", &error).has_value());
    EXPECT_NE(error.find("too large"), std::string::npos);
    EXPECT_FALSE(qm::readStringsFile(dir / "missing.strings", &error).has_value());
}

TEST(StringsTable, EveryCutOfAGoodTableEndsCleanly)
{
    // A table cut anywhere (a partly written or truncated file) is either read
    // or refused; never read past its end.
    const std::string table = "\xEF\xBB\xBF/* c */\n\"温馨提示：\" = \"Reminder:\";\n"
                              "\"k\" = \"a\\U00e9\\n\\101\"; // c\nword = other;\n\"solo\";\n";
    ASSERT_TRUE(parseStrings(table).has_value());
    for (std::size_t n = 0; n < table.size(); ++n) {
        std::string cut(table.data(), n); // own allocation: ASan sees reads past n
        std::string error;
        auto result = parseStrings(cut, &error);
        if (!result) {
            EXPECT_FALSE(error.empty()) << n;
        }
    }
}
