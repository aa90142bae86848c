// The pages' decisions: the twin merge, where each one-click choice leads,
// the choices' tooltips, the user guide's path, the close policy, what
// finishing does and the link markup.
#include <gtest/gtest.h>

#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/tests/Printers.h"
#include "installer/Manager/tests/TestFiles.h"
#include "installer/Views/QMInstallRules.h"

namespace installer::views {
namespace {

// A network printer record with serial number, address family, address and UUID.
std::shared_ptr<QMPrinter> net(const std::string &sn, uint64_t family, const std::string &ip,
    const std::string &uuid = "", const std::string &bonjour = "")
{
    auto p = test::netPrinter({bonjour, "KVT-" + sn, ip, "", "", "kvt3190", sn, "ipp://" + ip, uuid});
    p->setIPAddrFamily(family);
    auto r = QMPrinter::initWithQMCPrinter(p);
    r->setUUID(uuid);
    return r;
}

std::shared_ptr<QMPrinter> usb(const std::string &sn)
{
    return QMPrinter::initWithQMCPrinter(test::usbPrinter("Kelmar", "kvt3190", sn, "kvt3190"));
}

TEST(TwinMerge, OneEntryPerSerialNumberWithThePreferredFamily)
{
    struct Case
    {
        const char *name;
        uint64_t localIP;
        int expectedChoice; // index of the expected printer in {v4, v6}
        bool v4HasUUID, v6HasUUID;
    };
    const Case cases[] = {
        {"both families locally: IPv4 entry", kLocalIPBoth, 0, true, true},
        {"IPv4 only locally", kLocalIPv4, 0, false, false},
        {"IPv6 only locally: IPv6 entry", kLocalIPv6, 1, true, true},
        {"IPv6 only, IPv6 entry without UUID still chosen", kLocalIPv6, 1, true, false},
        {"IPv4 entry without UUID takes its twin's", kLocalIPBoth, 0, false, true},
    };
    for (const auto &c : cases) {
        auto v4 = net("S1", 1, "192.0.2.5", c.v4HasUUID ? "U4" : "");
        auto v6 = net("S1", 2, "fe80::5", c.v6HasUUID ? "U6" : "", "Bonjour KVT");
        auto out = filterSrc({v4, v6}, c.localIP);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], c.expectedChoice == 0 ? v4 : v6) << c.name;
        EXPECT_EQ(out[0]->UUID().empty(), !c.v4HasUUID && !c.v6HasUUID) << c.name;
    }
    // An eligible entry without UUID or Bonjour facts takes both from its twin.
    auto v4 = net("S1", 1, "192.0.2.5");
    auto v6 = net("S1", 2, "fe80::5", "U6", "Bonjour KVT");
    auto out = filterSrc({v6, v4}, kLocalIPv4);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], v4);
    EXPECT_EQ(v4->UUID(), "U6");
    ASSERT_TRUE(v4->m_net()->mDNSInfo());
    EXPECT_EQ(v4->m_net()->mDNSInfo()->name(), "Bonjour KVT");
    // Neither eligible (no address): the one of the preferred family.
    auto a = net("S2", 2, "");
    auto b = net("S2", 1, " \n");
    EXPECT_EQ(filterSrc({a, b}, kLocalIPBoth), QMPrinterList {b});
}

TEST(TwinMerge, DifferentPrintersStaySeparate)
{
    // Printers without a serial number (Bonjour or SLP records without "sn")
    // are never twins, and none takes another's UUID or Bonjour facts.
    auto a = net("A", 1, "192.0.2.1"), b = net("B", 1, "192.0.2.2"), a6 = net("A", 2, "fe80::1");
    auto bare1 = net("", 1, "192.0.2.11", "", "Front Desk"), bare2 = net("", 1, "192.0.2.12", "U-12");
    auto bare6 = net("", 2, "fe80::11", "U-6"), blank1 = net(" ", 1, "192.0.2.21");
    auto blank2 = net(" ", 2, "fe80::22", "U-22", "Hall");
    auto nbsp1 = net("\u00A0", 1, "192.0.2.31"), nbsp2 = net("\u00A0", 2, "fe80::32", "U-32");
    struct Case
    {
        const char *name;
        QMPrinterList in, out;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one printer", {a}, {a}},
        {"two serial numbers", {a, b}, {a, b}},
        {"a third entry twin of the first: two printers, in the first's place", {a, b, a6}, {a, b}},
        {"two printers without serial number", {bare1, bare2}, {bare1, bare2}},
        {"without serial number over IPv4 and IPv6", {bare1, bare6}, {bare1, bare6}},
        {"blank serial numbers", {blank1, blank2}, {blank1, blank2}},
        {"serial numbers of a no-break space", {nbsp1, nbsp2}, {nbsp1, nbsp2}},
        {"with and without serial numbers", {bare1, a, bare2, a6}, {bare1, a, bare2}},
    };
    // Printers named by their addresses.
    auto addresses = [](const QMPrinterList &list) {
        std::vector<std::string> out;
        for (const auto &p : list)
            out.push_back(p->m_net()->IP());
        return out;
    };
    for (const auto &c : cases)
        EXPECT_EQ(addresses(filterSrc(c.in, kLocalIPv4)), addresses(c.out)) << c.name;
    EXPECT_EQ(bare1->UUID(), "");
    EXPECT_EQ(blank1->UUID(), "");
    EXPECT_EQ(blank1->m_net()->mDNSInfo(), nullptr);
}

