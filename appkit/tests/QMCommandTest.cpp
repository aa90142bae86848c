// ACL request packets, checked against bytes written out by hand.
#include <gtest/gtest.h>

#include <stdexcept>

#include "TestUtil.h"
#include "appkit/QMCommand.h"

using kittest::hex;
using kittest::toHex;
using qm::ACLHeadVerdict;
using qm::QMCommand;

namespace {

const std::string kExit = "1b252d3132333435 58";
const std::string kEnterAcl = "40504a4c20454e544552204c414e47554147453d41434c 0d0a";

std::string wrapped(const std::string &aclHex) { return toHex(hex(kExit + kEnterAcl + aclHex + kExit)); }

// The set-Wi-Fi payload as the Wi-Fi tool lays it out: SSID zero-filled to
// 33 bytes, the byte 5, the password zero-filled to byte 64, zeros to 208.
std::vector<std::uint8_t> wifiPayload(const std::string &ssid, const std::string &password)
{
    std::vector<std::uint8_t> p(208, 0);
    std::copy(ssid.begin(), ssid.end(), p.begin());
    p[33] = 5;
    std::copy(password.begin(), password.end(), p.begin() + 34);
    return p;
}

} // namespace

TEST(QMCommand, WakeCommandIs59BytesOfPjlAroundABareHead)
{
    auto packet = QMCommand::PJLWithCMD(qm::kACLWake);
    EXPECT_EQ(packet.size(), 59u);
    EXPECT_EQ(toHex(packet), wrapped("00acff21 000000000000000000000000"));
}

TEST(QMCommand, SetWiFiCarries208BytesAfterHeadWithLength00D0)
{
    auto payload = wifiPayload("HomeNet", "secret12");
    auto packet = QMCommand::PJLWithCMD(qm::kACLSetWiFi, payload);
    std::string payloadHex =
        // "HomeNet" and 26 zeros (33 bytes), the byte 5, "secret12" and zeros to byte 64
        "486f6d654e6574" + std::string(26 * 2, '0') + "05" + "7365637265743132" + std::string(23 * 2, '0')
        + std::string(143 * 2, '0');
    ASSERT_EQ(payloadHex.size(), 208u * 2);
    EXPECT_EQ(packet.size(), 9u + 25 + 16 + 208 + 9);
    EXPECT_EQ(toHex(packet), wrapped("00acff80 00d0 00000000000000000000" + payloadHex));
}

TEST(QMCommand, PrintWiFiPageInBothFramings)
{
    struct Case
    {
        bool oldFraming;
        std::string acl;
        std::size_t size;
    } cases[] = {
        {true, "00acff84 0002 00000000000000000000 0002", 61},
        {false, "00acff84 0002 00000000000000000000", 59},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.oldFraming ? "old framing" : "new framing");
        auto packet = QMCommand::printWiFiPageRequest(c.oldFraming);
        EXPECT_EQ(packet.size(), c.size);
        EXPECT_EQ(toHex(packet), wrapped(c.acl));
    }
}

TEST(QMCommand, EmptyDataAndNoDataGiveTheSamePacket)
{
    std::vector<std::uint8_t> empty;
    EXPECT_EQ(QMCommand::PJLWithCMD(qm::kACLWiFiCapability, empty), QMCommand::PJLWithCMD(qm::kACLWiFiCapability));
    EXPECT_EQ(toHex(QMCommand::ACLWithCMD(qm::kACLWiFiCapability, empty)), "00acff81000000000000000000000000");
}

TEST(QMCommand, PjlWrapsArbitraryBytesUnchanged)
{
    auto bytes = hex("00 ac ff 0f 00 00 00 00 00 00 00 00 00 00 00 00 1b");
    EXPECT_EQ(toHex(QMCommand::PJLWithACLData(bytes)), wrapped("00acff0f000000000000000000000000 1b"));
}

TEST(QMCommand, DataLongerThanTheLengthFieldIsRefused)
{
    std::vector<std::uint8_t> fits(65535, 0xAB), tooLong(65536, 0xAB);
    auto packet = QMCommand::ACLWithCMD(0xFF80, fits);
    EXPECT_EQ(packet[4], 0xFF);
    EXPECT_EQ(packet[5], 0xFF);
    EXPECT_EQ(packet.size(), 16u + 65535);
    EXPECT_THROW(QMCommand::ACLWithCMD(0xFF80, tooLong), std::length_error);
}

TEST(QMCommand, ReplyHeads)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        bool ok;
        std::uint16_t command, result, length;
    } cases[] = {
        {"capability reply", "00acff81 0000 0004 0000000000000000", true, 0xFF81, 0, 4},
        {"result code and big length", "00acff84 0102 1234 0000000000000000", true, 0xFF84, 0x0102, 0x1234},
        {"longer buffer, head only read", "00acff0f 0000 0010 0000000000000000 c0a80001", true, 0xFF0F, 0, 16},
        {"too short", "00acff81 0000 0004 00000000000000", false, 0, 0, 0},
        {"wrong magic", "01acff81 0000 0004 0000000000000000", false, 0, 0, 0},
        {"empty", "", false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto head = QMCommand::parseReplyHead(hex(c.bytes));
        ASSERT_EQ(head.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(head->command, c.command);
        EXPECT_EQ(head->result, c.result);
        EXPECT_EQ(head->dataLength, c.length);
    }
}

// The echo check of both applications: whether a head answers the command
// sent (for the print-Wi-Fi-page request: whether the page counts as sent).
TEST(QMCommand, ReplyHeadVerdicts)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        ACLHeadVerdict verdict;
    } cases[] = {
        {"the printer's answer", "00acff84 0000 0000 0000000000000000", ACLHeadVerdict::accept},
        {"an answer with an error result", "00acff84 ffff 0000 0000000000000000", ACLHeadVerdict::accept},
        {"another command's answer", "00acff81 0000 0004 0000000000000000", ACLHeadVerdict::reject},
        {"a cut head", "00acff84 0000 0000", ACLHeadVerdict::reject},
        {"a longer head", "00acff84 0000 0000 0000000000000000 00", ACLHeadVerdict::reject},
        {"no head", "", ACLHeadVerdict::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QMCommand::checkReplyHead(qm::kACLPrintWiFiPage, hex(c.bytes)), c.verdict) << c.name;
}
