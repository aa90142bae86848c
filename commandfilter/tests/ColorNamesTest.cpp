// Colour names by language: the built-in table and the row choice.
#include <gtest/gtest.h>

#include "commandfilter/ColorNames.h"

using namespace commandtoqm;

TEST(ColorNames, TableHasItsRowsInOrder)
{
    EXPECT_EQ(colorNameLanguages(),
        (std::vector<std::string> {"zh-Hans", "en", "ru", "zh-Hant", "de", "it", "es", "pl", "ro", "pt", "ar", "he",
            "tr", "bg", "ko", "th", "fr", "cs", "hu", "el", "vi", "uk", "ja"}));
    // A few rows whole, including the ones whose words differ in small ways.
    EXPECT_EQ(*colorNamesForKey("zh-Hant"), (ColorNames {"zh-Hant", "青色", "品紅色", "黃色", "黑色"}));
    EXPECT_EQ(*colorNamesForKey("uk"), (ColorNames {"uk", "Блакитний", "Маджента", "Жовтий", "чорний"}));
    EXPECT_EQ(*colorNamesForKey("tr"), (ColorNames {"tr", "Cyan", "Magenta", "Sarı", "Siyah"}));
    EXPECT_EQ(*colorNamesForKey("ar"), (ColorNames {"ar", "أزرق سماوي", "أرجواني", "أصفر", "أسود"}));
    EXPECT_EQ(*colorNamesForKey("vi"), (ColorNames {"vi", "Lục lam", "Đỏ tươi", "Vàng", "Đen"}));
    EXPECT_FALSE(colorNamesForKey("EN"));
}

TEST(ColorNames, RowChosenByLanguageValue)
{
    const struct
    {
        const char *value;
        const char *row;
    } cases[] = {
        {"de_DE.UTF-8", "de"},
        {"bg_BG.UTF-8", "bg"},
        {"en", "en"},
        {"ja_JP.eucJP", "ja"},
        {"fr-CA", "fr"},
        // Chinese: HANS/HANT anywhere, else an ending CN, else traditional.
        {"zh-Hant", "zh-Hant"},
        {"zh-Hans", "zh-Hans"},
        {"zh-Hant-CN", "zh-Hant"},
        {"ZH_hans_TW", "zh-Hans"},
        {"zh_CN.UTF-8", "zh-Hant"},
        {"zh_CN", "zh-Hans"},
        {"Zh-cn", "zh-Hans"},
        {"zh_TW.Big5", "zh-Hant"},
        {"zh", "zh-Hant"},
        // Other rows compare their first two characters exactly.
        {"EN_US", "zh-Hans"},
        {"De", "zh-Hans"},
        {"xx_XX", "zh-Hans"},
        {"C", "zh-Hans"},
        {"POSIX", "zh-Hans"},
        {"", "zh-Hans"},
        {"\xc3\xa9t", "zh-Hans"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(colorNamesForLanguage(c.value).language, c.row);
    }
    EXPECT_EQ(colorNamesForLanguage("de_DE.UTF-8"), (ColorNames {"de", "Zyan", "Magenta", "Gelb", "Schwarz"}));
}

TEST(ColorNames, LanguageVariableAndItsFailures)
{
    using Opt = std::optional<std::string>;
    const struct
    {
        const char *name;
        Opt apple, lang;
        std::string value;
        std::vector<std::string> lines;
    } cases[] = {
        {"LANG alone", std::nullopt, Opt("de_DE.UTF-8"), "de_DE.UTF-8", {}},
        {"APPLE_LANGUAGE over LANG", Opt("zh-Hant"), Opt("de_DE.UTF-8"), "zh-Hant", {}},
        {"neither", std::nullopt, std::nullopt, "zh-Hans", {"WARNING: 未找到语言环境变量，使用默认语言"}},
        {"blank APPLE_LANGUAGE does not fall back to LANG", Opt(" \t\n"), Opt("de"), "en",
            {"ERROR: 语言字符串转换失败，使用默认英语"}},
        {"empty LANG", std::nullopt, Opt(""), "en", {"ERROR: 语言字符串转换失败，使用默认英语"}},
        {"not UTF-8", std::nullopt, Opt("de_DE.\xff"), "en", {"ERROR: 语言字符串转换失败，使用默认英语"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LanguageChoice choice = chooseLanguage(c.apple, c.lang);
        EXPECT_EQ(choice.value, c.value);
        EXPECT_EQ(choice.lines, c.lines);
    }
}
