// Printer utilities: Wi-Fi password rules, names/descriptions/URIs by
// installation kind, model matching, MDL parsing and address classification.
#include <gtest/gtest.h>

#include <net/if.h>

#include "Printers.h"
#include "TestFiles.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMScript.h"

namespace installer {
namespace {

using test::NetFacts;
using U = QMCommonUtils;

TEST(InstallerUtils, PasswordRules)
{
    const std::string s64(64, 'a'), s65(65, 'a');
    struct Case
    {
        std::string password;
        uint64_t mode;
        bool legal;
    };
    const Case legal[] = {
        {"a", 1, false}, {"", 1, true}, {"", 13, true}, {"x", 13, false}, {"1234567", 7, false}, {"12345678", 7, true},
        {"", 2, false}, {"a", 2, true}, {"", 0, true}, {s64, 0, true}, {s64, 5, true}, {s65, 0, false}, {s65, 2, false},
        {s65, 7, false}, {"密码密码密码密码", 3, true}, // eight characters, not eight bytes
    };
    for (const auto &c : legal)
        EXPECT_EQ(U::qm_isLegalPwd(c.password, c.mode), c.legal) << c.password.size() << " chars? mode " << c.mode;

    struct Valid
    {
        std::string text;
        bool valid;
    };
    const Valid valid[] = {
        {"", true}, {"pass word~!", true}, {"price€10", true}, {"¥£•", true}, {"café", false}, {"tab\there", false},
        {"abc\n", false}, {"a\nb", false},
        {std::string(64, '\x7e'), true}, {std::string(65, 'b'), false}, {std::string("\xff\xfe"), false},
        {std::string(63, 'a') + "€", true},
    };
    for (const auto &c : valid)
        EXPECT_EQ(U::qm_isVailePassword(c.text), c.valid) << c.text;

    EXPECT_EQ(U::qm_maxLengthBy(12), 64u);
    EXPECT_EQ(U::qm_subString("ab密c", 3), "ab密");
    EXPECT_EQ(U::qm_subString("ab", 5), "ab");
}

TEST(InstallerUtils, NamesDescriptionsAndURIsByKind)
{
    auto wifi = test::netPrinter({"Kelmar kvt3190 [A1B2]", "kvt3190", "192.0.2.7", "PRN-1.local", "00:11:22:33:44:55",
        "Kelmar kvt3190", "SN1", "dnssd://Kelmar%20kvt3190._ipp._tcp.local./", ""});
    auto noBonjour = test::netPrinter({"", "kvt3190", "", "PRN-2.local", "02:4b:4c:00:00:01", "kvt3190", "SN2", "socket://h", ""});
    auto bare = test::netPrinter({"", "", "", "", "", "", "", "", ""});
    auto usb = test::usbPrinter("Kelmar", "kvt3190", "X1 Y");
    struct Case
    {
        const char *name;
        std::shared_ptr<qmc::QMCPrinter> printer;
        uint64_t kind;
        std::string hostName, printerName, desc, dest, uri;
    };
    const Case cases[] = {
        {"Wi-Fi, Bonjour name", wifi, kInstallWiFi, "", "Kelmar kvt3190 [A1B2]", "Kelmar kvt3190 [A1B2]",
            "Kelmar_kvt3190_[A1B2]", "dnssd://Kelmar%20kvt3190._ipp._tcp.local./"},
        {"cable, device name and host", noBonjour, kInstallWired, "", "kvt3190 (PRN-2.local)", "kvt3190 (PRN-2.local)",
            "kvt3190_(PRN-2.local)", "socket://h"},
        {"nothing known", bare, kInstallWiFi, "", "", "", "", ""},
        {"USB", usb, kInstallUSB, "", "Kelmar kvt3190 X1 Y", "Kelmar kvt3190 X1 Y", "Kelmar_kvt3190_X1_Y",
            "usb://Kelmar/kvt3190?serial=X1 Y"},
        {"by address", wifi, kInstallByAddress, "printer.local", "Kelmar kvt3190 [A1B2]",
            "Kelmar kvt3190 [A1B2] (printer.local)", "Kelmar_kvt3190_[A1B2]_(printer.local)", "socket://printer.local"},
        {"by address, host of the printer", noBonjour, kInstallByAddress, "", "kvt3190 (PRN-2.local)",
            "kvt3190 (PRN-2.local) (PRN-2.local)", "kvt3190_(PRN-2.local)_(PRN-2.local)", "socket://PRN-2.local"},
        {"by address, IPv6 literal in brackets", usb, kInstallByAddress, "2001:db8::5", "Kelmar kvt3190 X1 Y",
            "Kelmar kvt3190 X1 Y (2001:db8::5)", "Kelmar_kvt3190_X1_Y_(2001:db8::5)", "socket://[2001:db8::5]"},
        {"by address, IPv6 with its zone", usb, kInstallByAddress, "fe80::1%eth0", "Kelmar kvt3190 X1 Y",
            "Kelmar kvt3190 X1 Y (fe80::1%eth0)", "Kelmar_kvt3190_X1_Y_(fe80::1%eth0)", "socket://[fe80::1%25eth0]"},
        {"by address, odd zone encoded", usb, kInstallByAddress, "fe80::1%a/b", "Kelmar kvt3190 X1 Y",
            "Kelmar kvt3190 X1 Y (fe80::1%a/b)", "Kelmar_kvt3190_X1_Y_(fe80::1%a/b)", "socket://[fe80::1%25a%2Fb]"},
        {"by address, IPv4 as typed", usb, kInstallByAddress, "192.0.2.8", "Kelmar kvt3190 X1 Y",
            "Kelmar kvt3190 X1 Y (192.0.2.8)", "Kelmar_kvt3190_X1_Y_(192.0.2.8)", "socket://192.0.2.8"},
        {"unknown kind", usb, 9, "", "Kelmar kvt3190 X1 Y", "", "", ""},
    };
    for (const auto &c : cases) {
        auto r = test::record(c.printer, c.kind);
        if (!c.hostName.empty())
            r->setHostName(c.hostName);
        EXPECT_EQ(r->printerName(), c.printerName) << c.name;
        EXPECT_EQ(U::qm_descriptionByPrinter(*r), c.desc) << c.name;
        EXPECT_EQ(U::qm_destinationByPrinter(*r), c.dest) << c.name;
        EXPECT_EQ(U::qm_URIByPrinter(*r), c.uri) << c.name;
    }
    // A record of kind 1 without a network printer has no queue name.
    QMPrinter empty;
    empty.setType_install(kInstallWiFi);
    empty.setPrinterName("x y");
    EXPECT_EQ(U::qm_destinationByPrinter(empty), "");
}

TEST(InstallerUtils, RecordsFromFrameworkPrinters)
{
    auto net = test::netPrinter({"", "kvt3190", "192.0.2.9", "", "02:4B:57:aa:bb:cc", "Kelmar kvt3190", "SN9",
        "socket://192.0.2.9", "UU"});
    auto r = QMPrinter::initWithQMCPrinter(net);
    EXPECT_EQ(r->channel(), kChannelNet);
    EXPECT_EQ(r->m_net(), net);
    EXPECT_EQ(r->printerType(), "kvt3190"); // last word
    EXPECT_FALSE(r->isWIFIPrinter()); // wired block
    EXPECT_EQ(r->SN(), "SN9");
    EXPECT_EQ(r->UUID(), "UU");
    EXPECT_EQ(r->URI(), "socket://192.0.2.9");

    auto usb = test::usbPrinter("Kelmar", "kvt3190 Series", "S 1", "kvt3190 Series");
    auto u = QMPrinter::initWithQMCPrinter(usb);
    EXPECT_EQ(u->channel(), kChannelUSB);
    EXPECT_EQ(u->printerName(), "Kelmar kvt3190 Series S 1");
    EXPECT_EQ(u->printerType(), "kvt3190 Series"); // unchanged

    struct Mac
    {
        std::string mac;
        bool wired;
    };
    const Mac macs[] = {{"02:4B:4C:01:02:03", true}, {"02:4b:57:01:02:03", true}, {"024B4C010203", true},
        {"02:4B:4D:01:02:03", false}, {"", false}, {"02:4B", false}};
    for (const auto &m : macs)
        EXPECT_EQ(U::qm_isWiredMACAddr(m.mac), m.wired) << m.mac;

    EXPECT_EQ(U::qm_filterPrinterType("Kelmar kvt3190"), "kvt3190");
    EXPECT_EQ(U::qm_filterPrinterType("kvt3190"), "kvt3190");
    EXPECT_EQ(U::qm_filterPrinterType(""), "");

    auto a = std::make_shared<QMPrinter>(), b = std::make_shared<QMPrinter>(), noSN = std::make_shared<QMPrinter>();
    a->setSN("1");
    b->setSN("2");
    EXPECT_FALSE(U::qm_isNotContain(a.get(), {b, a}));
    EXPECT_TRUE(U::qm_isNotContain(a.get(), {b}));
    EXPECT_TRUE(U::qm_isNotContain(noSN.get(), {noSN}));
    EXPECT_TRUE(U::qm_isNotContain(nullptr, {a}));
    EXPECT_TRUE(U::qm_isNotContain(a.get(), {}));
}

TEST(InstallerUtils, ModelMatchingAndDeviceIDs)
{
    struct Extract
    {
        std::string text, type;
    };
    const Extract extract[] = {{"Kelmar kvt3190 Series", "kvt3190"}, {"KVT3190 Series", "KVT3190"},
        {"orvane KM3190DN", "KM3190DN"}, {"3190", ""}, {"", ""}, {"Kelmar-kvt3190dn_x", "kvt3190dn"},
        {"a1b2", "a1b"},
        // Model names with a hyphen between the letters and the digits.
        {"orvane KP-3100DN series", "KP-3100DN"}, {"Kelmar KM-3150DNW", "KM-3150DNW"}, {"KC-3200CDW", "KC-3200CDW"},
        {"Kelmar-KP-3100DN", "KP-3100DN"}, {"KP--3100", ""}, {"KP-", ""}, {"-3100DN", ""}, {"KP 3100", ""}};
    for (const auto &c : extract)
        EXPECT_EQ(U::qm_extractPrinterType(c.text), c.type) << c.text;
    EXPECT_TRUE(U::qm_compareSeries("orvane KP-3100DN series", "KP-3100DN"));
    EXPECT_FALSE(U::qm_compareSeries("orvane KP-3100DN series", "KP3100DN"));
    EXPECT_TRUE(U::qm_compareSeries("Kelmar kvt3190 Series", "kvt3190"));
    EXPECT_FALSE(U::qm_compareSeries("KVT3190 Series", "kvt3190"));
    EXPECT_FALSE(U::qm_compareSeries("", ""));
    EXPECT_FALSE(U::qm_compareSeries("Kelmar", "Other")); // no model in either

    struct Mdl
    {
        std::string line;
        std::optional<std::string> mdl;
    };
    const Mdl mdls[] = {
        {"*1284DeviceID: \"MFG:Kelmar;MDL:kvt3190 Series;CMD:PJL;\"", "kvt3190 Series"},
        {"MFG:K;MDL:first;MDL:second", "second"},
        {"MDL:a:b:c;", "c"},
        {"MFG:Kelmar;CMD:PJL", std::nullopt},
        {"", ""},
    };
    for (const auto &c : mdls)
        EXPECT_EQ(U::qm_MDLFromPPDLineData(c.line), c.mdl) << c.line;
}

TEST(InstallerUtils, AddressClassification)
{
    struct Case
    {
        std::string text;
        uint64_t type;
    };
    const Case cases[] = {
        {"", kSearchInvalid}, {"192.168.1.20", kSearchIPv4}, {"10.0.0.1", kSearchIPv4}, {"0.0.0.0", kSearchHostName},
        {"255.255.255.255", kSearchHostName}, {"192.168.1.300", kSearchHostName}, {"fe80::1", kSearchIPv6},
        {"2001:db8:0:0:0:0:0:1", kSearchIPv6}, {"::ffff:192.0.2.1", kSearchIPv6}, {"printer.local", kSearchHostName},
        {"PRN-1", kSearchHostName}, {"-bad.local", kSearchInvalid}, {"has blank", kSearchInvalid},
        {"fe80::1%eth0", kSearchInvalid}, {"a;rm -rf /", kSearchInvalid}, {std::string(254, 'a'), kSearchInvalid},
        {std::string(253, 'a'), kSearchHostName},
    };
    for (const auto &c : cases)
        EXPECT_EQ(U::qm_checkSearchStrType(c.text), c.type) << c.text;

    struct Family
    {
        std::vector<std::string> v4, v6;
        uint64_t type;
    };
    const Family families[] = {{{}, {}, kLocalIPNone}, {{"192.0.2.1"}, {}, kLocalIPv4}, {{}, {"fe80::1%eth0"}, kLocalIPv6},
        {{"192.0.2.1"}, {"2001:db8::1"}, kLocalIPBoth}};
    for (const auto &f : families)
        EXPECT_EQ(U::localSupportedIPType({{"IPv4", f.v4}, {"IPv6", f.v6}}), f.type);

    struct Interface
    {
        std::string name;
        unsigned flags;
        bool usable;
    };
    const Interface interfaces[] = {{"eth0", IFF_UP, true}, {"wlp2s0", IFF_UP, true}, {"lo", IFF_LOOPBACK, false},
        {"tun0", IFF_POINTOPOINT, false}, {"wg0", 0, false}, {"docker0", 0, false}, {"veth12ab", 0, false},
        {"virbr0", 0, false}, {"utun3", 0, false}, {"bridge100", 0, false}, {"awdl0", 0, false}, {"llw0", 0, false},
        {"br-1a2b", 0, false}, {"enp0s31f6", IFF_UP, true}};
    for (const auto &i : interfaces)
        EXPECT_EQ(U::qm_enableInterface(i.name, i.flags), i.usable) << i.name;
}

// The product list and the PPDs come from the installer's projects.
class InstallerProjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::privateTmpDir();
        const std::string p = dir_ / "Projects";
        test::writeFile(p + "/a-series/" + test::kProjectCfg, test::productCfg("kvt3190", "9346", -1));
        test::writeFile(p + "/a-series/PPDs/Contents/Resources/kvt3190.ppd",
            test::ppdText("kvt3190 Series", "Kelmar kvt3190", true, false));
        test::writeFile(p + "/a-series/PPDs/kvt2800.ppd", test::ppdText("kvt2800", "Kelmar kvt2800", false));
        test::writeFile(p + "/a-series/PPDs/broken.ppd", std::string("*1284DeviceID: \"MDL:kvt9000;\"\n\xff\xfe"));
        test::writeFile(p + "/b-series/" + test::kProjectCfg,
            "{\"printer_info\":[{\"device_name\":\"kvt3190\",\"series_name\":\"second\",\"supportWifi\":1},"
            "{\"device_name\":\"kvt2800\",\"supportWifi\":0}]}");
        QMApp::shared().setPath_resources(dir_.path());
    }
    void TearDown() override { QMApp::shared().setPath_resources(""); }

