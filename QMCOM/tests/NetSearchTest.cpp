// The network search driven by a scripted Bonjour session and scripted SLP
// rounds of the library: what the delegate hears after each step.
// The tests run in an empty network namespace of their own, so the MAC
// look-ups of resolved addresses send nothing anywhere.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <sys/socket.h>

#include "FakeQMCLibrary.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Private/QMCNetPrinterList.h"
#include "QMCOM/Code/Private/QMCServer+Net.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "TestNetwork.h"
#include "platform/dnssd/testing/fake_session.h"
#include "testenv/peer.h"

using namespace qmc;
using namespace std::chrono_literals;
using platform::dnssd::Address;
using platform::dnssd::ServiceInfo;
using platform::dnssd::testing::FakeSession;
using qmc::test::FakeQMCLibrary;
using qmc::test::TestNetwork;

namespace {

using Summary = std::vector<std::string>;

std::string Txt(std::initializer_list<std::string> entries)
{
    std::string record;
    for (const auto &e : entries) {
        record.push_back(static_cast<char>(e.size()));
        record += e;
    }
    return record;
}

ServiceInfo Service(const std::string &name, const std::string &type, std::vector<Address> addresses, std::string txt)
{
    ServiceInfo s;
    s.name = name;
    s.type = type;
    s.domain = "local.";
    s.hostTarget = "PRN-1.local.";
    s.port = 631;
    s.addresses = std::move(addresses);
    s.txtRecord = std::move(txt);
    return s;
}

Address V4(const char *text) { return {AF_INET, text, 0, ""}; }

QMCDiscoveredDevice SLPRecord(const std::string &ip, const std::string &model, const std::string &attr)
{
    QMCDiscoveredDevice d;
    d.protocol = ProtocolType_SLP;
    d.device.Size = sizeof d.device;
    d.device.Family = IPAddrFamily_IPv4;
    std::strncpy(d.device.IP, ip.c_str(), sizeof d.device.IP - 1);
    std::strncpy(d.device.ModelName, model.c_str(), sizeof d.device.ModelName - 1);
    d.block = attr;
    return d;
}

// One line per printer of a list: address, URI and MAC.
Summary Summarise(const std::vector<std::shared_ptr<QMCNetPrinter>> &list)
{
    Summary lines;
    for (const auto &p : list)
        lines.push_back(p->IP() + " " + p->URI() + " " + p->MAC());
    return lines;
}

class NetSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        net = TestNetwork::empty();
        KELMAR_REQUIRE_PEER(net != nullptr, "no network namespace can be made (needs root)");
        library = std::make_shared<FakeQMCLibrary>();
        library->onNetdiscSearch = [this](ProtocolType protocol, IPAddrFamily family, uint32_t timeout,
                                       std::vector<QMCDiscoveredDevice> &devices) {
            std::function<void()> during;
            {
                std::lock_guard<std::mutex> lock(mutex);
                searches.push_back({protocol, family, timeout});
                devices = slpAnswer;
                during = std::exchange(duringSearch, nullptr);
            }
            if (during)
                during();
            return 0u;
        };
        QMCCommon::shared().setLibrary(library);

