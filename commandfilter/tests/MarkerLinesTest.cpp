// The six marker attribute lines made from a dynamic status.
#include <gtest/gtest.h>

#include "commandfilter/MarkerLines.h"

using namespace commandtoqm;

namespace {

const ColorNames kEnglish = *colorNamesForKey("en");

std::vector<std::string> lines(const std::string &status, const std::string &colorType,
    const ColorNames &names = kEnglish)
{
    auto made = markerLines(status, ModelRecord {colorType, "1.1"}, names);
    return made ? *made : std::vector<std::string> {"(none)"};
}

} // namespace

TEST(MarkerLines, ColourPrinter)
{
    const std::string status
        = R"({"printer_status": 0, "k_toner_remain": 50, "c_toner_remain": 80, "m_toner_remain": 70, "y_toner_remain": 60})";
    const std::vector<std::string> expected = {
        "ATTR: marker-colors=#00FFFF,#FF00FF,#FFFF00,#000000",
        "ATTR: marker-high-levels=100,100,100,100",
        "ATTR: marker-low-levels=5,5,5,5",
        "ATTR: marker-types=toner,toner,toner,toner",
        R"(ATTR: marker-names='"Cyan"','"Magenta"','"Yellow"','"Black"')",
        "ATTR: marker-levels=80,70,60,50",
    };
    EXPECT_EQ(lines(status, "CMYK"), expected);
    // Colours always come in the order C, M, Y, K.
    EXPECT_EQ(lines(status, "KYMC"), expected);
}

TEST(MarkerLines, ColourTypesAndLevels)
{
    const struct
    {
        const char *name;
        std::string status, colorType;
        std::vector<std::string> expected;
    } cases[] = {
        {"mono", R"({"k_toner_remain": 42, "c_toner_remain": 9})", "K",
            {"ATTR: marker-colors=#000000", "ATTR: marker-high-levels=100", "ATTR: marker-low-levels=5",
                "ATTR: marker-types=toner", R"(ATTR: marker-names='"Black"')", "ATTR: marker-levels=42"}},
        {"no known letter", R"({"k_toner_remain": 42})", "RGB",
            {"ATTR: marker-colors=", "ATTR: marker-high-levels=", "ATTR: marker-low-levels=", "ATTR: marker-types=",
                "ATTR: marker-names=", "ATTR: marker-levels="}},
        {"no colour type", R"({})", "",
            {"ATTR: marker-colors=", "ATTR: marker-high-levels=", "ATTR: marker-low-levels=", "ATTR: marker-types=",
                "ATTR: marker-names=", "ATTR: marker-levels="}},
        {"missing yellow gives 0", R"({"c_toner_remain": 1, "m_toner_remain": 2, "k_toner_remain": 4})", "CMYK",
            {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto made = lines(c.status, c.colorType);
        if (c.expected.empty())
            EXPECT_EQ(made.back(), "ATTR: marker-levels=1,2,0,4");
        else
            EXPECT_EQ(made, c.expected);
    }
}

TEST(MarkerLines, LevelsAreReadAsIntegersWithoutClamping)
{
    const struct
    {
        const char *value;
        const char *level;
    } cases[] = {
        {"120", "120"},
        {"-5", "-5"},
        {"3.9", "3"},
        {"-3.9", "-3"},
        {"1e300", "9223372036854775807"},
        {"18446744073709551615", "9223372036854775807"},
        {R"("42")", "42"},
        {R"(" 17%")", "17"},
        {R"("full")", "0"},
        {"true", "1"},
        {"false", "0"},
        {"null", "0"},
        {"[7]", "0"},
        {R"({"v": 7})", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string status = std::string(R"({"k_toner_remain": )") + c.value + "}";
        EXPECT_EQ(lines(status, "K").back(), std::string("ATTR: marker-levels=") + c.level);
    }
}

TEST(MarkerLines, NamesInTheChosenLanguage)
{
    auto made = lines(R"({})", "CMYK", colorNamesForLanguage("zh_CN"));
    EXPECT_EQ(made[4], R"(ATTR: marker-names='"青色"','"品红色"','"黄色"','"黑色"')");
}

TEST(MarkerLines, StatusThatIsNotAnObject)
{
    for (const std::string &text : {std::string(), std::string("[1,2]"), std::string("42"), std::string(R"("text")"),
             std::string("{\"k_toner_remain\": 1"), std::string("\x00\x01", 2)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(markerLines(text, ModelRecord {"K", "1.1"}, kEnglish));
    }
}
