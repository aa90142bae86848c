// The notification centre on a private session bus: what reaches an observer,
// and that another user's notifications never do.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <mutex>

#include "platform/notify/notify.h"
#include "platform/notify/testing/private_bus.h"
#include "testenv/peer.h"

namespace {

using platform::notify::Center;
using platform::notify::Notification;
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

TEST(NotifyCenter, DeliversOwnUsersNotificationsByNameAndDropsOtherUsers)
{
    PrivateBus bus;
    KELMAR_REQUIRE_PEER(bus.running(), bus.why());
    std::string error;
    auto center = Center::open(bus.address(), &error);
    ASSERT_TRUE(center) << error;
    Received settings, tests;
    ASSERT_TRUE(center->observe("com.lookout.Setting", [&](const Notification &n) { settings.add(n); }));
    ASSERT_TRUE(center->observe("com.kelmar.monitor", [&](const Notification &n) { tests.add(n); }));

    const passwd *nobody = getpwnam("nobody");
    const bool asOther = geteuid() == 0 && nobody;
    if (asOther) {
        EXPECT_FALSE(postAs(nobody->pw_uid, bus.address(), "com.kelmar.monitor", "from nobody"))
            << "another user's notification is refused";
    }
    ASSERT_TRUE(center->post("com.other.Name", "not observed"));
    ASSERT_TRUE(postAs(geteuid(), bus.address(), "com.kelmar.monitor", "QUJD"));
    ASSERT_TRUE(center->post("com.lookout.Setting", R"({"SeriesName":"9346"})"));

    // A post returns once the observer took it.
    std::lock_guard lock(tests.mutex);
    ASSERT_EQ(tests.list.size(), 1u);
    EXPECT_EQ(tests.list[0].object, "QUJD");
    EXPECT_EQ(tests.list[0].senderUid, geteuid());
    EXPECT_EQ(settings.list.at(0).object, R"({"SeriesName":"9346"})");
    EXPECT_EQ(center->refusedCount(), asOther ? 1u : 0u);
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