        QMCNetSearchOptions options;
        options.openSession = [this](std::string &) { return session; };
        options.localAddresses = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return localAddresses;
        };
        options.runTimer = false;
        options.restartDelay = 10ms;
        search = std::make_shared<QMCNetSearch>(options);
        QMCCommon::shared().setNetSearchService(search);

        delegate = std::make_shared<QMCServerDelegate>();
        delegate->refreshNetPrinterList = [this](std::vector<std::shared_ptr<QMCNetPrinter>> list) {
            std::lock_guard<std::mutex> lock(mutex);
            lists.push_back(std::move(list));
            arrived.notify_all();
        };
        QMCServer::shared().setDelegate(delegate);
    }

    void TearDown() override
    {
        if (!net)
            return;
        QMCServer::shared().removeNetSearchService();
        QMCServer::shared().setDelegate(nullptr);
        QMCCommon::shared().setNetSearchService(nullptr);
        QMCCommon::shared().setLibrary(nullptr);
    }

    // The lists the delegate got since the last call, in order: a marker
    // list sent behind them through the same queue says when all are in.
    std::vector<Summary> Delivered()
    {
        auto marker = std::make_shared<QMCNetPrinter>();
        marker->setIP("marker");
        QMCServer::shared().deliverNetPrinterList({marker});
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, 10s, [&] { return !lists.empty() && Summarise(lists.back()) == Summary {"marker  "}; });
        std::vector<Summary> out;
        for (const auto &list : lists)
            out.push_back(Summarise(list));
        lists.clear();
        if (!out.empty() && out.back() == Summary {"marker  "})
            out.pop_back();
        else
            ADD_FAILURE() << "the marker list never came";
        return out;
    }

    // Waits until the restarted search browses every type again (the
    // restart adds its browsers one by one on another thread).
    bool BrowsingAgain()
    {
        const size_t all = QMCNetSearch::serviceTypes().size();
        for (int i = 0; i < 2000 && session->browsing().size() != all; ++i)
            std::this_thread::sleep_for(5ms);
        return session->browsing().size() == all;
    }

    void SetSLP(std::vector<QMCDiscoveredDevice> answer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        slpAnswer = std::move(answer);
    }

    std::unique_ptr<TestNetwork> net;
    std::shared_ptr<FakeQMCLibrary> library;
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<QMCNetSearch> search;
    std::shared_ptr<QMCServerDelegate> delegate;

    struct Search
    {
        ProtocolType protocol;
        IPAddrFamily family;
        uint32_t timeout;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::shared_ptr<QMCNetPrinter>>> lists;
    std::vector<Search> searches;
    std::vector<QMCDiscoveredDevice> slpAnswer;
    std::function<void()> duringSearch;
    std::vector<std::string> localAddresses {"192.0.2.1", "fe80::1%eth0"};
};

const std::string kIPP = "_ipp._tcp.";
const std::string kPrinterTXT = Txt({"product=(Kelmar KM3190DN)", "UUID=1234", "sn=AB12"});
const std::string kPrinterURI = "dnssd://Printer%20X._ipp._tcp.local./?uuid=1234";
const std::string kLinkLocal = "fe80::211:22ff:fe33:4455%lo";

