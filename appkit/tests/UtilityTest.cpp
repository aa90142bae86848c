// isSafe: the content test every page relies on before using a value.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "appkit/QMUtility.h"

using qm::isSafe;

TEST(IsSafe, Texts)
{
    struct Case
    {
        const char *name;
        std::string text;
        bool safe;
    } cases[] = {
        {"empty", "", false},
        {"spaces and line ends", " \t\r\n \n", false},
        {"vertical tab and form feed", "\v\f", false},
        {"no-break and ideographic spaces", "\u00A0\u3000\u2003\u2028", false},
        {"one character", "a", true},
        {"padded word", "  打印机 \n", true},
        {"zero-width joiner is content", "\u200D", true},
        {"invalid UTF-8 counts as content", "\xFF", true},
        {"truncated sequence counts as content", " \xE3\x80", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafe(c.text), c.safe);
        EXPECT_EQ(isSafe(std::string_view(c.text)), c.safe);
    }
    const char *none = nullptr;
    EXPECT_FALSE(isSafe(none));
    EXPECT_TRUE(isSafe("x"));
}

TEST(IsSafe, ContainersNumbersAndMissingValues)
{
    EXPECT_FALSE(isSafe(std::vector<int> {}));
    EXPECT_TRUE(isSafe(std::vector<int> {0}));
    EXPECT_FALSE(isSafe(std::map<std::string, int> {}));
    EXPECT_TRUE(isSafe(std::map<std::string, int> {{"k", 0}}));
    EXPECT_FALSE(isSafe(std::vector<std::uint8_t> {}));
    EXPECT_TRUE(isSafe(0));
    EXPECT_TRUE(isSafe(0.0));
    EXPECT_FALSE(isSafe(std::optional<int> {}));
    EXPECT_TRUE(isSafe(std::optional<int> {0}));
    EXPECT_FALSE(isSafe(std::optional<std::string> {" "}));
    const std::string *missing = nullptr;
    EXPECT_FALSE(isSafe(missing));
    EXPECT_FALSE(isSafe(std::shared_ptr<std::string> {}));
    EXPECT_TRUE(isSafe(std::make_shared<std::string>("x")));
}

TEST(IsSafe, JsonValues)
{
    using nlohmann::json;
    struct Case
    {
        const char *text;
        bool safe;
    } cases[] = {
        {"null", false},
        {"\"\"", false},
        {"\" \\n\"", false},
        {"\"x\"", true},
        {"[]", false},
        {"[0]", true},
        {"{}", false},
        {"{\"a\":null}", true},
        {"0", true},
        {"false", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isSafe(json::parse(c.text)), c.safe) << c.text;
        EXPECT_EQ(isSafe(nlohmann::ordered_json::parse(c.text)), c.safe) << c.text;
    }
    EXPECT_FALSE(isSafe(json::binary({})));
    EXPECT_TRUE(isSafe(json::binary({1})));
}
