// For tests: a private D-Bus (dbus-daemon with a configuration of its own in a
// private folder) with tools/sim/fake_networkmanager.py on it, so the
// NetworkManager back end runs for real against a scripted service.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::wlan::testing {

class FakeNetworkManager
{
public:
    // Starts the bus and the service with a scenario (JSON text, see the
    // script). Check running() afterwards; whyNot() tells what failed.
    explicit FakeNetworkManager(const std::string &scenario = "{}");
    ~FakeNetworkManager();
    FakeNetworkManager(const FakeNetworkManager &) = delete;
    FakeNetworkManager &operator=(const FakeNetworkManager &) = delete;

    bool running() const { return service_ > 0; }
    const std::string &whyNot() const { return why_; }
    const std::string &busAddress() const { return address_; }

    // Replaces the scenario (and forgets the calls recorded so far).
    bool load(const std::string &scenario);
    // Method calls the service received: "Member objectpath".
    std::vector<std::string> calls();

    // Ends the service and leaves the bus running (NetworkManager gone).
    void stopService();

    // Sets DBUS_SYSTEM_BUS_ADDRESS for this process (code that opens the system
    // bus reaches the fake) and gives the old value back at destruction.
    void exportAsSystemBus();

    static std::string scriptPath();

private:
    void stop();

    std::string dir_, address_, why_;
    pid_t daemon_ = -1, service_ = -1;
    bool exported_ = false;
    bool hadOld_ = false;
    std::string old_;
};

} // namespace platform::wlan::testing