TEST_F(NetSearchTest, FullSearchReportsAtSLPTicksAndMergesBothMeans)
{
    QMCServer &server = QMCServer::shared();
    QMCCommon &common = QMCCommon::shared();
    server.registerNetSearchService();
    EXPECT_EQ(session->browsing(), QMCNetSearch::serviceTypes());

    struct Step
    {
        const char *what;
        std::function<void()> act;
        std::vector<Summary> lists;
    };
    const Step steps[] = {
        {"the first round reports even an empty list", [&] { search->slpTick(); }, {{}}},
        {"a found service is resolved; the full search waits for its round",
            [&] {
                EXPECT_EQ(session->found(kIPP, "Printer X"), 1);
                EXPECT_EQ(session->resolutions().back(), std::make_pair(std::string("Printer X"), 5000ms));
                // Loopback, unspecified and global IPv6 addresses are left out; a
                // link-local one is kept with its interface.
                EXPECT_EQ(session->resolved(Service("Printer X", kIPP,
                              {V4("192.0.2.10"), V4("127.0.0.1"), V4("0.0.0.0"), {AF_INET6, "::1", 0, ""},
                                  {AF_INET6, "2001:db8::5", 0, ""}, {AF_INET6, "fe80::211:22ff:fe33:4455", 1, "lo"}},
                              kPrinterTXT)),
                    1);
            },
            {}},
        {"the next round reports the Bonjour printer, once per address", [&] { search->slpTick(); },
            {{"192.0.2.10 " + kPrinterURI + " ", kLinkLocal + " " + kPrinterURI + " 00:11:22:33:44:55"}}},
        {"an unchanged round reports nothing", [&] { search->slpTick(); }, {}},
        {"SLP finds the same printer and another: facts merge into the Bonjour printer in place",
            [&] {
                SetSLP({SLPRecord("192.0.2.10", "Kelmar KM3190DN",
                            "(printer-name=PRN-1.local),(ieee-1284-device-id=MFG:Kelmar;MDL:KM3190DN;),"
                            "(x-mac-addr=001122AABBCC),(sn=SLP-SN)"),
                    SLPRecord("192.0.2.20", "Kelmar KM3190", "(x-mac-addr=00-11-22-33-44-66)")});
                search->slpTick();
            },
            {{"192.0.2.20 socket://192.0.2.20 00:11:22:33:44:66", "192.0.2.10 " + kPrinterURI + " 00:11:22:AA:BB:CC",
                kLinkLocal + " " + kPrinterURI + " 00:11:22:33:44:55"}}},
        {"the same round again reports nothing", [&] { search->slpTick(); }, {}},
        {"a TXT change reports at once",
            [&] {
                EXPECT_EQ(session->txtUpdated(Service("Printer X", kIPP, {V4("192.0.2.10")},
                              Txt({"product=(Kelmar KM3190DN)", "UUID=1234", "sn=NEW"}))),
                    1);
            },
            {{"192.0.2.20 socket://192.0.2.20 00:11:22:33:44:66", "192.0.2.10 " + kPrinterURI + " 00:11:22:AA:BB:CC",
                kLinkLocal + " " + kPrinterURI + " 00:11:22:33:44:55"}}},
        {"a TXT change accepts 127.0.0.1, which a resolution filters",
            [&] { session->txtUpdated(Service("Printer X", kIPP, {V4("127.0.0.1")}, kPrinterTXT)); },
            {{"192.0.2.20 socket://192.0.2.20 00:11:22:33:44:66", "127.0.0.1 " + kPrinterURI + " ",
                "192.0.2.10 " + kPrinterURI + " 00:11:22:AA:BB:CC",
                kLinkLocal + " " + kPrinterURI + " 00:11:22:33:44:55"}}},
        {"a round during which a Bonjour service goes is void",
            [&] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    duringSearch = [&] { session->found("_ipps._tcp.", "Other"); session->removed("_ipps._tcp.", "Other"); };
                }
                search->slpTick();
            },
            {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Delivered(), step.lists);
    }
    auto merged = common.bonjourDic.get("192.0.2.10").value_or(nullptr);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->SN(), "NEW") << "Bonjour's own serial number is kept";
    EXPECT_EQ(merged->IEEE_1284_Device_ID(), "MFG:Kelmar;MDL:KM3190DN;");
    ASSERT_TRUE(merged->SLPInfo());
    EXPECT_EQ(common.slpDic.count(), 2u) << "the void round left the last valid round's SLP printers";

    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(searches.empty());
        EXPECT_EQ(searches[0].protocol, ProtocolType_SLP);
        EXPECT_EQ(searches[0].family, IPAddrFamily_IPv4);
        EXPECT_EQ(searches[0].timeout, 5000u);
    }

    // The service goes: every address its browser saw goes with it, the
    // Bonjour dictionary is empty, and the search starts again by itself.
    EXPECT_EQ(session->removed(kIPP, "Printer X"), 1);
    EXPECT_EQ(common.bonjourDic.count(), 0u);
    ASSERT_TRUE(BrowsingAgain());
    EXPECT_FALSE(common.isOnlyBonjour);
    EXPECT_TRUE(common.isFirstSLP);
    SetSLP({});
    search->slpTick();
    EXPECT_EQ(Delivered(), std::vector<Summary> {{}});
}

