// Polling on a fake clock: the 2-second period from start to start, the
// failure budget, the ends of polling; and loading a printer from product.cfg.
#include <gtest/gtest.h>

#include "Harness.h"

namespace lookout::test {
namespace {

const std::string kIdle = R"({"status_list": [{"status_id": "0x10101005", "seq": 1}]})";

TEST(Polling, NextRequestStartsTwoSecondsAfterTheLastOrAtOnceAfterASlowReply)
{
    Harness h;
    h.start();
    ASSERT_EQ(h.requests->requests.size(), 1u);
    EXPECT_EQ(h.runtime->labels, std::vector<std::string>({"usb://Kelmar/KX-100?serial=1"}));
    h.runtime->advance(Millis(300));
    h.answer(kIdle);
    h.runtime->advance(Millis(1699));
    EXPECT_EQ(h.requests->requests.size(), 1u);
    h.runtime->advance(Millis(1));
    ASSERT_EQ(h.requests->requests.size(), 2u);
    EXPECT_EQ(h.requests->requests[1].at, Millis(2000));

    h.runtime->advance(Millis(2500));
    EXPECT_EQ(h.requests->requests.size(), 2u) << "one request at a time";
    h.answer(kIdle);
    ASSERT_EQ(h.requests->requests.size(), 3u);
    EXPECT_EQ(h.requests->requests[2].at, Millis(4500));
}

struct FailureCase
{
    const char *name;
    std::vector<std::string> errors; // "" = a good reply
    std::size_t disconnectedShownAt; // index of the failure that first shows it (npos: never)
    bool pollingAtEnd;
};

const FailureCase kFailures[] = {
    {"ConnectServerFailedShowsAtTheThird", {"ConnectServerFailed", "ConnectServerFailed", "ConnectServerFailed"}, 2,
        true},
    {"OtherErrorShowsAtTheSecond", {"Timeout", "IOError"}, 1, true},
    {"SixteenFailuresEndPolling", std::vector<std::string>(16, "IOError"), 1, false},
    {"FifteenFailuresDoNot", std::vector<std::string>(15, "IOError"), 1, true},
    {"GoodReplyRestoresTheBudget",
        [] {
            std::vector<std::string> e(15, "IOError");
            e.push_back("");
            e.insert(e.end(), 15, "IOError");
            return e;
        }(),
        1, true},
    {"InvalidSnmpVersionEndsAtOnceWithoutShowing", {"InvalidSnmpVersion"}, std::string::npos, false},
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class PollingFailures : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(PollingFailures, BudgetAndDisconnectedMessage)
{
    const FailureCase &c = GetParam();
    Harness h;
    h.start();
    std::size_t shownAt = std::string::npos;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
        ASSERT_EQ(h.requests->open(), 1u) << "polling ended at " << i;
        if (c.errors[i].empty())
            h.requests->reply(kIdle);
        else
            h.requests->fail(c.errors[i]);
        h.runtime->runDue();
        for (const auto &event : h.view->take())
            if (event.starts_with("show Printers are disconnected") && shownAt == std::string::npos)
                shownAt = i;
        h.next();
    }
    EXPECT_EQ(shownAt, c.disconnectedShownAt);
    EXPECT_EQ(h.polling(), c.pollingAtEnd);
    EXPECT_EQ(h.requests->open(), c.pollingAtEnd ? 1u : 0u);
    EXPECT_EQ(h.removed, c.pollingAtEnd ? std::vector<std::string>() : std::vector<std::string>({"KX100"}));
}

INSTANTIATE_TEST_SUITE_P(Lookout, PollingFailures, ::testing::ValuesIn(kFailures),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Polling, ReplyAfterPollingEndedIsDroppedAndStartHappensOnce)
{
    Harness h;
    h.start();
    h.printer->start(); // already polling: nothing
    h.runtime->runDue();
    EXPECT_EQ(h.requests->requests.size(), 1u);
    h.printer->cancelTimer();
    EXPECT_EQ(h.view->take(), std::vector<std::string>({"close"}));
    h.answer(R"({"status_list": [{"status_id": "0x30100011", "seq": 1}]})");
    h.runtime->advance(Millis(10000));
    EXPECT_TRUE(h.view->take().empty());
    EXPECT_EQ(h.requests->requests.size(), 1u);
}

TEST(Polling, NetworkHostFromCacheDnssdNameOrUri)
{
    struct Row
    {
        std::string uri, cached, host;
    } rows[] = {
        {"dnssd://Alpha%20Beta%20Gamma._ipp._tcp.local./?uuid=1", "", "Alpha-Gamma.local"},
        {"dnssd://Alpha%20Beta%20Gamma._ipp._tcp.local./?uuid=1", "kx.local", "kx.local"},
        {"socket://192.0.2.7:9100", "", "192.0.2.7"},
        {"socket://192.0.2.7:9100", "kx.local", "kx.local"},
        {"ipp://[fe80::1%25lo]:631/ipp", "", "fe80::1%25lo"},
    };
    for (const auto &row : rows) {
        Harness h("K", 0, "", row.uri);
        ASSERT_TRUE(h.printer);
        if (!row.cached.empty())
            h.printer->setHostName(row.cached);
        h.start();
        ASSERT_EQ(h.requests->requests.size(), 1u);
        EXPECT_EQ(h.requests->requests[0].target, row.host) << row.uri;
        EXPECT_EQ(h.requests->requests[0].oid, "1.3.6.1.4.1.99999.10.4.2");
    }
}

TEST(PrinterLoad, ModelNamesSupportAndResources)
{
    ModelFolder models("k");
    QMApp app(models.dir(), "9346");
    EXPECT_EQ(QMPrinter::printerTypeFromModel("Kelmar XY100 Series"), "XY100");
    EXPECT_EQ(QMPrinter::printerTypeFromModel("KELMAR XY100 series"), "XY100");
    EXPECT_EQ(QMPrinter::printerTypeFromModel("XY100 Series"), "XY100");
    EXPECT_TRUE(QMPrinter::isSupportedWithPrinterType("Kelmar KX-100 Series", app));
    EXPECT_FALSE(QMPrinter::isSupportedWithPrinterType("Kelmar KX-200 Series", app)) << "another series";
    EXPECT_FALSE(QMPrinter::isSupportedWithPrinterType(" ", app));
    EXPECT_FALSE(QMPrinter::isSupportedWithPrinterType("Kelmar KX-100 Series", QMApp("/nonexistent", "9346")));

    Harness h("k");
    ASSERT_TRUE(h.printer);
    auto s = h.printer->snapshot();
    EXPECT_EQ(std::vector<int64_t>({s.cyan, s.magenta, s.yellow, s.black}), std::vector<int64_t>({-1, -1, -1, 0}));
    EXPECT_EQ(h.printer->printerIconPath(), (h.models.series() / "KX-100/KX-100.png").string());
    EXPECT_EQ(h.printer->gifDri(), (h.models.series() / "KX-100/Gif").string());
    EXPECT_EQ(h.printer->buyButtonTitle(), "Buy toner");
    EXPECT_EQ(h.printer->errorCodeDic().at("0x30100012_gif"), "low");
    EXPECT_EQ(h.printer->dynamic_oid(), "1.3.6.1.4.1.99999.10.4.2");

    // No colour at all, and an image named after the resource folder.
    writeFile(h.models.dir() / "product.cfg",
        R"({"printer_info": [{"device_name": "KX-100", "series_name": "9346", "ResourcesDir": "Res",
            "dynamic_oid": "1.2.3"}]})");
    writeFile(h.models.series() / "Res/Res.png", "png");
    auto p = QMPrinter::initWithPrinterInfo({"Kelmar KX-100 Series", "Office", "usb://x", "Q"}, h.context());
    ASSERT_TRUE(p);
    s = p->snapshot();
    EXPECT_EQ(std::vector<int64_t>({s.cyan, s.magenta, s.yellow, s.black}), std::vector<int64_t>({-1, -1, -1, -1}));
    EXPECT_EQ(p->printerIconPath(), (h.models.series() / "Res/Res.png").string());
    EXPECT_EQ(p->dynamic_oid(), "1.2.3");
    EXPECT_EQ(p->buyButtonTitle(), "购买耗材");

    // An entry without ResourcesDir counts as absent: no status table, no printer.
    writeFile(
        h.models.dir() / "product.cfg", R"({"printer_info": [{"device_name": "KX-100", "series_name": "9346"}]})");
    EXPECT_FALSE(QMPrinter::initWithPrinterInfo({"Kelmar KX-100 Series", "Office", "usb://x", "Q"}, h.context()));
    // A queue without a name.
    EXPECT_FALSE(QMPrinter::initWithPrinterInfo({"Kelmar KX-100 Series", "Office", "usb://x", ""}, h.context()));
}

