// The printer data source: support filter, network and USB lists, and the
// Wi-Fi capability probe against the simulated printer on a private USB bus.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "Printers.h"
#include "TestFiles.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/completion.h"
#include "testenv/hex.h"
#include "testenv/peer.h"

namespace installer {
namespace {

using DS = QMPrinterDataSource;

template <typename T> using Answer = kelmar::testenv::Completion<T>;

std::vector<uint8_t> head(uint16_t command, uint16_t result, uint16_t dataLength, std::size_t size = 16)
{
    std::vector<uint8_t> h(16, 0);
    h[1] = 0xAC;
    h[2] = command >> 8, h[3] = command & 0xFF;
    h[4] = result >> 8, h[5] = result & 0xFF;
    h[6] = dataLength >> 8, h[7] = dataLength & 0xFF;
    h.resize(size);
    return h;
}

using kelmar::testenv::hex;

TEST(DataSourceProbe, ReplyHeads)
{
    struct Case
    {
        const char *name;
        std::vector<uint8_t> head;
        bool capable;
        uint32_t dataSize;
    };
    const Case cases[] = {
        {"no head", {}, false, 0},
        {"seven bytes", head(0xFF81, 0, 4, 7), false, 0},
        {"ready", head(0xFF81, 0x0000, 4), true, 4},
        {"eight bytes are enough", head(0xFF81, 0x0000, 2, 8), true, 2},
        {"busy 0xFFFE", head(0xFF81, 0xFFFE, 4), false, 4},
        {"0xFFFD", head(0xFF81, 0xFFFD, 0), false, 0},
        {"0xFFFB", head(0xFF81, 0xFFFB, 0), false, 0},
        {"0xFFFC", head(0xFF81, 0xFFFC, 0), true, 0},
        {"0xFFFF", head(0xFF81, 0xFFFF, 0), true, 0},
        {"echo of another command", head(0xFF80, 0x0000, 4), false, 0},
        {"echo 0x0000", head(0x0000, 0x0000, 4), false, 0},
    };
    for (const auto &c : cases) {
        uint32_t size = 0xFFFFFFFF;
        EXPECT_EQ(DS::capableFromHead(c.head, &size), c.capable) << c.name;
        EXPECT_EQ(size, c.dataSize) << c.name;
    }
}

// Models: kvt1000 takes Wi-Fi, kvt2800 does not, KP-3100DN (the simulated
// printer) is asked; kvt2800 is listed twice.
class DataSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::privateTmpDir();
        const std::string p = dir_ / "Projects";
        test::writeFile(p + "/a/" + test::kProjectCfg, test::productCfg("kvt1000", "9346", 1));
        test::writeFile(p + "/b/" + test::kProjectCfg, test::productCfg("kvt2800", "9346", 0));
        test::writeFile(p + "/c/" + test::kProjectCfg, test::productCfg("kvt2800", "9346", 0));
        test::writeFile(p + "/d/" + test::kProjectCfg, test::productCfg("KP-3100DN", "9346", 2));
        QMApp::shared().setPath_resources(dir_.path());
        auto &ds = DS::sharedManager();
        ds.setLocalIPTypeSource({});
        ds.setProbeTimeout(DS::kProbeTimeoutMs);
        ds.setList_net({});
        ds.setList_wireless({});
        ds.setList_wire({});
        ds.setList_USB({});
        ds.setList_enableConfigWIFI({});
    }
    void TearDown() override
    {
        DS::sharedManager().setLocalIPTypeSource({});
        QMApp::shared().setPath_resources("");
    }

    static std::shared_ptr<QMPrinter> printer(const std::string &name, const std::string &type, bool wireless)
    {
        auto p = std::make_shared<QMPrinter>();
        p->setPrinterName(name);
        p->setSN(name);
        p->setPrinterType(type);
        p->setIsWIFIPrinter(wireless);
        return p;
    }
    // A USB printer of the model that is asked, plugged in at `location`.
    static std::shared_ptr<QMPrinter> usbRecord(const std::string &serial, uint32_t location)
    {
        auto usb = test::usbPrinter("Kelmar", "KP-3100DN", serial, "KP-3100DN");
        usb->setLocationID(location);
        return test::record(usb, kInstallUSB);
    }
    static std::vector<std::string> names(const QMPrinterList &list)
    {
        std::vector<std::string> out;
        for (const auto &p : list)
            out.push_back(p->printerName());
        return out;
    }

    test::TempDir dir_;
};

