#include <gtest/gtest.h>

#include "QMCOM/Code/Public/NSString+QMC.h"

using namespace qmc;

namespace {

struct Case
{
    const char *input;
    const char *expected;
};

TEST(QMCStringHelpers, ExtractPrinterTypeCutsBrandAndSeries)
{
    const Case cases[] = {
        {"Orvane XY-100 Series", "XY-100"},
        {"Orvane-XY-100_series", "XY-100"},
        {"Printer XY-100", "XY-100"},
        {"My Orvane XY-100", "XY-100"}, // a prefix counts anywhere
        {"Orvane Printer XY-100", "Printer XY-100"}, // only the first listed prefix found
        {"ORVANE_XY100-SERIES", "XY100"}, // case ignored
        {"printer-XY100 series x", "XY100"}, // everything from the suffix on goes
        {"XY-100", "XY-100"}, // no prefix, no suffix
        {"XY100 Series", "XY100"}, // suffix only
        {"Orvanes XY100", "Orvanes XY100"}, // "orvane" not followed by a separator
        {"", ""},
        {"Orvane ", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmc_extractPrinterType(c.input), c.expected) << c.input;
}

TEST(QMCStringHelpers, DeletePrefixesTakesListOrderNotPosition)
{
    // "b-" occurs before "a-" in the text, but "a-" comes first in the list.
    EXPECT_EQ(qmc_deletePrefixes("b-x a-y", {"a-", "b-"}, {}), "y");
    EXPECT_EQ(qmc_deletePrefixes("x_s1_s2", {}, {"_s2", "_s1"}), "x_s1");
    // The first occurrence of the chosen suffix is cut, not the last.
    EXPECT_EQ(qmc_deletePrefixes("a-s b-s", {}, {"-s"}), "a");
}

TEST(QMCStringHelpers, StringFromCString)
{
    EXPECT_EQ(qmc_stringFromCString(nullptr), "(null)");
    EXPECT_EQ(qmc_stringFromCString(""), "");
    EXPECT_EQ(qmc_stringFromCString("Timeout"), "Timeout");
    EXPECT_EQ(qmc_stringFromCString("\xE6\x97\xA5"), "\xE6\x97\xA5");
    EXPECT_EQ(qmc_stringFromCString("bad \xC3\x28"), std::nullopt);
    EXPECT_EQ(qmc_stringFromCString("\xC0\xAF"), std::nullopt); // overlong '/'
}

TEST(QMCStringHelpers, IsSafe)
{
    const struct
    {
        const char *text;
        bool safe;
    } cases[] = {
        {"a", true},
        {" a ", true},
        {"", false},
        {" \t\r\n ", false},
        {"\xC2\xA0", false}, // no-break space
        {"\xE3\x80\x80x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_isSafe(c.text), c.safe) << c.text;
    EXPECT_FALSE(_isSafe(static_cast<const char *>(nullptr)));
    EXPECT_FALSE(_isSafe(std::optional<std::string>()));
    EXPECT_TRUE(_isSafe(std::optional<std::string>("x")));
    EXPECT_FALSE(_isSafe(std::vector<uint8_t> {}));
    EXPECT_TRUE(_isSafe(std::vector<uint8_t> {0}));
    EXPECT_FALSE(_isSafe(std::map<std::string, int> {}));
    EXPECT_TRUE(_isSafe(std::map<std::string, int> {{"", 0}}));
}

struct ValidityCase
{
    const char *text;
    bool (*test)(std::string_view);
    const char *testName;
    bool expected;
};

TEST(QMCStringHelpers, AddressMacAndHostNameTests)
{
    const ValidityCase cases[] = {
        {"192.168.1.1", _isIPv4, "IPv4", true},
        {"192.168.1.256", _isIPv4, "IPv4", false},
        {"01.2.3.4", _isIPv4, "IPv4", true},
        {"1.2.3", _isIPv4, "IPv4", false},
        {"1.2.3.4 ", _isIPv4, "IPv4", false},
        {"fe80::1%en0", _isIPv6, "IPv6", true},
        {"fe80::1%eth0", _isIPv6, "IPv6", true},
        {"::1", _isIPv6, "IPv6", true},
        {"::", _isIPv6, "IPv6", true},
        {"2001:db8:0:0:0:0:2:1", _isIPv6, "IPv6", true},
        {"::ffff:192.0.2.1", _isIPv6, "IPv6", true},
        {"2001:db8::g", _isIPv6, "IPv6", false},
        {"1:2:3:4:5:6:7:8:9", _isIPv6, "IPv6", false},
        {"12345::1", _isIPv6, "IPv6", false},
        {"PRN-1.local", _isIPAddress, "IPAddress", false},
        {"10.0.0.1", _isIPAddress, "IPAddress", true},
        {"fe80::1", _isIPAddress, "IPAddress", true},
        {"00:11:22:AA:BB:CC", _isMACAddress, "MAC", true},
        {"00:11:22:aa:bb:cc", _isMACAddress, "MAC", true},
        {"00-11-22-AA-BB-CC", _isMACAddress, "MAC", false},
        {"00:11:22:AA:BB", _isMACAddress, "MAC", false},
        {"00:11:22:AA:BB:CG", _isMACAddress, "MAC", false},
        {"PRN-1.local", _isHostName, "HostName", true},
        {"a", _isHostName, "HostName", true},
        {"PRN_1", _isHostName, "HostName", false},
        {"-PRN", _isHostName, "HostName", false},
        {"PRN-", _isHostName, "HostName", false},
        {"a..b", _isHostName, "HostName", false},
        {"", _isHostName, "HostName", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.test(c.text), c.expected) << c.testName << " of \"" << c.text << "\"";
}

TEST(QMCStringHelpers, OverlongInputIsRefusedNotRecursedInto)
{
    // A long announced name must neither match nor exhaust the stack.
    std::string longName(200000, 'a');
    EXPECT_FALSE(_isHostName(longName));
    EXPECT_FALSE(_isIPv6(std::string(100000, ':')));
    std::string labels;
    for (int i = 0; i < 100; ++i)
        labels += "a.";
    EXPECT_TRUE(_isHostName(labels + "b"));
}

TEST(QMCStringHelpers, ValidateByRegexMatchesWholeText)
{
    const std::string as(40, 'a');
    const struct {
        std::string text, pattern;
        bool match;
    } cases[] = {
        {"abc123", "[a-z]+\\d+", true},
        {"abc123x", "[a-z]+\\d+", false},
        {"abc", "[unclosed", false},
        {"abc", "(a)\\1", false},                  // back-references are not supported: no match
        {"AB:cd:01:23:45:6f", "^([A-Fa-f\\d]{2}:){5}[A-Fa-f\\d]{2}$", true},
        // Stacked quantifiers: exponential on a backtracking engine, linear here.
        {as + "!", "(a*)*b", false},
        {as + "!", "(a|a)*b", false},
        {as + "!", "((a+)+)+$", false},
        {as, "((a+)+)+", true},
        {"aaaa", "(((((a*)*)*)*)*)*b", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_isValidateByRegex(c.text, c.pattern), c.match) << c.pattern;
}

TEST(QMCStringHelpers, URLEncodingAndDecoding)
{
    const Case encodeCases[] = {
        {"Model X", "Model%20X"},
        {"a/b?c=d&e:f@g", "a/b?c=d&e:f@g"},
        {"100%", "100%25"},
        {"\xE6\x97\xA5", "%E6%97%A5"},
        {"a#b\"c<>", "a%23b%22c%3C%3E"},
        {"-._~!$'()*+,;=", "-._~!$'()*+,;="},
    };
    for (const auto &c : encodeCases)
        EXPECT_EQ(_URLEncode(c.input), c.expected) << c.input;
    EXPECT_EQ(_URLEncodePath("a?b c"), "a%3Fb%20c");

    const struct
    {
        const char *input;
        std::optional<std::string> expected;
    } decodeCases[] = {
        {"Model%20X", "Model X"}, {"100%", std::nullopt}, {"%4", std::nullopt}, {"%zz", std::nullopt},
        {"%e6%97%a5", "\xE6\x97\xA5"}, {"%FF", std::nullopt}, // not UTF-8
        {"plain", "plain"}, {"%2541", "%41"}, // one level only
    };
    for (const auto &c : decodeCases)
        EXPECT_EQ(_URLDecode(c.input), c.expected) << c.input;
}

} // namespace