    test::TempDir dir_;
};

TEST_F(InstallerProjects, ProductListAndModels)
{
    auto list = QMApp::shared().list_product();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(QMApp::shared().seriesName(), "9346");
    // Two entries of one device_name: the later one counts.
    EXPECT_EQ(U::qm_modelByPrinterType("kvt3190").series_name, "second");
    EXPECT_EQ(U::qm_modelByPrinterType("kvt9999"), qm::QMCFGModel {});
    EXPECT_EQ(U::qm_modelByPrinterType(""), qm::QMCFGModel {});

    struct Support
    {
        std::string type;
        uint64_t wifi;
    };
    for (const auto &c : {Support {"kvt3190", 1}, Support {"kvt2800", 2}, Support {"unknown", 2}}) {
        QMPrinter p;
        p.setPrinterType(c.type);
        EXPECT_EQ(p.type_supportWIFI(), c.wifi) << c.type;
    }

    EXPECT_TRUE(U::qm_isSupportedMDL("Kelmar kvt3190"));
    EXPECT_TRUE(U::qm_isSupportedMDL("kvt2800 Series"));
    EXPECT_FALSE(U::qm_isSupportedMDL("kvt9000")); // only in a file that is not UTF-8
    EXPECT_FALSE(U::qm_isSupportedMDL("KVT3190"));
}

