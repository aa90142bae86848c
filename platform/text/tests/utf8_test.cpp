#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextUtf8, WellFormedOnly)
{
    struct Row {
        std::string bytes;
        bool ok;
    };
    const Row rows[] = {
        {"", true},
        {"HomeNet", true},
        {"caf\xC3\xA9", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"\xF0\x9F\x93\xB6", true},
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {std::string("a\0b", 3), true},
        {"\xC3", false}, // cut
        {"\xE6\x97", false}, // cut
        {"\xC0\xAF", false}, // overlong
        {"\xE0\x80\xAF", false}, // overlong
        {"\xF0\x80\x80\xAF", false}, // overlong
        {"\xED\xA0\x80", false}, // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false}, // continuation alone
        {"\xC3\x28", false}, // bad continuation
        {"\xFF", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(platform::text::isUtf8(r.bytes), r.ok) << r.bytes;
}

} // namespace
