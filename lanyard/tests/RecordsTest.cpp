// The tool's records and the pure rules it applies to the printer's replies:
// model lookup and filters, security labels, reply heads, the address reply,
// the set-Wi-Fi outcome, the payload and the checks that a network fits it;
// the start-up lines about the machine and the tool.
#include <gtest/gtest.h>

#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "TestSupport.h"
#include "appkit/Bundle.h"
#include "appkit/QMCommand.h"
#include "appkit/QMLogSetup.h"
#include "lanyard/Manager/QMACLReply.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMBusy.h"
#include "lanyard/Manager/QMPrinter.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMProductList.h"
#include "platform/log/log.h"
#include "platform/system/testing/fake_system.h"
#include "testenv/temp_dir.h"

namespace lanyard {
namespace {

using testing::entry;
using testing::head;
using testing::PrivateRoot;

std::string cfg() { return platform::resolve(qm::QMProductConfig::kInstalledPath); }

TEST(Records, ModelLookup)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> entries;
        bool file;
        std::string model;
        std::string stored;
        int64_t wifiCode;
    };
    const Case cases[] = {
        {"brand and series cut, found by the cut name", {entry("XY10W", "1")}, true, "orvane XY10W series", "XY10W", 1},
        {"first of two entries", {entry("XY10W", "-1"), entry("XY10W", "1")}, true, "XY10W", "XY10W", -1},
        {"ask first", {entry("KP-3100DW", "-1")}, true, "KP-3100DW", "KP-3100DW", -1},
        {"missing supportWifi counts as 0", {entry("XY10W", "")}, true, "XY10W", "XY10W", 0},
        {"exact comparison", {entry("xy10w", "1")}, true, "XY10W", "XY10W", 0},
        {"no entry", {entry("XY20", "1")}, true, "XY10W", "XY10W", 0},
        {"no file", {}, false, "XY10W", "XY10W", 0},
        {"blank device names skipped", {entry(" ", "1"), entry("XY10W", "1")}, true, "XY10W", "XY10W", 1},
    };
    for (const auto &c : cases) {
        PrivateRoot root(c.entries, c.file);
        QMPrinter p(c.model, cfg());
        EXPECT_EQ(p.printerType(), c.stored) << c.name;
        EXPECT_EQ(p.wifiCode, c.wifiCode) << c.name;
    }
    PrivateRoot root;
    root.writeCfg("{not json");
    EXPECT_EQ(QMPrinter("XY10W", cfg()).wifiCode, 0) << "a file that does not parse";
}

TEST(Records, FromUSBPrinter)
{
    PrivateRoot root({entry("KP-3100DW", "1")});
    auto usb = qmc::QMCUSBPrinter::initWithURI("usb://Kelmar/KP-3100DW?serial=KP0001");
    usb->setPrinterType("Printer KP-3100DW Series");
    usb->setSN("KP0001");
    usb->setLocationID(0x01100000);
    auto p = QMPrinter::fromUSBPrinter(*usb, cfg());
    EXPECT_EQ(p->printerType(), "KP-3100DW");
    EXPECT_EQ(p->wifiCode, 1);
    EXPECT_EQ(p->serialNumber, "KP0001");
    EXPECT_EQ(p->connectionType, 1u);
    EXPECT_EQ(p->usbObj.URI, "usb://Kelmar/KP-3100DW?serial=KP0001");
    EXPECT_EQ(p->usbObj.locationID, 0x01100000u);
    EXPECT_EQ(p->usbObj.serialNumber, "KP0001");
    EXPECT_EQ(p->usbObj.manufacturer, "Kelmar");
}

TEST(Records, SecurityLabels)
{
    const std::pair<uint64_t, const char *> cases[]
        = {{0, "Other"}, {1, "Open"}, {2, "WEP"}, {3, "WPA-Personal"}, {5, "WPA/WPA2-Personal"},
            {9, "WPA2/WPA3-Personal"}, {12, "WPA3-Enterprise"}, {13, "OWE"}, {14, ""}, {1000, ""}};
    for (auto [security, label] : cases) {
        QMWiFi w;
        w.security = security;
        EXPECT_EQ(w.authModeKey(), label) << security;
    }
}