// The model entry's fields the printer takes from product.cfg: the status
// OID (own, inside SNMP_OID, default), the USB request (missing fields keep
// their defaults) and the status block version (anything but a whole
// non-negative number counts as absent).
TEST(PrinterLoad, ModelEntryFields)
{
    struct Row
    {
        const char *extra; // more keys of the KX-100 entry
        const char *oid;
        UsbRequestParameters usb;
        uint64_t version;
    };
    const Row rows[] = {
        {"", "1.3.6.1.4.1.99999.10.4.2", {}, 0},
        {R"(, "SNMP_OID": {"dynamic_oid": "1.2.9"}, "LK_dynamic_version": 1)", "1.2.9", {}, 1},
        {R"(, "dynamic_oid": "1.2.3", "SNMP_OID": {"dynamic_oid": "1.2.9"})", "1.2.3", {}, 0},
        {R"(, "dynamic_oid": " ", "LK_dynamic_version": -1)", "1.3.6.1.4.1.99999.10.4.2", {}, 0},
        {R"(, "LK_dynamic_version": "2", "usb_request_parameters": {"bRequest": 7, "wValue": 256})",
            "1.3.6.1.4.1.99999.10.4.2", {0xC1, 7, 256, 0, 0x0200}, 2},
    };
    Harness h;
    for (const auto &row : rows) {
        writeFile(h.models.dir() / "product.cfg",
            std::string(
                R"({"printer_info": [{"device_name": "KX-100", "series_name": "9346", "ResourcesDir": "KX-100")")
                + row.extra + "}]}");
        auto p = QMPrinter::initWithPrinterInfo({"Kelmar KX-100 Series", "Office", "usb://x", "Q"}, h.context());
        ASSERT_TRUE(p) << row.extra;
        EXPECT_EQ(p->dynamic_oid(), row.oid) << row.extra;
        EXPECT_EQ(p->parameters(), row.usb) << row.extra;
        EXPECT_EQ(p->lkDynamicVersion(), row.version) << row.extra;
    }
}

TEST(PrinterLoad, StringTablePathPrefersKelmarThenLKThenAnyStrings)
{
    kelmar::testenv::TempDir dir("lookout-strings");
    const fs::path lproj = fs::path(dir.path()) / "en.lproj";
    EXPECT_EQ(QMPrinter::getStringsPathFromDir(dir.path(), "en"), lproj / "LK.strings");
    writeFile(lproj / "sub/other.strings", "");
    EXPECT_EQ(QMPrinter::getStringsPathFromDir(dir.path(), "en"), lproj / "sub/other.strings");
    writeFile(lproj / "LK.strings", "");
    EXPECT_EQ(QMPrinter::getStringsPathFromDir(dir.path(), "en"), lproj / "LK.strings");
    writeFile(lproj / "KelmarLocalizable.strings", "");
    EXPECT_EQ(QMPrinter::getStringsPathFromDir(dir.path(), "en"), lproj / "KelmarLocalizable.strings");
}

} // namespace
} // namespace lookout::test
