// Notifications between the user's programs: a name and a text object, sent
// on the session bus as a call of "Post" to the observing program's bus name.
// Only notifications from the same user reach an observer: the sender's uid
// is asked of the bus daemon while the sender waits for the answer (a signal
// would not do: its sender may be gone before it can be asked).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct sd_bus sd_bus;

namespace platform::notify {

// The call every notification travels as.
inline constexpr const char *kServiceName = "com.kelmar.DistributedNotification";
inline constexpr const char *kPath = "/com/kelmar/DistributedNotification";
inline constexpr const char *kInterface = "com.kelmar.DistributedNotification";
inline constexpr const char *kMember = "Post";

struct Notification
{
    std::string name;
    std::string object; // the notification's object (may be empty)
    uid_t senderUid = 0;
};

using Observer = std::function<void(const Notification &)>;

// The distributed notification centre of one session bus connection. Observers
// run on the centre's own thread, one notification at a time, in the order the
// bus delivered them.
class Center
{
public:
    // Connects to `address`, or to the session bus ($DBUS_SESSION_BUS_ADDRESS)
    // when it is empty. nullptr with *error set when the bus cannot be reached.
    static std::unique_ptr<Center> open(const std::string &address, std::string *error = nullptr);
    ~Center();
    Center(const Center &) = delete;
    Center &operator=(const Center &) = delete;

    // Calls `observer` for each notification named `name` whose sender runs as
    // this process's user and whose object is at most `maxObject` bytes.
    // Notifications of other users, and longer objects, are refused unseen
    // (before anything copies them). The first observe() takes the service
    // name on the bus; false when that fails, error() then says why.
    bool observe(const std::string &name, Observer observer, std::size_t maxObject = SIZE_MAX);
    // Why the last observe() failed ("" when it did not).
    std::string error() const;
    // Sends a notification to the observing program and waits (at most 5 s)
    // until it took it; false when there is none or it refused.
    bool post(const std::string &name, const std::string &object);
    // Notifications dropped because of their sender (for the log and tests).
    std::size_t refusedCount() const;

private:
    Center(sd_bus *bus, std::string address, int wakeFd);
    void run();
    // Whether the object is short enough for the observers of `name`.
    bool fits(const char *name, const char *object) const;
    void deliver(const Notification &notification);
    friend struct SignalHook;

    sd_bus *bus_; // used only by the centre's thread once it runs
    std::string address_; // posts use a connection of their own
    int wakeFd_ = -1;
    mutable std::mutex mutex_; // observers_, refused_
    struct Observation
    {
        std::string name;
        Observer observer;
        std::size_t maxObject;
    };
    std::vector<Observation> observers_;
    std::size_t refused_ = 0;
    std::string error_;
    std::thread thread_;
};

} // namespace platform::notify
