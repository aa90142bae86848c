#include "commandfilter/ColorNames.h"

#include <algorithm>
#include <cctype>

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace commandtoqm {

namespace {

struct Row
{
    const char *language, *cyan, *magenta, *yellow, *black;
};

// Row order matters: the first row whose key starts like the language wins.
constexpr Row kRows[] = {
    {"zh-Hans", "青色", "品红色", "黄色", "黑色"},
    {"en", "Cyan", "Magenta", "Yellow", "Black"},
    {"ru", "Голубой", "Пурпурный", "Желтый", "Черный"},
    {"zh-Hant", "青色", "品紅色", "黃色", "黑色"},
    {"de", "Zyan", "Magenta", "Gelb", "Schwarz"},
    {"it", "Ciano", "Magenta", "Giallo", "Nero"},
    {"es", "Turquesa", "Magenta", "Amarillo", "Negro"},
    {"pl", "Cyjanowy", "Purpurowy", "Żółty", "Czarny"},
    {"ro", "Albastru", "Purpuriu", "Galben", "Negru"},
    {"pt", "Ciano", "Magenta", "Amarelo", "Preto"},
    {"ar", "أزرق سماوي", "أرجواني", "أصفر", "أسود"},
    {"he", "ציאן", "מגנטה", "צהוב", "שחור"},
    {"tr", "Cyan", "Magenta", "Sarı", "Siyah"},
    {"bg", "Циан", "Магента", "Жълто", "Черно"},
    {"ko", "시안", "마젠타", "노란색", "블랙"},
    {"th", "สีไซอัน", "สีม่วงแดง", "สีเหลือง", "สีดำ"},
    {"fr", "Cyan", "Magenta", "Jaune", "Noir"},
    {"cs", "Tyrkysová", "Nafialovělá", "Žlutá", "Černá"},
    {"hu", "Ciánkék", "Magenta", "Sárga", "Fekete"},
    {"el", "Κυανό", "Πορφυρό", "Κίτρινο", "Μαύρο"},
    {"vi", "Lục lam", "Đỏ tươi", "Vàng", "Đen"},
    {"uk", "Блакитний", "Маджента", "Жовтий", "чорний"},
    {"ja", "シアン", "マゼンタ", "イエロー", "ブラック"},
};

ColorNames namesOf(const Row &row) { return {row.language, row.cyan, row.magenta, row.yellow, row.black}; }

const Row &rowOf(std::string_view key)
{
    for (const Row &row : kRows)
        if (key == row.language)
            return row;
    return kRows[0];
}

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

std::vector<std::string> colorNameLanguages()
{
    std::vector<std::string> keys;
    for (const Row &row : kRows)
        keys.emplace_back(row.language);
    return keys;
}

std::optional<ColorNames> colorNamesForKey(std::string_view languageKey)
{
    for (const Row &row : kRows)
        if (languageKey == row.language)
            return namesOf(row);
    return std::nullopt;
}

ColorNames colorNamesForLanguage(std::string_view value)
{
    // Every key is ASCII, so two bytes stand for two characters here: a value
    // that starts with anything else matches no row either way.
    if (value.size() < 2)
        return namesOf(rowOf("zh-Hans"));
    const std::string_view prefix = value.substr(0, 2);
    if (upper(prefix) == "ZH") {
        const std::string all = upper(value);
        if (all.find("HANS") != std::string::npos)
            return namesOf(rowOf("zh-Hans"));
        if (all.find("HANT") != std::string::npos)
            return namesOf(rowOf("zh-Hant"));
        return namesOf(rowOf(endsWith(all, "CN") ? "zh-Hans" : "zh-Hant"));
    }
    for (const Row &row : kRows)
        if (std::string_view(row.language).substr(0, 2) == prefix)
            return namesOf(row);
    return namesOf(rowOf("zh-Hans"));
}

LanguageChoice chooseLanguage(const std::optional<std::string> &appleLanguage, const std::optional<std::string> &lang)
{
    const std::optional<std::string> &value = appleLanguage ? appleLanguage : lang;
    if (!value)
        return {"zh-Hans", {"WARNING: 未找到语言环境变量，使用默认语言"}};
    if (!qmc::isValidUTF8(*value) || !qmc::_isSafe(*value))
        return {"en", {"ERROR: 语言字符串转换失败，使用默认英语"}};
    return {*value, {}};
}

} // namespace commandtoqm