TEST_F(NetSearchTest, BonjourOnlySearchReportsAtOnceAndKeepsItsKindOnRestart)
{
    QMCServer &server = QMCServer::shared();
    QMCCommon &common = QMCCommon::shared();
    server.registerNetSearchServiceOnlyBonjour();
    EXPECT_EQ(common.slpTimer(), nullptr);

    session->found(kIPP, "Printer X");
    session->found(kIPP, "Printer Y");
    session->resolved(Service("Printer X", kIPP, {V4("192.0.2.10")}, kPrinterTXT));
    EXPECT_EQ(Delivered(), std::vector<Summary> {{"192.0.2.10 " + kPrinterURI + " "}});
    session->resolved(Service("Printer Y", kIPP, {V4("192.0.2.11")}, Txt({"UUID=99"})));
    EXPECT_EQ(Delivered(), (std::vector<Summary> {{"192.0.2.10 " + kPrinterURI + " ",
                               "192.0.2.11 dnssd://Printer%20Y._ipp._tcp.local./?uuid=99 "}}));

    // Resolved without addresses: the printers with its UUID go.
    session->resolved(Service("Printer Y", kIPP, {}, Txt({"UUID=99"})));
    EXPECT_EQ(Delivered(), std::vector<Summary> {{"192.0.2.10 " + kPrinterURI + " "}});
    // Without a UUID only that service's own printers go, not every printer
    // that lacks one.
    session->found(kIPP, "Plain");
    session->resolved(Service("Plain", kIPP, {V4("192.0.2.12")}, ""));
    EXPECT_EQ(Delivered().size(), 1u);
    ASSERT_TRUE(common.bonjourDic.get("192.0.2.12"));
    common.bonjourDic.get("192.0.2.10").value()->setUUID("");
    session->resolved(Service("Plain", kIPP, {}, ""));
    EXPECT_EQ(Delivered(), std::vector<Summary> {{"192.0.2.10 " + kPrinterURI + " "}});

    // The last printer goes: the search starts again, Bonjour only as asked.
    session->removed(kIPP, "Printer X");
    ASSERT_TRUE(BrowsingAgain());
    EXPECT_TRUE(common.isOnlyBonjour);
    EXPECT_EQ(common.slpTimer(), nullptr);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(NetSearchTest, StoppedSearchesStayQuiet)
{
    QMCServer &server = QMCServer::shared();
    QMCCommon &common = QMCCommon::shared();
    server.registerNetSearchService();
    session->found(kIPP, "Printer X");
    session->resolved(Service("Printer X", kIPP, {V4("192.0.2.10")}, kPrinterTXT));

    // A stop while the library searches makes that round void.
    {
        std::lock_guard<std::mutex> lock(mutex);
        duringSearch = [&] { server.removeNetSearchService(); };
    }
    SetSLP({SLPRecord("192.0.2.20", "Kelmar KM3190", "")});
    search->slpTick();
    EXPECT_EQ(common.slpDic.count(), 0u);
    EXPECT_TRUE(session->browsing().empty());
    EXPECT_TRUE(session->resolving().empty());
    EXPECT_EQ(session->resolved(Service("Printer X", kIPP, {V4("192.0.2.10")}, kPrinterTXT)), 0);
    EXPECT_TRUE(Delivered().empty());

    // A restart scheduled by a removal is dropped when the application
    // stops the search first.
    server.registerNetSearchServiceOnlyBonjour();
    session->found(kIPP, "Printer X");
    session->resolved(Service("Printer X", kIPP, {V4("192.0.2.10")}, kPrinterTXT));
    EXPECT_EQ(Delivered().size(), 1u);
    session->removed(kIPP, "Printer X");
    server.removeNetSearchService();
    std::this_thread::sleep_for(100ms); // ten times the restart delay
    EXPECT_TRUE(session->browsing().empty());
}

// A round still under way when the search is started again is void: when it
// ends, after the new search's first round, it leaves that round's SLP
// printers in place.
TEST_F(NetSearchTest, VoidRoundKeepsTheNewSearchsPrinters)
{
    QMCServer &server = QMCServer::shared();
    QMCCommon &common = QMCCommon::shared();
    server.registerNetSearchService();
    SetSLP({SLPRecord("192.0.2.20", "Kelmar KM3190", "")});
    {
        std::lock_guard<std::mutex> lock(mutex);
        duringSearch = [&] {
            server.removeNetSearchService();
            server.registerNetSearchService();
            search->slpTick(); // the new search's round ends first
            EXPECT_EQ(common.slpDic.count(), 1u);
        };
    }
    search->slpTick();
    EXPECT_EQ(common.slpDic.count(), 1u);
    EXPECT_TRUE(common.slpDic.get("192.0.2.20"));
    EXPECT_EQ(Delivered(), std::vector<Summary> {{"192.0.2.20 socket://192.0.2.20 "}});
}

TEST_F(NetSearchTest, AddressChangeRestartsTheSearch)
{
    QMCServer &server = QMCServer::shared();
    server.registerNetSearchService();
    search->slpTick();
    EXPECT_EQ(Delivered().size(), 1u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        localAddresses = {"192.0.2.1", "fe80::1%eth0", "198.51.100.4"};
        searches.clear();
    }
    search->slpTick();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(searches.empty()) << "a round that restarts searches nothing";
    }
    ASSERT_TRUE(BrowsingAgain());
    search->slpTick();
    EXPECT_EQ(Delivered(), std::vector<Summary> {{}}) << "the restarted search reports its first round";
}