TEST_F(DataSource, NetworkReports)
{
    using Names = std::vector<std::string>;
    const auto w1 = printer("w1", "kvt1000", true), w2 = printer("w2", "kvt2800", true),
               c1 = printer("c1", "KP-3100DN", false), other = printer("o", "kvt9999", true),
               blank = printer("b", "", false);
    struct Case
    {
        const char *name;
        uint64_t ipType;
        QMPrinterList report;
        Names wireless, wire, net;
    };
    const Case cases[] = {
        {"wireless first", kLocalIPv4, {c1, w1, other, w2, blank}, {"w1", "w2"}, {"c1"}, {"w1", "w2", "c1"}},
        {"both families", kLocalIPBoth, {w2, c1}, {"w2"}, {"c1"}, {"w2", "c1"}},
        {"no usable address", kLocalIPNone, {w1, c1}, {}, {}, {}},
        {"empty report", kLocalIPNone, {}, {}, {}, {}},
    };
    for (const auto &c : cases) {
        DS::sharedManager().setLocalIPTypeSource([&c] { return c.ipType; });
        int calls = 0;
        DS::sharedManager().qm_filterPrinters(kChannelNet, c.report, [&calls] { ++calls; });
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(names(DS::sharedManager().list_wireless()), c.wireless) << c.name;
        EXPECT_EQ(names(DS::sharedManager().list_wire()), c.wire) << c.name;
        EXPECT_EQ(names(DS::sharedManager().list_net()), c.net) << c.name;
    }
    // A model named by two product entries is listed once.
    EXPECT_EQ(names(DS::sharedManager().qm_filterBySupport({w2})), Names {"w2"});
}

// A printer finds the answer of its own earlier record: the one with its
// serial number, or for printers without one (empty or white space) the one
// at its USB location. Printers without either never take another's answer.
TEST_F(DataSource, CacheOfEarlierAnswers)
{
    auto usbAt = [](const std::string &serial, uint32_t location, bool capable) {
        auto p = usbRecord(serial, location);
        p->setEnableWIFIConfig(capable);
        return p;
    };
    auto a = printer("a", "KP-3100DN", false), b = printer("b", "KP-3100DN", false);
    a->setEnableWIFIConfig(true);
    const auto bareAt1 = usbAt("", 0x1100000, true), blankAt2 = usbAt(" \t", 0x1200000, true);
    const auto bareNowhere = usbAt("", 0, true), servedAt1 = usbAt("S1", 0x1100000, true);
    struct Case
    {
        const char *name;
        std::shared_ptr<QMPrinter> printer;
        QMPrinterList cache;
        bool exists, capable;
    };
    const Case cases[] = {
        {"same serial number", printer("a", "x", false), {b, a}, true, true},
        {"same serial number, not capable", b, {b, a}, true, false},
        {"another serial number", a, {b}, false, false},
        {"empty cache", b, {}, false, false},
        {"no serial number, same location", usbAt("", 0x1100000, false), {blankAt2, bareAt1}, true, true},
        {"blank serial number, same location", usbAt(" ", 0x1200000, false), {bareAt1, blankAt2}, true, true},
        {"no serial number, another location", usbAt("", 0x1300000, false), {bareAt1, blankAt2}, false, false},
        {"no serial number, no location", usbAt("", 0, false), {bareNowhere}, false, false},
        {"a serial number at the location of one without", usbAt("S9", 0x1100000, false), {bareAt1}, false, false},
        {"no serial number at the location of one with", usbAt("", 0x1100000, false), {servedAt1}, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DS::qm_existPrinter(c.printer, c.cache), c.exists) << c.name;
        EXPECT_EQ(DS::qm_fetchWIFICapability(c.printer, c.cache), c.capable) << c.name;
    }
}

// Two USB printers without a serial number are asked each for itself, and
// in the next report each keeps its own answer.
TEST_F(DataSource, PrintersWithoutSerialNumberKeepTheirOwnAnswers)
{
    std::mutex mutex;
    std::map<uint32_t, int> asked; // by USB location
    DS::sharedManager().setCapabilityProbe([&](const std::string &, uint32_t location, std::function<void(bool)> complete) {
        {
            std::lock_guard lock(mutex);
            ++asked[location];
        }
        complete(location == 0x1100000);
    });
    auto report = [](const QMPrinterList &list) {
        Answer<bool> done;
        DS::sharedManager().qm_filterUSBPrinters(list, [&done] { done.set(true); });
        EXPECT_TRUE(done.wait());
    };
    auto capableLocations = [] {
        std::set<uint32_t> out;
        for (const auto &p : DS::sharedManager().list_enableConfigWIFI())
            out.insert(p->m_USB()->locationID());
        return out;
    };
    report({usbRecord("", 0x1100000), usbRecord("", 0x1200000)});
    EXPECT_EQ(capableLocations(), std::set<uint32_t> {0x1100000});
    const auto first = usbRecord("", 0x1100000), second = usbRecord("", 0x1200000);
    report({second, first});
    EXPECT_EQ(capableLocations(), std::set<uint32_t> {0x1100000});
    EXPECT_TRUE(first->enableWIFIConfig());
    EXPECT_FALSE(second->enableWIFIConfig());
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, (std::map<uint32_t, int> {{0x1100000, 1}, {0x1200000, 1}}));
    DS::sharedManager().setCapabilityProbe({});
}

