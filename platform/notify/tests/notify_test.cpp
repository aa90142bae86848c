// The notification centre on a private session bus: what reaches an observer,
// and that another user's notifications never do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "platform/notify/notify.h"
#include "platform/notify/testing/private_bus.h"
#include "testenv/peer.h"

namespace {

using platform::notify::Center;
using platform::notify::Notification;
using platform::notify::testing::otherUser;
using platform::notify::testing::Posted;
using platform::notify::testing::postAs;
using platform::notify::testing::PrivateBus;

struct Received
{
    std::mutex mutex;
    std::vector<Notification> list;

    void add(const Notification &n)
    {
        std::lock_guard lock(mutex);
        list.push_back(n);
    }
};

TEST(NotifyCenter, DeliversOwnUsersNotificationsByName)
{
    PrivateBus bus;
    KELMAR_REQUIRE_PEER(bus.running(), bus.why());
    std::string error;
    auto center = Center::open(bus.address(), &error);
    ASSERT_TRUE(center) << error;
    Received settings, tests;
    ASSERT_TRUE(center->observe("com.lookout.Setting", [&](const Notification &n) { settings.add(n); }));
    ASSERT_TRUE(center->observe("com.kelmar.monitor", [&](const Notification &n) { tests.add(n); }));

    ASSERT_TRUE(center->post("com.other.Name", "not observed"));
    ASSERT_EQ(postAs(geteuid(), bus.address(), "com.kelmar.monitor", "QUJD"), Posted::Taken);
    ASSERT_TRUE(center->post("com.lookout.Setting", R"({"SeriesName":"9346"})"));

    // A post returns once the observer took it.
    std::lock_guard lock(tests.mutex);
    ASSERT_EQ(tests.list.size(), 1u);
    EXPECT_EQ(tests.list[0].object, "QUJD");
    EXPECT_EQ(tests.list[0].senderUid, geteuid());
    EXPECT_EQ(settings.list.at(0).object, R"({"SeriesName":"9346"})");
    EXPECT_EQ(center->refusedCount(), 0u);
}

// The sender runs as another user in a child process: the bus daemon names
// that user, and the centre refuses the notification unseen. Where no other
// user can be had the refusal cannot be shown: skipped, and failed under CI.
TEST(NotifyCenter, RefusesAnotherUsersNotification)
{
    PrivateBus bus;
    KELMAR_REQUIRE_PEER(bus.running(), bus.why());
    std::string why;
    const auto other = otherUser(&why);
    KELMAR_REQUIRE_PEER(other, why);
    auto center = Center::open(bus.address());
    ASSERT_TRUE(center);
    Received tests;
    ASSERT_TRUE(center->observe("com.kelmar.monitor", [&](const Notification &n) { tests.add(n); }));

    EXPECT_EQ(postAs(*other, bus.address(), "com.kelmar.monitor", "from nobody"), Posted::Refused);
    EXPECT_EQ(center->refusedCount(), 1u);
    ASSERT_EQ(postAs(geteuid(), bus.address(), "com.kelmar.monitor", "from us"), Posted::Taken);
    std::lock_guard lock(tests.mutex);
    ASSERT_EQ(tests.list.size(), 1u);
    EXPECT_EQ(tests.list[0].object, "from us");
}

// An object longer than its observer's bound is refused where it arrives;
// each name has its own bound.
TEST(NotifyCenter, RefusesObjectsLongerThanTheObserversBound)
{
    PrivateBus bus;
    KELMAR_REQUIRE_PEER(bus.running(), bus.why());
    auto center = Center::open(bus.address());
    ASSERT_TRUE(center);
    Received small, large;
    ASSERT_TRUE(center->observe("com.kelmar.small", [&](const Notification &n) { small.add(n); }, 16));
    ASSERT_TRUE(center->observe("com.kelmar.large", [&](const Notification &n) { large.add(n); }));
    struct Row
    {
        const char *name;
        std::size_t length;
        bool taken;
    } rows[] = {
        {"com.kelmar.small", 0, true},
        {"com.kelmar.small", 16, true},
        {"com.kelmar.small", 17, false},
        {"com.kelmar.small", 100000, false},
        {"com.kelmar.large", 100000, true},
    };
    std::size_t refused = 0;
    for (const auto &row : rows) {
        EXPECT_EQ(center->post(row.name, std::string(row.length, 'x')), row.taken) << row.name << " " << row.length;
        refused += row.taken ? 0 : 1;
    }
    EXPECT_EQ(center->refusedCount(), refused);
    std::lock_guard lock(small.mutex);
    ASSERT_EQ(small.list.size(), 2u);
    EXPECT_EQ(small.list[1].object.size(), 16u);
    std::lock_guard lockLarge(large.mutex);
    EXPECT_EQ(large.list.size(), 1u);
}

// One observing program per bus: a second centre cannot take the name, says
// so, and the first one still gets every notification.
TEST(NotifyCenter, SecondObserverOnTheBusIsRefusedTheName)
{
    PrivateBus bus;
    KELMAR_REQUIRE_PEER(bus.running(), bus.why());
    auto first = Center::open(bus.address()), second = Center::open(bus.address());
    ASSERT_TRUE(first && second);
    Received firstGot, secondGot;
    ASSERT_TRUE(first->observe("com.kelmar.monitor", [&](const Notification &n) { firstGot.add(n); }));
    EXPECT_TRUE(first->error().empty());
    EXPECT_FALSE(second->observe("com.kelmar.monitor", [&](const Notification &n) { secondGot.add(n); }));
    EXPECT_NE(second->error().find("com.kelmar.DistributedNotification"), std::string::npos) << second->error();
    ASSERT_TRUE(second->post("com.kelmar.monitor", "hello"));
    std::lock_guard lock(firstGot.mutex);
    EXPECT_EQ(firstGot.list.size(), 1u);
    EXPECT_TRUE(secondGot.list.empty());
}

TEST(NotifyCenter, PostWithoutObserverFails)
{
    PrivateBus bus;
    KELMAR_REQUIRE_PEER(bus.running(), bus.why());
    auto center = Center::open(bus.address());
    ASSERT_TRUE(center);
    EXPECT_FALSE(center->post("com.kelmar.monitor", "nobody listens"));
}

TEST(NotifyCenter, OpenFailsClearlyWithoutABus)
{
    std::string error;
    EXPECT_FALSE(Center::open("unix:path=/nonexistent/kelmar-bus", &error));
    EXPECT_NE(error.find("session bus"), std::string::npos);
}

} // namespace