TEST_F(NetSearchTest, NoBonjourServiceLeavesSLP)
{
    QMCNetSearchOptions options;
    options.openSession = [](std::string &error) {
        error = "Daemon not running";
        return std::shared_ptr<platform::dnssd::Session>();
    };
    options.runTimer = false;
    auto slpOnly = std::make_shared<QMCNetSearch>(options);
    QMCCommon::shared().setNetSearchService(slpOnly);
    QMCServer::shared().registerNetSearchService();
    SetSLP({SLPRecord("192.0.2.20", "Kelmar KM3190", "")});
    slpOnly->slpTick();
    EXPECT_EQ(Delivered(), std::vector<Summary> {{"192.0.2.20 socket://192.0.2.20 "}});
}

TEST(NetPrinterList, ChangeTestSeesChangesMadeInPlace)
{
    auto printer = [](const std::string &ip) {
        auto p = std::make_shared<QMCNetPrinter>();
        p->setIP(ip);
        p->setURI("socket://" + ip);
        return p;
    };
    const auto a = printer("192.0.2.1");
    const auto b = printer("192.0.2.2");
    const auto before = factsOf({a, b});
    const struct
    {
        const char *what;
        std::function<std::vector<std::shared_ptr<QMCNetPrinter>>()> now;
        bool changed;
    } cases[] = {
        {"same objects, same facts", [&] { return std::vector {a, b}; }, false},
        {"other order", [&] { return std::vector {b, a}; }, false},
        {"one printer more", [&] { return std::vector {a, b, printer("192.0.2.3")}; }, true},
        {"a printer moved to another address", [&] { return std::vector {a, printer("192.0.2.9")}; }, true},
        {"a new MAC on the same object",
            [&] {
                auto c = printer("192.0.2.2");
                c->setMAC("00:11:22:33:44:55");
                return std::vector {a, c};
            },
            true},
        {"new SLP facts",
            [&] {
                auto c = printer("192.0.2.2");
                auto slp = std::make_shared<QMCSLP>();
                slp->setAttr("(sn=1)");
                c->setSLPInfo(slp);
                return std::vector {a, c};
            },
            true},
        {"another TXT record",
            [&] {
                auto c = printer("192.0.2.2");
                auto mdns = std::make_shared<QMCMDNS>();
                mdns->setTXTRecordData({3, 'a', '=', '1'});
                c->setMDNSInfo(mdns);
                return std::vector {a, c};
            },
            true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isNeedUpdateWithNew(factsOf(c.now()), before), c.changed) << c.what;

    // The facts are a copy: changing the reported object later is a change.
    b->setMAC("00:11:22:33:44:77");
    EXPECT_TRUE(isNeedUpdateWithNew(factsOf({a, b}), before));
}

TEST(NetPrinterList, LocalAddressesLeaveOutLoopbackAndVirtualInterfaces)
{
    const struct
    {
        const char *name;
        bool enabled;
    } cases[] = {{"eth0", true}, {"wlp3s0", true}, {"lo0", false}, {"utun2", false}, {"awdl0", false},
        {"bridge100", false}, {"llw0", false}, {"docker0", false}, {"veth12ab", false}, {"virbr0", false}};
    for (const auto &c : cases)
        EXPECT_EQ(QMCNetSearch::enableInterface(c.name), c.enabled) << c.name;
    for (const auto &ip : QMCNetSearch::getLocalIPAddrs())
        EXPECT_TRUE(ip != "127.0.0.1" && ip != "::1") << ip;
}

} // namespace
