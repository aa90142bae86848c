// For tests: runs tools/sim/usbbus.py as a child process in a private folder
// and plugs devices into it, so code under test reaches them through
// platform/usb with KELMAR_USB_SIM set to socketPath().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::usb::sim {
class Connection;
}

namespace platform::usb::testing {

class SimBus
{
public:
    // Starts the bus; `deviceFiles` are Python files of device classes
    // (usbbus.py --load). `otherUser`, when given, may connect too (its
    // folder becomes searchable, the socket that user's): a filter that
    // cupsd runs as "lp". Check running() afterwards.
    explicit SimBus(std::vector<std::string> deviceFiles = {}, std::optional<uid_t> otherUser = std::nullopt);
    ~SimBus();

    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    bool running() const { return control_ != nullptr; }
    const std::string &socketPath() const { return socket_; }
    // The private folder of this bus (removed with it).
    const std::string &folder() const { return dir_; }

    // Plugs a device of a registered type with its settings as a JSON object
    // text, at `bus` and port path `ports` (empty: the next free root port).
    // Returns the device's bus id, 0 on failure.
    uint64_t plug(const std::string &type, const std::string &settingsJson = "{}", uint8_t bus = 1,
        const std::vector<uint8_t> &ports = {});
    bool unplug(uint64_t id);

    // Holds the transfers on endpoint `ep` of device `id` before the device
    // serves them, as a descheduled bus thread would; their time-outs keep
    // running. waiting() tells how many wait now; serve() lets them (and
    // later ones) through and returns how many waited. -1 on failure.
    bool hold(uint64_t id, uint8_t ep);
    int waiting(uint64_t id, uint8_t ep);
    int serve(uint64_t id, uint8_t ep);

    // Sets KELMAR_USB_SIM for this process and the children it starts later.
    void exportEnvironment() const;

    // Ends the bus process (its devices vanish for every client).
    void stop();

    // tools/sim/usbbus.py of the source tree.
    static std::string scriptPath();

private:
    int heldCount(const char *op, const char *field, uint64_t id, uint8_t ep);

    std::string dir_, socket_;
    pid_t pid_ = -1;
    std::shared_ptr<platform::usb::sim::Connection> control_;
};

} // namespace platform::usb::testing
