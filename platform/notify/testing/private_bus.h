// For tests: a private session bus (dbus-daemon with a configuration of its
// own in a temporary folder) that other users may reach too, so a test can
// send as another user. Stopped by its pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::notify::testing {

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool running() const { return pid_ > 0; }
    const std::string &why() const { return why_; }
    // "unix:path=..." of the bus.
    const std::string &address() const { return address_; }
    const std::string &folder() const { return dir_; }

private:
    std::string dir_, address_, why_;
    pid_t pid_ = -1;
};

enum class Posted
{
    Taken, // the observer took it
    Refused, // the observing program answered with an error
    NotSent, // the child could not become the user, or dbus-send could not run
};

// Posts a notification as user `uid` with dbus-send in a child process that
// drops to that user and its group.
Posted postAs(uid_t uid, const std::string &address, const std::string &name, const std::string &object);

// A user other than this process's that postAs() can post as ("nobody"):
// only when this process may change its user (root). nullopt otherwise, with
// the reason in *why.
std::optional<uid_t> otherUser(std::string *why);

} // namespace platform::notify::testing