// The driver's PPD for each kind of printer, and the scanner UUID that a
// scanner driver's queue carries (only a UUID that may be written into a PPD).
TEST_F(InstallerProjects, PPDChoiceAndScannerUUID)
{
    const std::string projects = dir_ / "Projects";
    const std::string scanner = projects + "/a-series/PPDs/Contents/Resources/kvt3190.ppd";
    struct Case
    {
        const char *name;
        std::string product, uuid;
        std::string path, scannerUUID; // expected answers
    };
    const Case cases[] = {
        {"scanner PPD with a UUID", "kvt3190", "6B3E-0001-ABCDEF", scanner, "6B3E-0001-ABCDEF"},
        {"scanner PPD without a UUID", "kvt3190", "", scanner, ""},
        {"UUID with a line end refused", "kvt3190", "AB\"\n*cupsFilter2: \"x\"", scanner, ""},
        {"UUID with blanks refused", "kvt3190", "AB CD", scanner, ""},
        {"plain PPD", "kvt2800", "6B3E", projects + "/a-series/PPDs/kvt2800.ppd", ""},
        {"no PPD", "kvt4000", "6B3E", "", ""},
    };
    for (const auto &c : cases) {
        auto usb = test::usbPrinter("Kelmar", c.product, "S1");
        usb->setUUID(c.uuid);
        auto r = test::record(usb, kInstallUSB);
        EXPECT_EQ(r->ppdPath(), c.path) << c.name;
        EXPECT_EQ(U::qm_scannerUUID(*r), c.scannerUUID) << c.name;
    }
    // Search texts by kind: a network printer by its device name, a printer
    // given by address by its name.
    auto net = test::netPrinter({"", "Kelmar kvt2800", "192.0.2.1", "", "", "kvt2800", "", "", ""});
    EXPECT_EQ(test::record(net, kInstallWired)->ppdPath(), projects + "/a-series/PPDs/kvt2800.ppd");
    auto byAddress = test::record(net, kInstallByAddress);
    byAddress->setPrinterName("kvt3190");
    EXPECT_EQ(byAddress->ppdPath(), scanner);
}

TEST(InstallerUtils, WithoutProjectsNothingIsSupported)
{
    test::TempDir empty;
    QMApp::shared().setPath_resources(empty.path());
    EXPECT_TRUE(QMApp::shared().list_product().empty());
    EXPECT_EQ(QMApp::shared().seriesName(), std::nullopt);
    EXPECT_FALSE(U::qm_isSupportedMDL("kvt3190"));
    QMPrinter p;
    p.setPrinterType("kvt3190");
    EXPECT_EQ(U::qm_PPDPath(p), "");
    QMApp::shared().setPath_resources("");
}

} // namespace
} // namespace installer
