// Bounded parsing: documents within the depth bound come back whole, deeper
// ones and broken text are refused, and neither throws nor recurses per level.
#include "platform/json/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(int depth, char open, char close)
{
    return std::string(size_t(depth), open) + std::string(size_t(depth), close);
}

std::string nestedObjects(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "{\"a\":";
    s += "1";
    s += std::string(size_t(depth), '}');
    return s;
}

TEST(PlatformJson, DepthBound)
{
    struct Case {
        std::string text;
        bool ok;
        bool tooDeep;
    };
    const int max = platform::json::kMaxDepth;
    for (const Case &c : {
             Case {R"({"printer_info": [{"device_name": "x"}]})", true, false},
             Case {nested(max, '[', ']'), true, false},
             Case {nested(max + 1, '[', ']'), false, true},
             Case {nestedObjects(max), true, false},
             Case {nestedObjects(max + 1), false, true},
             Case {"{\"a\":" + nested(10000, '[', ']') + "}", false, true},
             Case {nestedObjects(10000), false, true},
             Case {nested(100000, '{', '}'), false, false},  // malformed at the second brace
             Case {R"({"a": [1, 2,]})", false, false},
             Case {"", false, false},
             Case {"\"text\"", true, false},
         }) {
        nlohmann::ordered_json j;
        bool deep = true;
        EXPECT_EQ(platform::json::parseBounded(c.text, j, max, &deep), c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(deep, c.tooDeep) << c.text.substr(0, 40);
        EXPECT_EQ(j.is_discarded(), !c.ok);
        if (c.ok) {
            // What was accepted can be copied and printed.
            nlohmann::ordered_json copy = j;
            EXPECT_FALSE(copy.dump().empty());
        }
    }
}

}  // namespace