// Two USB reports overlap; the test answers the probes in the order it
// chooses: the older round ending last writes nothing (neither the lists nor
// a printer's flag), and a printer of a round still under way is asked
// again, not taken from an unfinished cache.
TEST_F(DataSource, OverlappingUSBRounds)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<std::function<void(bool)>>> open; // questions not answered, by URI
    std::map<std::string, std::size_t> asked; // questions ever asked, by URI
    DS::sharedManager().setCapabilityProbe([&](const std::string &uri, uint32_t, std::function<void(bool)> complete) {
        std::lock_guard lock(mutex);
        open[uri].push_back(std::move(complete));
        ++asked[uri];
        changed.notify_all();
    });
    // Questions are asked on the global queue: wait until `count` came for the URI.
    auto waitAsked = [&](const std::string &uri, std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked[uri] >= count; });
    };
    // Answers the oldest open question of the URI, or the newest.
    auto answer = [&](const std::string &uri, bool capable, bool newest = false) {
        std::function<void(bool)> complete;
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(open[uri].empty()) << uri;
            auto it = newest ? open[uri].end() - 1 : open[uri].begin();
            complete = std::move(*it);
            open[uri].erase(it);
        }
        complete(capable);
    };
    auto usbPrinter = [](const std::string &serial) {
        auto p = printer(serial, "KP-3100DN", false);
        p->setURI("usb://Kelmar/KP-3100DN?serial=" + serial);
        return p;
    };
    const auto a = usbPrinter("A"), b = usbPrinter("B");
    using Names = std::vector<std::string>;

    // Round 1 asks A; round 2 (A and B) begins before A answers.
    kelmar::testenv::Completion<bool> first, second;
    DS::sharedManager().qm_filterUSBPrinters({a}, [&first] { first.set(true); });
    ASSERT_TRUE(waitAsked(a->URI(), 1));
    DS::sharedManager().qm_filterUSBPrinters({a, b}, [&second] { second.set(true); });
    // A is asked again by round 2: round 1 has not ended, so nothing of it is kept yet.
    ASSERT_TRUE(waitAsked(a->URI(), 2));
    ASSERT_TRUE(waitAsked(b->URI(), 1));
    answer(b->URI(), true);
    answer(a->URI(), false); // round 1's question: A cannot
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(names(DS::sharedManager().list_enableConfigWIFI()), Names {}) << "round 1 wrote after round 2 began";
    answer(a->URI(), true); // round 2's question: A can
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(names(DS::sharedManager().list_enableConfigWIFI()), (Names {"B", "A"}));

    // Round 3 ends first; round 2's twin ending later leaves round 3's answers.
    kelmar::testenv::Completion<bool> third, fourth;
    DS::sharedManager().setList_enableConfigWIFI({});
    DS::sharedManager().qm_filterUSBPrinters({b}, [&third] { third.set(true); });
    ASSERT_TRUE(waitAsked(b->URI(), 2));
    DS::sharedManager().qm_filterUSBPrinters({a}, [&fourth] { fourth.set(true); });
    ASSERT_TRUE(waitAsked(a->URI(), 3));
    answer(a->URI(), false);
    ASSERT_TRUE(fourth.wait());
    answer(b->URI(), true);
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(names(DS::sharedManager().list_enableConfigWIFI()), Names {}) << "the older round overwrote the newer";

    // A late "no" of an older round leaves the printer as the newer round found it.
    kelmar::testenv::Completion<bool> fifth, sixth;
    DS::sharedManager().setList_enableConfigWIFI({});
    DS::sharedManager().qm_filterUSBPrinters({a}, [&fifth] { fifth.set(true); });
    ASSERT_TRUE(waitAsked(a->URI(), 4));
    DS::sharedManager().qm_filterUSBPrinters({a}, [&sixth] { sixth.set(true); });
    ASSERT_TRUE(waitAsked(a->URI(), 5));
    answer(a->URI(), true, true); // the newer round's question: A can
    ASSERT_TRUE(sixth.wait());
    answer(a->URI(), false); // the older round's, late: A cannot
    ASSERT_TRUE(fifth.wait());
    EXPECT_TRUE(a->enableWIFIConfig());
    EXPECT_EQ(names(DS::sharedManager().list_enableConfigWIFI()), Names {"A"});
    EXPECT_TRUE(DS::qm_fetchWIFICapability(a, DS::sharedManager().list_enableConfigWIFI()));
    DS::sharedManager().setCapabilityProbe({});
}