TEST(ProductList, ModelFilters)
{
    using List = std::vector<std::string>;
    struct Case
    {
        const char *name;
        List entries;
        std::string model;
        bool valid, wifi, oldAcl;
    };
    const std::string old = ", \"isOldACL\": 1";
    const Case cases[] = {
        {"exact entry with Wi-Fi", {entry("XY10W", "1")}, "XY10W", true, true, false},
        {"Wi-Fi 0: dropped", {entry("XY10W", "0")}, "XY10W", true, false, false},
        {"containment for the first test, exact entry for the others", {entry("XY10", "0"), entry("XY10W", "1", old)},
            "XY10W", true, true, true},
        {"containment either way, case ignored", {entry("kp-3100dw series", "1")}, "KP-3100DW", true, false, false},
        {"isOldACL 1", {entry("XY10W", "1", old)}, "XY10W", true, true, true},
        {"isOldACL 0", {entry("XY10W", "1", ", \"isOldACL\": 0")}, "XY10W", true, true, false},
        {"unknown model", {entry("XY10W", "1")}, "AB20", false, false, false},
        {"blank model", {entry("XY10W", "1")}, " ", false, false, false},
        // The first test compares the names as they are, the others cut.
        {"cut names compared", {entry("orvane XY10W", "1")}, "XY10W series", false, true, false},
        {"empty list: everything passes, old framing", {}, "AB20", true, true, true},
    };
    for (const auto &c : cases) {
        PrivateRoot root(c.entries);
        const auto list = loadProductList(cfg());
        EXPECT_EQ(isVaildFile(list, c.model), c.valid) << c.name;
        EXPECT_EQ(isWifiPrinter(list, c.model), c.wifi) << c.name;
        EXPECT_EQ(oldAclPrinter(list, c.model), c.oldAcl) << c.name;
    }
    PrivateRoot root;
    root.writeCfg("{\"other\": []}");
    EXPECT_TRUE(loadProductList(cfg()).empty()) << "no printer_info";
}

