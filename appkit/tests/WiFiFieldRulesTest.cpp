// The network fields' rules of the Wi-Fi pages: the password's character set
// and length, the network name's control characters, each on the whole text.
#include <gtest/gtest.h>

#include <string>

#include "appkit/QMWiFiFieldRules.h"

namespace qm {
namespace {

TEST(WiFiFieldRules, PasswordAndNetworkName)
{
    struct Case
    {
        const char *name;
        std::string text;
        bool password, ssid;
    };
    const Case cases[] = {
        {"empty", "", true, true},
        {"printable ASCII", "pass word~!", true, true},
        {"line feed at the end (a paste)", "abc\n", false, false},
        {"line feed inside", "a\nb", false, false},
        {"CR LF at the end", "abc\r\n", false, false},
        {"tab", "tab\there", false, false},
        {"NUL inside", std::string("a\0b", 3), false, false},
        {"DEL", "a\x7f", false, false},
        {"C1 next line U+0085", "a\xc2\x85", false, false},
        {"no-break space U+00A0", "a\xc2\xa0", false, true},
        {"e acute", "é", false, true},
        {"euro sign", "€", true, true},
        {"the other symbols", "¥£•", true, true},
        {"Chinese", "无线网络", false, true},
        {"64 characters", std::string(64, 'a'), true, true},
        {"65 characters", std::string(65, 'a'), false, true},
        {"63 characters and a euro sign", std::string(63, 'a') + "€", true, true},
        {"not UTF-8", "\xff\xfe", false, false},
        {"cut inside a euro sign", "\xe2\x82", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isVailePassword(c.text), c.password) << c.name;
        EXPECT_EQ(isVaileSSID(c.text), c.ssid) << c.name;
    }
}

} // namespace
} // namespace qm