// The simulated printer on a bus of this test program's own.
class DataSourceUSB : public DataSource
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new platform::usb::testing::SimBus({KELMAR_PRINTER_SIM});
        if (bus_->running())
            bus_->exportEnvironment();
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override
    {
        KELMAR_REQUIRE_PEER(bus_->running(), "the simulated USB bus could not be started");
        DataSource::SetUp();
    }
    void TearDown() override
    {
        if (plugged_)
            bus_->unplug(plugged_);
        DataSource::TearDown();
    }

    // The simulated printer answering 0xFF81 with `row` (JSON members), its requests in the transcript.
    void plug(const std::string &members)
    {
        if (plugged_)
            bus_->unplug(plugged_);
        plugged_ = bus_->plug("printer", "{\"transcript\": \"" + transcript() + "\"" + members + "}");
        ASSERT_NE(plugged_, 0u);
    }
    static std::string capabilityRow(const std::vector<uint8_t> &replyHead)
    {
        return ", \"acl\": [{\"cmd\": 65409, \"head\": \"" + hex(replyHead) + "\", \"data\": \"0102\"}]";
    }
    // Requests for 0xFF81 the printer has seen.
    int probes() const
    {
        int count = 0;
        std::ifstream in(transcript());
        for (std::string line; std::getline(in, line);)
            count += line.find("\"cmd\": 65409") != std::string::npos;
        return count;
    }
    std::string transcript() const { return dir_ / "transcript.jsonl"; }
    static std::shared_ptr<QMPrinter> usb(const std::string &serial, const std::string &type)
    {
        return test::record(test::usbPrinter("Kelmar", "KP-3100DN", serial, type), kInstallUSB);
    }

    static inline platform::usb::testing::SimBus *bus_ = nullptr;
    uint64_t plugged_ = 0;
};

TEST_F(DataSourceUSB, ProbeAgainstThePrinter)
{
    struct Case
    {
        const char *name;
        std::string printer; // settings of the plugged printer
        std::string serial; // of the printer asked
        bool capable;
    };
    const Case cases[] = {
        {"ready", capabilityRow(head(0xFF81, 0x0000, 2)), "KP0001", true},
        {"busy", capabilityRow(head(0xFF81, 0xFFFE, 2)), "KP0001", false},
        {"echo of another command", capabilityRow(head(0xFF80, 0x0000, 2)), "KP0001", false},
        {"printer leaves instead of answering", ", \"vanish_on\": \"acl\"", "KP0001", false},
        {"no such printer", capabilityRow(head(0xFF81, 0x0000, 2)), "OTHER", false},
    };
    for (const auto &c : cases) {
        plug(c.printer);
        Answer<bool> answer;
        DS::sharedManager().checkWifiCapability(
            "usb://Kelmar/KP-3100DN?serial=" + c.serial, 0, [&answer](bool capable) { answer.set(capable); });
        EXPECT_EQ(answer.wait(std::chrono::seconds(40)), c.capable) << c.name;
        EXPECT_EQ(answer.calls(), 1) << c.name;
    }
}

TEST_F(DataSourceUSB, ReportsProbeEachPrinterOnce)
{
    plug(capabilityRow(head(0xFF81, 0x0000, 2)));
    auto run = [](const QMPrinterList &report) {
        Answer<bool> done;
        DS::sharedManager().qm_filterPrinters(kChannelUSB, report, [&done] { done.set(true); });
        EXPECT_TRUE(done.wait(std::chrono::seconds(40)));
        EXPECT_EQ(done.calls(), 1);
    };
    using Names = std::set<std::string>;
    auto setOf = [](const QMPrinterList &list) {
        Names out;
        for (const auto &p : list)
            out.insert(p->SN());
        return out;
    };

    // The model that takes Wi-Fi needs no exchange; the one that asks is asked.
    run({usb("KP0001", "KP-3100DN"), usb("S1", "kvt1000"), usb("S2", "kvt2800"), usb("S3", "kvt9999")});
    EXPECT_EQ(setOf(DS::sharedManager().list_USB()), (Names {"KP0001", "S1", "S2"}));
    EXPECT_EQ(setOf(DS::sharedManager().list_enableConfigWIFI()), (Names {"KP0001", "S1"}));
    EXPECT_EQ(probes(), 1);

    // Found again: the earlier answer stands, the printer is not asked again.
    auto again = usb("KP0001", "KP-3100DN");
    run({again});
    EXPECT_TRUE(again->enableWIFIConfig());
    EXPECT_EQ(setOf(DS::sharedManager().list_enableConfigWIFI()), (Names {"KP0001"}));
    EXPECT_EQ(probes(), 1);

    // No supported printer: both lists empty.
    run({usb("S3", "kvt9999")});
    EXPECT_TRUE(DS::sharedManager().list_USB().empty());
    EXPECT_TRUE(DS::sharedManager().list_enableConfigWIFI().empty());
}

} // namespace
} // namespace installer