TEST(Replies, HeadsAndJudgement)
{
    struct Case
    {
        const char *name;
        uint16_t command;
        std::vector<uint8_t> head;
        qm::ACLHeadVerdict verdict;
        CodeResult judged;
    };
    const Case cases[] = {
        {"no head", 0xFF81, {}, qm::ACLHeadVerdict::none, {1, 0}},
        {"short head", 0xFF81, head(0xFF81, 1, 0, 8), qm::ACLHeadVerdict::reject, {0, 1}},
        {"another command's echo", 0xFF81, head(0xFF80, 1), qm::ACLHeadVerdict::reject, {3, 0}},
        {"accepted", 0xFF81, head(0xFF81, 0xFFFB), qm::ACLHeadVerdict::accept, {0, 0xFFFB}},
        {"print page", 0xFF84, head(0xFF84, 0, 2), qm::ACLHeadVerdict::accept, {0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qm::QMCommand::checkReplyHead(c.command, c.head), c.verdict) << c.name;
        EXPECT_EQ(judgeHead(c.command, c.head.empty() ? std::nullopt : std::optional(c.head)), c.judged) << c.name;
    }
    EXPECT_EQ(headLength(head(0xFF0F, 0, 0x1234)), 0x1234);
}

TEST(Replies, SetWiFiOutcome)
{
    struct Case
    {
        const char *name;
        std::optional<uint16_t> kept;
        bool data;
        std::optional<int64_t> error;
        CodeResult outcome;
    };
    const Case cases[] = {
        {"accepted", 1, false, std::nullopt, {0, 1}},
        {"accepted, time-out reading no data", 1, false, 23, {0, 1}},
        {"refused 0xFFFF", 0xFFFF, false, std::nullopt, {1, 0xFFFF}},
        {"no head within the time", std::nullopt, false, 23, {1, 0}},
        {"transfer failed", std::nullopt, false, 31, {2, 31}},
        {"error 31 with a kept result still a transfer failure", 1, false, 31, {2, 31}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(setWiFiOutcome(c.kept, c.data, c.error), c.outcome) << c.name;
}

std::vector<uint8_t> addressReply(std::size_t size, const std::string &v4, const std::string &v6 = "",
    const std::string &further = "", std::size_t v6At = 48)
{
    std::vector<uint8_t> d(size, 0);
    auto put = [&d](std::size_t at, const std::string &t) {
        for (std::size_t i = 0; i < t.size() && at + i < d.size(); ++i)
            d[at + i] = static_cast<uint8_t>(t[i]);
    };
    put(0, v4);
    put(v6At, v6);
    put(112, further);
    return d;
}

TEST(Replies, Address)
{
    struct Case
    {
        const char *name;
        std::vector<uint8_t> data;
        CodeText answer;
    };
    std::vector<uint8_t> full(16, '1');
    const Case cases[] = {
        {"no data", {}, {7, kNoDataText}},
        {"15 bytes", std::vector<uint8_t>(15, '1'), {5, kShortDataText}},
        {"IPv4", addressReply(176, "192.168.7.20", "fe80::1"), {0, "192.168.7.20"}},
        {"0.0.0.0 is a dotted address", addressReply(16, "0.0.0.0"), {0, "0.0.0.0"}},
        {"longest IPv4 text", addressReply(16, "192.168.100.200"), {0, "192.168.100.200"}},
        {"IPv6 when IPv4 is empty", addressReply(112, "", "2001:db8::7"), {0, "2001:db8::7"}},
        {"IPv6 only from replies of 112 bytes", addressReply(80, "", "2001:db8::7"), {6, ""}},
        {"further field", addressReply(176, "junk", "nonsense", "fe80::2"), {0, "fe80::2"}},
        {"further field only from 176 bytes", addressReply(175, "", "", "fe80::2"), {6, ""}},
        {"no valid field", addressReply(176, "300.1.1.1", "x"), {6, ""}},
        {"16 bytes of digits", full, {6, ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(addressFromReply(c.data), c.answer) << c.name;
}

TEST(Payload, BytesAndFit)
{
    auto p = setWiFiPayload("HomeNet", "secret12");
    ASSERT_EQ(p.size(), 208u);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 7), "HomeNet");
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(p[32], 0);
    EXPECT_EQ(p[33], 5);
    EXPECT_EQ(std::string(p.begin() + 34, p.begin() + 42), "secret12");
    EXPECT_TRUE(std::all_of(p.begin() + 42, p.end(), [](uint8_t b) { return b == 0; }));

    auto open = setWiFiPayload(std::string(32, 'S'), "");
    EXPECT_EQ(open[31], 'S');
    EXPECT_EQ(open[32], 0);
    EXPECT_EQ(open[33], 5);
    EXPECT_TRUE(std::all_of(open.begin() + 34, open.end(), [](uint8_t b) { return b == 0; }));
    auto longest = setWiFiPayload("n", std::string(31, 'p'));
    EXPECT_EQ(longest[64], 'p');
    EXPECT_EQ(longest[65], 0);

    struct Case
    {
        const char *name;
        std::string ssid, password;
        std::optional<qm::WiFiPayloadError> error;
    };
    const Case cases[] = {
        {"fits", "HomeNet", "secret12", std::nullopt},
        {"32-byte SSID, 31-byte password", std::string(32, 's'), std::string(31, 'p'), std::nullopt},
        {"33-byte SSID refused, not cut", std::string(33, 's'), "", qm::WiFiPayloadError::ssidTooLong},
        {"40-byte SSID", std::string(40, 's'), "", qm::WiFiPayloadError::ssidTooLong},
        {"32-byte password refused", "n", std::string(32, 'p'), qm::WiFiPayloadError::passwordTooLong},
        {"64-character password refused", "n", std::string(64, 'p'), qm::WiFiPayloadError::passwordTooLong},
        {"€ counts three bytes", "n", std::string(29, 'p') + "€", qm::WiFiPayloadError::passwordTooLong},
        {"28 bytes and € fit", "n", std::string(28, 'p') + "€", std::nullopt},
        {"blank SSID", " ", "", qm::WiFiPayloadError::emptySSID},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checkFits(c.ssid, c.password), c.error) << c.name;
}

TEST(Busy, ReducedModel)
{
    struct Case
    {
        std::string model;
        bool hyphens;
        std::string reduced;
    };
    const Case cases[] = {
        {"Kelmar KP-3100DW series", false, "KP-3100DW"}, {"Kelmar KP-3100DW series", true, "KP3100DW"},
        {"Kelmar KP-3100DW Series", false, "KP-3100DWSeries"}, {"XY-10W", false, "XY-10W"}, {"XY-10W", true, "XY10W"},
        {"KelmarKelmar XY", false, "XY"},
        {"XY SERIES", false, "XYSERIES"}, // found case-blind, cut only at the exact word
    };
    for (const auto &c : cases)
        EXPECT_EQ(reducedModel(c.model, c.hyphens), c.reduced) << c.model;
}

// The start-up lines: the machine's version from its profile (a line with a
// second ":" says nothing), the tool's version, the language activated.
TEST(App, SystemLogLines)
{
    kelmar::testenv::TempDir logs("lanyard-systemlog");
    auto sink = qm::startAppLogging({"lanyard-test", logs.path(), "lanyard-test", false});
    auto system = std::make_shared<platform::system::testing::FakeSystem>();
    system->setProfile("Hardware:\n    Model Name: Test Box\nSoftware:\n    Time since boot: 1:02:03\n"
                       "    System Version: Kelmar Test OS 12\n    Kernel Version: Linux 6.1\n");
    setSystemServices(system);
    qm::Bundle::main().setResourcePath(LANYARD_RESOURCES);
    QMApp::shared().qm_systemLog();
    platform::log::facility()->flush();
    std::string all;
    for (const auto &f : std::filesystem::recursive_directory_iterator(logs.path()))
        if (f.is_regular_file())
            all += kelmar::testenv::readFile(f.path());
    for (const char *line : {"System Version: Kelmar Test OS 12", "App Version: 1.0.0 (1)", "Local Language: zh-Hans"})
        EXPECT_NE(all.find(line), std::string::npos) << line << " in\n" << all;
    EXPECT_EQ(qm::Bundle::main().language(), std::optional<std::string>("zh-Hans"));
    setSystemServices(nullptr);
    platform::log::removeSink(sink);
}

} // namespace
} // namespace lanyard
