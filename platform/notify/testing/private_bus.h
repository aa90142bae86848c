// For tests: a private session bus (dbus-daemon with a configuration of its
// own in a temporary folder) that other users may reach too, so a test can
// send as another user. Stopped by its pid.
#pragma once

#include <sys/types.h>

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

// Posts a notification as user `uid` with dbus-send in a child process that
// drops to that user; true when the observer took it.
bool postAs(uid_t uid, const std::string &address, const std::string &name, const std::string &object);

} // namespace platform::notify::testing
