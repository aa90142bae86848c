// The layer's own pieces: TXT records, host texts, and the pulling Browser
// over a session (batches end where the session says "all for now",
// resolutions wait for the first answer, a stopped browse gives nothing).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include "platform/dnssd/testing/fake_session.h"

using namespace platform::dnssd;
using platform::dnssd::testing::FakeSession;
using namespace std::chrono_literals;

namespace {

std::string Txt(std::initializer_list<std::string> entries) {
    std::string record;
    for (const auto &e : entries) {
        record.push_back(static_cast<char>(e.size()));
        record += e;
    }
    return record;
}

} // namespace

TEST(DnssdText, TxtRecordEntriesInOrder) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char *what;
        std::string record;
        Entries entries;
    } cases[] = {
        {"record order kept", Txt({"txtvers=1", "product=(KM3190)", "UUID=12"}),
         {{"txtvers", "1"}, {"product", "(KM3190)"}, {"UUID", "12"}}},
        {"key alone, empty value, '=' in value", Txt({"paper", "note=", "a=b=c"}),
         {{"paper", ""}, {"note", ""}, {"a", "b=c"}}},
        {"empty strings and empty keys dropped", Txt({"", "=x", "k=v"}), {{"k", "v"}}},
        {"bytes kept", Txt({std::string("bin=\0\xff", 6)}), {{"bin", std::string("\0\xff", 2)}}},
        {"length past the end ends the record", Txt({"a=1"}) + "\x09" "b=2", {{"a", "1"}}},
        {"empty record", "", {}},
        {"the single empty string", std::string(1, '\0'), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseTxtRecord(c.record), c.entries) << c.what;
}

TEST(DnssdText, NamesAndHostTexts) {
    EXPECT_EQ(withTrailingDot("local"), "local.");
    EXPECT_EQ(withTrailingDot("local."), "local.");
    EXPECT_EQ(withTrailingDot(""), "");
    EXPECT_EQ((Address{AF_INET6, "fe80::1", 3, "eth0"}).hostText(), "fe80::1%eth0");
    EXPECT_EQ((Address{AF_INET, "192.0.2.7", 0, ""}).hostText(), "192.0.2.7");
}

TEST(DnssdSessionBrowser, BatchesEndWhereTheSessionSaysAllForNow) {
    auto session = std::make_shared<FakeSession>();
    auto browser = createBrowser(session);
    ASSERT_TRUE(browser->start("_ipps._tcp.", "local."));
    ASSERT_EQ(session->browsing(), std::vector<std::string>{"_ipps._tcp."});
    session->found("_ipps._tcp.", "a");
    session->found("_ipps._tcp.", "b");
    session->allForNow("_ipps._tcp.");
    session->removed("_ipps._tcp.", "a");

    struct Row {
        BrowseEvent::Kind kind;
        const char *name;
        bool more;
    } rows[] = {{BrowseEvent::Found, "a", true}, {BrowseEvent::Found, "b", false}, {BrowseEvent::Removed, "a", false}};
    for (const Row &r : rows) {
        auto e = browser->next(50ms);
        ASSERT_TRUE(e.has_value()) << r.name;
        EXPECT_EQ(e->kind, r.kind) << r.name;
        EXPECT_EQ(e->name, r.name);
        EXPECT_EQ(e->moreComing, r.more) << r.name;
    }
    EXPECT_FALSE(browser->next(10ms).has_value());

    browser->stop();
    EXPECT_TRUE(session->browsing().empty());
    EXPECT_EQ(session->found("_ipps._tcp.", "c"), 0);
    EXPECT_FALSE(browser->next(1ms).has_value());
}

TEST(DnssdSessionBrowser, ResolveTakesTheFirstAnswerWithinItsLimit) {
    auto session = std::make_shared<FakeSession>();
    auto browser = createBrowser(session);
    ServiceInfo printer;
    printer.name = "Office";
    printer.type = "_ipps._tcp.";
    printer.domain = "local.";
    printer.txtRecord = Txt({"usb_MDL=KM3190DN"});
    printer.addresses.push_back({AF_INET, "192.0.2.7", 0, ""});

    std::thread network([&] {
        while (session->resolved(printer) == 0)
            std::this_thread::sleep_for(1ms);
    });
    ServiceInfo out;
    EXPECT_TRUE(browser->resolve("Office", "_ipps._tcp.", "local.", 10s, out));
    network.join();
    EXPECT_EQ(out.txtValue("USB_mdl").value_or(""), "KM3190DN");
    EXPECT_EQ(out.addresses.at(0).text, "192.0.2.7");
    EXPECT_TRUE(session->resolving().empty()) << "the resolution ends with the call";

    EXPECT_FALSE(browser->resolve("Silent", "_ipps._tcp.", "local.", 20ms, out));
    EXPECT_EQ(session->resolutions().back(), std::make_pair(std::string("Silent"), std::chrono::milliseconds(20)));
}

TEST(DnssdSessionBrowser, NoSessionNoBrowser) {
    EXPECT_EQ(createBrowser(nullptr), nullptr);
    auto session = std::make_shared<FakeSession>();
    session->refuseBrowse(true);
    EXPECT_FALSE(createBrowser(session)->start("_ipps._tcp.", "local."));
}

TEST(DnssdAvahi, NoDaemonNoSession) {
    // A system bus that is not there: the session cannot start and says why.
    const char *saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string before = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelmar-test-bus", 1);
    std::string error;
    EXPECT_EQ(createSession(error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(createBrowser(), nullptr);
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
