// The scripted browser keeps the contract callers rely on: batches end
// with "no more coming", a refused start gives no events, unresolvable
// services fail to resolve, TXT keys are found without regard to case.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "platform/dnssd/testing/fake_browser.h"

using namespace platform::dnssd;
using platform::dnssd::testing::FakeBrowser;

namespace {

ServiceInfo Service(const std::string &name) {
    ServiceInfo s;
    s.name = name;
    s.type = "_ipps._tcp.";
    s.domain = "local.";
    s.addresses.push_back({AF_INET, "127.0.0.1", 0, ""});
    s.txt.push_back({"usb_MDL", "KM3190DN"});
    return s;
}

} // namespace

TEST(FakeBrowser, BatchesEndWithoutMoreComing) {
    FakeBrowser b;
    b.add(Service("a"));
    b.add(Service("b"));
    b.endBatch();
    b.add(Service("c"));
    ASSERT_TRUE(b.start("_ipps._tcp.", "local."));
    struct Row {
        const char *name;
        bool more;
    } rows[] = {{"a", true}, {"b", false}, {"c", false}};
    for (const Row &r : rows) {
        auto e = b.next(std::chrono::milliseconds(10));
        ASSERT_TRUE(e.has_value()) << r.name;
        EXPECT_EQ(e->name, r.name);
        EXPECT_EQ(e->moreComing, r.more) << r.name;
    }
    EXPECT_FALSE(b.next(std::chrono::milliseconds(10)).has_value());
    EXPECT_EQ(b.waited, std::chrono::milliseconds(10));
}

TEST(FakeBrowser, RefusedStartAndStopGiveNoEvents) {
    FakeBrowser refused;
    refused.add(Service("a"));
    refused.refuseStart();
    EXPECT_FALSE(refused.start("_ipps._tcp.", "local."));
    EXPECT_FALSE(refused.next(std::chrono::milliseconds(1)).has_value());

    FakeBrowser stopped;
    stopped.add(Service("a"));
    ASSERT_TRUE(stopped.start("_ipps._tcp.", "local."));
    stopped.stop();
    EXPECT_FALSE(stopped.next(std::chrono::milliseconds(1)).has_value());
}

TEST(FakeBrowser, ResolveAndTxt) {
    FakeBrowser b;
    b.add(Service("good"));
    b.add(Service("bad"), false);
    ServiceInfo out;
    EXPECT_TRUE(b.resolve("good", "_ipps._tcp.", "local.", std::chrono::seconds(5), out));
    EXPECT_EQ(out.txtValue("USB_mdl").value_or(""), "KM3190DN");
    EXPECT_FALSE(out.txtValue("ty").has_value());
    EXPECT_FALSE(b.resolve("bad", "_ipps._tcp.", "local.", std::chrono::seconds(5), out));
    EXPECT_FALSE(b.resolve("unknown", "_ipps._tcp.", "local.", std::chrono::seconds(5), out));
    EXPECT_EQ(b.resolved, (std::vector<std::string>{"good", "bad", "unknown"}));
}

TEST(FakeBrowser, FailureEvent) {
    FakeBrowser b;
    b.add(Service("a"));
    b.failHere();
    ASSERT_TRUE(b.start("_ipps._tcp.", "local."));
    EXPECT_EQ(b.next(std::chrono::milliseconds(1))->kind, BrowseEvent::Found);
    EXPECT_EQ(b.next(std::chrono::milliseconds(1))->kind, BrowseEvent::Failed);
}
