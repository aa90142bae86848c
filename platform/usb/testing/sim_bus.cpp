#include "platform/usb/testing/sim_bus.h"

#include "../sim_connection.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testenv/peer_process.h"

namespace platform::usb::testing {

using namespace std::chrono_literals;

std::string SimBus::scriptPath()
{
    const char *src = std::getenv("KELMAR_SOURCE_DIR");
    std::filesystem::path p = std::filesystem::path(src ? src : "") / "tools/sim/usbbus.py";
    if (src && std::filesystem::exists(p))
        return p;
    return std::filesystem::path(KELMAR_USB_SOURCE_DIR) / "tools/sim/usbbus.py";
}

SimBus::SimBus(std::vector<std::string> deviceFiles, std::optional<uid_t> otherUser)
{
    char tmpl[] = "/tmp/usbbus-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    socket_ = dir_ + "/bus";

    std::vector<std::string> args
        = {"/usr/bin/python3", scriptPath(), "serve", "--socket", socket_, "--exit-with-parent"};
    for (const std::string &f : deviceFiles) {
        args.push_back("--load");
        args.push_back(f);
    }
    if (otherUser) {
        args.push_back("--allow-uid");
        args.push_back(std::to_string(*otherUser));
        if (chmod(dir_.c_str(), 0711) != 0)
            return;
    }
    pid_ = kelmar::testenv::startPeer(args);
    if (pid_ < 0)
        return;
    // Up to 10 s for Python to come up; give up at once if it died.
    for (int i = 0; i < 200; ++i) {
        if (sim::Connection::connect(socket_, control_) == Error::Success)
            return;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

SimBus::~SimBus()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void SimBus::stop()
{
    control_.reset();
    kelmar::testenv::stopPeer(pid_);
    pid_ = -1;
}

uint64_t SimBus::plug(
    const std::string &type, const std::string &settingsJson, uint8_t bus, const std::vector<uint8_t> &ports)
{
    if (!control_)
        return 0;
    nlohmann::json settings = nlohmann::json::parse(settingsJson, nullptr, false);
    if (!settings.is_object())
        return 0;
    nlohmann::json req {{"op", "plug"}, {"type", type}, {"args", std::move(settings)}, {"bus", bus}};
    if (!ports.empty())
        req["ports"] = ports;
    sim::Reply r;
    if (control_->call(std::move(req), {}, 10000, r) != Error::Success)
        return 0;
    auto it = r.json.find("dev");
    return it != r.json.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

bool SimBus::unplug(uint64_t id)
{
    sim::Reply r;
    return control_ && control_->call({{"op", "unplug"}, {"dev", id}}, {}, 10000, r) == Error::Success;
}

bool SimBus::hold(uint64_t id, uint8_t ep)
{
    sim::Reply r;
    return control_ && control_->call({{"op", "hold"}, {"dev", id}, {"ep", ep}}, {}, 10000, r) == Error::Success;
}

// One count from a held endpoint's request ("waiting", "serve"); -1 on failure.
int SimBus::heldCount(const char *op, const char *field, uint64_t id, uint8_t ep)
{
    sim::Reply r;
    if (!control_ || control_->call({{"op", op}, {"dev", id}, {"ep", ep}}, {}, 10000, r) != Error::Success)
        return -1;
    auto it = r.json.find(field);
    return it != r.json.end() && it->is_number_unsigned() ? int(it->get<uint64_t>()) : -1;
}

int SimBus::waiting(uint64_t id, uint8_t ep) { return heldCount("waiting", "waiting", id, ep); }

int SimBus::serve(uint64_t id, uint8_t ep) { return heldCount("serve", "waited", id, ep); }

void SimBus::exportEnvironment() const { setenv("KELMAR_USB_SIM", socket_.c_str(), 1); }

} // namespace platform::usb::testing