TEST(Routing, OneClickChoicesFollowThePageGraph)
{
    auto w1 = net("S1", 1, "192.0.2.1"), w2 = net("S2", 1, "192.0.2.2");
    auto u1 = usb("S1"), u3 = usb("S3"), u4 = usb("S4");
    auto w0 = net("", 1, "192.0.2.9"), u0 = usb("");
    struct Case
    {
        const char *name;
        QMPrinterList wireless, usbWiFi;
        bool wifiOn;
        RouteKind kind;
        std::shared_ptr<QMPrinter> printer;
        uint64_t method;
        bool wifiConfig;
    };
    const Case cases[] = {
        {"one wireless, same printer on USB", {w1}, {u1}, true, RouteKind::Install, w1, 0, false},
        {"one wireless, another printer on USB", {w1}, {u3}, true, RouteKind::SelectPrinter, nullptr, kSelectUSB, true},
        {"two wireless, no USB", {w1, w2}, {}, true, RouteKind::SelectPrinter, nullptr, kSelectWireless, false},
        {"two wireless and a USB", {w1, w2}, {u3}, true, RouteKind::SelectPrinter, nullptr, kSelectUSB, true},
        {"two USB", {}, {u3, u4}, false, RouteKind::SelectPrinter, nullptr, kSelectUSB, true},
        {"one wireless", {w1}, {}, false, RouteKind::Install, w1, 0, false},
        {"one USB, Wi-Fi on", {}, {u3}, true, RouteKind::WiFiList, u3, 0, false},
        {"one USB, Wi-Fi off", {}, {u3}, false, RouteKind::ManualNetwork, u3, 0, false},
        {"nothing", {}, {}, true, RouteKind::Nothing, nullptr, 0, false},
        {"one wireless, one USB, neither with a serial number", {w0}, {u0}, true, RouteKind::SelectPrinter, nullptr,
            kSelectUSB, true},
    };
    for (const auto &c : cases) {
        Route r = routeWiFi(c.wireless, c.usbWiFi, c.wifiOn);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.printer, c.printer) << c.name;
        if (r.kind == RouteKind::Install)
            EXPECT_EQ(r.installType, kInstallWiFi) << c.name;
        if (r.kind == RouteKind::SelectPrinter) {
            EXPECT_EQ(r.selectMethod, c.method) << c.name;
            EXPECT_EQ(r.wifiConfig, c.wifiConfig) << c.name;
            EXPECT_EQ(r.enterType, 1u) << c.name;
        }
    }

    struct Other
    {
        const char *name;
        Route route;
        RouteKind kind;
        uint64_t installType, method, enterType;
    };
    const Other others[] = {
        {"USB: one", routeUSB({u3}), RouteKind::Install, kInstallUSB, 0, 0},
        {"USB: two", routeUSB({u3, u4}), RouteKind::SelectPrinter, 0, kSelectUSB, kSelectUSB},
        {"USB: none", routeUSB({}), RouteKind::SelectPrinter, 0, kSelectUSB, kSelectUSB},
        {"wired: one", routeWired({w1}), RouteKind::Install, kInstallWired, 0, 0},
        {"wired: two", routeWired({w1, w2}), RouteKind::SelectPrinter, 0, kSelectWired, kSelectWired},
        {"more ways", routeMoreWays(), RouteKind::SelectPrinter, 0, kSelectByAddress, kSelectByAddress},
    };
    for (const auto &c : others) {
        EXPECT_EQ(c.route.kind, c.kind) << c.name;
        EXPECT_FALSE(c.route.wifiConfig) << c.name;
        if (c.kind == RouteKind::Install)
            EXPECT_EQ(c.route.installType, c.installType) << c.name;
        else
            EXPECT_EQ(std::make_pair(c.route.selectMethod, c.route.enterType), std::make_pair(c.method, c.enterType))
                << c.name;
    }
}

