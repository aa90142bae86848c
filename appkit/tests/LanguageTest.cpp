// The language switch and the localisation convention on a small resource
// folder made by the test, plus the kit's own shipped tables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestUtil.h"
#include "appkit/Bundle.h"
#include "appkit/QMLocalized.h"
#include "appkit/StringsTable.h"

using qm::Bundle;

namespace {

class LanguageSwitch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kittest::writeFile(res_ / "zh-Hans.lproj/Localizable.strings",
            "\"确定\" = \"确定\";\n\"仅中文\" = \"中文译文\";\n"
            "\"已连接%Text%\" = \"已连接到%Text%，信号%Text%\";\n");
        kittest::writeFile(
            res_ / "en.lproj/Localizable.strings", "\"确定\" = \"OK\";\n\"已连接%Text%\" = \"Connected to %Text%\";\n");
        kittest::writeFile(res_ / "en.lproj/Other.strings", "\"确定\" = \"Fine\";\n");
        kittest::writeFile(res_ / "fr.lproj/Localizable.strings", "\"确定\" = ");
        ::unsetenv("LANGUAGE");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", "C.UTF-8", 1);
        Bundle::main().setResourcePath(res_.path());
    }
    void TearDown() override { Bundle::main().setResourcePath(res_.path() + "/gone"); }

    kittest::TempDir res_;
};

} // namespace

TEST_F(LanguageSwitch, ChosenLanguageAnswersFromItsFolderOnly)
{
    auto &b = Bundle::main();
    ASSERT_TRUE(b.showLanguage("zh-Hans"));
    EXPECT_EQ(b.language(), "zh-Hans");
    EXPECT_EQ(qm::localized("仅中文"), "中文译文");
    ASSERT_TRUE(b.showLanguage("en"));
    EXPECT_EQ(qm::localized("确定"), "OK");
    // No fall-back to another language: the key itself comes back.
    EXPECT_EQ(qm::localized("仅中文"), "仅中文");
    EXPECT_EQ(b.localizedString("仅中文", "default"), "default");
    EXPECT_EQ(b.localizedString("确定", "", "Other"), "Fine");
    EXPECT_EQ(b.localizedString("确定", "", "NoSuchTable"), "确定");
}

TEST_F(LanguageSwitch, RefusedLanguagesDropTheEarlierChoice)
{
    auto &b = Bundle::main();
    struct Case
    {
        const char *name;
        std::optional<std::string_view> code;
    } cases[] = {
        {"no folder", "de"},
        {"nil", std::nullopt},
        {"empty", ""},
        {"path climbing", "../zh-Hans"},
        {"separator", "zh-Hans.lproj/.."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(b.showLanguage("zh-Hans"));
        EXPECT_FALSE(b.showLanguage(c.code));
        EXPECT_EQ(b.language(), std::nullopt);
        // Normal lookup (LANG=C): the development language "en".
        EXPECT_EQ(qm::localized("确定"), "OK");
    }
}

TEST_F(LanguageSwitch, NormalLookupFollowsTheUserLanguage)
{
    struct Case
    {
        const char *var, *value, *expected;
    } cases[] = {
        {"LANG", "zh_CN.UTF-8", "中文译文"}, {"LANGUAGE", "de:zh_SG", "中文译文"},
        {"LANG", "de_DE.UTF-8", "仅中文"}, // no German folder: English, which lacks the key
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        ::setenv(c.var, c.value, 1);
        EXPECT_EQ(qm::localized("仅中文"), c.expected);
        ::unsetenv(c.var);
        ::setenv("LANG", "C.UTF-8", 1);
    }
}

TEST_F(LanguageSwitch, TextMarksBecomeFormatPlaces)
{
    ASSERT_TRUE(Bundle::main().showLanguage("zh-Hans"));
    std::string text = qm::localized("已连接%Text%");
    EXPECT_EQ(text, "已连接到%@，信号%@");
    EXPECT_EQ(qm::formatText(text, {"Office", "强"}), "已连接到Office，信号强");
    // An untranslated key still gets its mark turned into a place.
    EXPECT_EQ(qm::localized("打印%Text%页"), "打印%@页");
}

TEST_F(LanguageSwitch, MalformedTableAnswersLikeAnEmptyOne)
{
    ASSERT_TRUE(Bundle::main().showLanguage("fr"));
    EXPECT_EQ(qm::localized("确定"), "确定");
}

TEST(FormatText, FillsPlacesInOrder)
{
    struct Case
    {
        const char *format;
        std::initializer_list<std::string_view> args;
        const char *expected;
    } cases[] = {
        {"a%@b", {"X"}, "aXb"},
        {"%@ and %@", {"1", "2"}, "1 and 2"},
        {"%@ and %@", {"1"}, "1 and "},
        {"100%% %@", {"ok"}, "100% ok"},
        {"%d stays", {"x"}, "%d stays"},
        {"end %", {}, "end %"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm::formatText(c.format, c.args), c.expected) << c.format;
}

TEST(KitTables, ShippedTablesParseAndTranslateTheSameKeys)
{
    const char *src = std::getenv("KELMAR_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string error;
    auto zh = qm::readStringsFile(std::string(src) + "/resources/zh-Hans.lproj/Localizable.strings", &error);
    ASSERT_TRUE(zh.has_value()) << error;
    auto en = qm::readStringsFile(std::string(src) + "/resources/en.lproj/Localizable.strings", &error);
    ASSERT_TRUE(en.has_value()) << error;
    for (const auto &[key, value] : *zh) {
        EXPECT_TRUE(en->count(key)) << "no English text for " << key;
        EXPECT_EQ(key.find("%Text%") != std::string::npos, value.find("%Text%") != std::string::npos) << key;
    }
    for (const auto &[key, value] : *en) {
        EXPECT_TRUE(zh->count(key)) << "no Chinese text for " << key;
        EXPECT_EQ(key.find("%Text%") != std::string::npos, value.find("%Text%") != std::string::npos) << key;
    }
}