TEST(Routing, TooltipsOfTheChoices)
{
    const std::string several = "已搜索到多台打印机，点此选择您需要的打印机";
    auto w1 = net("S1", 1, "192.0.2.1", "", "Office KVT"), w2 = net("S2", 1, "192.0.2.2");
    auto u1 = usb("S1"), u3 = usb("S3");
    struct Case
    {
        const char *name;
        QMPrinterList list;
        uint64_t type;
        QMPrinterList usbWiFi;
        std::string tip;
    };
    const Case cases[] = {
        {"two printers", {w1, w2}, kTipWired, {}, several},
        {"no wired printer", {}, kTipWired, {},
            "1、请确认计算机已通过网线或Wi-Fi连接路由器\r\n2、请使用网线连接打印机至同一路由器"},
        {"no USB printer", {}, kTipUSB, {}, "1、请使用USB线连接计算机和打印机"},
        {"no wireless, a USB to configure", {}, kTipWireless, {u3}, "通过USB给打印机配置Wi-Fi并安装"},
        {"no wireless, nothing", {}, kTipWireless, {},
            "1、请确认计算机已通过网线或Wi-Fi连接路由器\r\n2、请使用USB线连接计算机和打印机，用于配置打印机Wi-Fi"},
        {"unknown type", {}, 9, {}, ""},
        {"one wireless, another on USB", {w1}, kTipWireless, {u3}, several},
        {"one wireless, two on USB", {w1}, kTipWireless, {u1, u3}, several},
        {"one wireless, itself on USB", {w1}, kTipWireless, {u1}, "Office KVT"},
        {"one USB", {u3}, kTipUSB, {}, "Kelmar kvt3190 S3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolTipsFromList(c.list, c.type, c.usbWiFi), c.tip) << c.name;
}

TEST(UserGuide, LanguageFolderWithEnglishFallback)
{
    test::TempDir dir;
    const std::string project = dir.path() + "/Projects/a-series/Guide/";
    test::writeFile(project + "en.lproj/User Guide.pdf", "%PDF-1.4\n");
    test::writeFile(project + "zh-Hans.lproj/User Guide.pdf", "%PDF-1.4\n");
    EXPECT_EQ(userGuidePath(dir.path(), "zh-Hans"), project + "zh-Hans.lproj/User Guide.pdf");
    EXPECT_EQ(userGuidePath(dir.path(), "fr"), project + "en.lproj/User Guide.pdf");
    EXPECT_EQ(userGuidePath(dir.path(), "en"), project + "en.lproj/User Guide.pdf");
    // A second project: no guide can be chosen.
    std::filesystem::create_directories(dir.path() + "/Projects/b-series");
    EXPECT_EQ(userGuidePath(dir.path(), "en"), std::nullopt);
    test::TempDir empty;
    EXPECT_EQ(userGuidePath(empty.path(), "en"), std::nullopt);
}

TEST(Policies, CloseFinishAndAgreementWidth)
{
    EXPECT_EQ(closeActionFor(2), CloseAction::Ask);
    EXPECT_EQ(closeActionFor(0), CloseAction::Quit);
    for (uint64_t other : {1u, 3u, 99u})
        EXPECT_EQ(closeActionFor(other), CloseAction::Ignore) << other;
    // A privileged run pending (its prompt may be up): the close asks, also
    // while installing ignores it otherwise.
    for (uint64_t status : {0u, 1u, 2u})
        EXPECT_EQ(closeActionFor(status, true), CloseAction::Ask) << status;

    struct Finish
    {
        bool offline, ticked;
        std::size_t count;
        FinishAction action;
    };
    const Finish finishes[] = {
        {true, true, 0, FinishAction::OpenAddPrinterThenQuit},
        {true, false, 0, FinishAction::Quit},
        {false, true, 1, FinishAction::SetDefaultThenQuit},
        {false, true, 2, FinishAction::Quit},
        {false, false, 1, FinishAction::Quit},
        {false, true, 0, FinishAction::Quit},
    };
    for (const auto &f : finishes)
        EXPECT_EQ(finishActionFor(f.offline, f.ticked, f.count), f.action) << f.offline << f.ticked << f.count;

    EXPECT_EQ(agreementLineWidth(590), 610);
    EXPECT_EQ(agreementLineWidth(600), 620);
    EXPECT_EQ(agreementLineWidth(601), 600);
}

TEST(LinkMarkup, LinksAndTheirTexts)
{
    struct Case
    {
        const char *name;
        std::string text, plain;
        std::vector<std::string> links, linkTexts;
    };
    const Case cases[] = {
        {"agreement line", "我同意<a>《最终用户许可协议》</a>和<a>《隐私政策》</a>",
            "我同意《最终用户许可协议》和《隐私政策》", {"《最终用户许可协议》", "《隐私政策》"},
            {"《最终用户许可协议》", "《隐私政策》"}},
        {"text after the last link", "I agree to the <a>Licence</a> and the <a>Policy</a>.",
            "I agree to the Licence and the Policy.", {"Licence", "Policy"}, {"Licence", "Policy", ""}},
        {"no link", "plain", "plain", {}, {""}},
        {"stray opening mark", "x<a>y<a>z</a>", "xyz", {"yz"}, {"yz"}},
    };
    for (const auto &c : cases) {
        auto parsed = parseLinkMarkup(c.text);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->plain, c.plain) << c.name;
        EXPECT_EQ(parsed->linkTexts, c.linkTexts) << c.name;
        std::vector<std::string> shown;
        for (const auto &l : parsed->links)
            shown.push_back(parsed->plain.substr(l.start, l.length));
        EXPECT_EQ(shown, c.links) << c.name;
    }
    EXPECT_EQ(parseLinkMarkup(""), std::nullopt);
}

} // namespace
} // namespace installer::views
