#include "platform/wlan/testing/fake_networkmanager.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

#include "testenv/peer_process.h"

namespace platform::wlan::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char *kControlPath = "/org/kelmar/FakeNetworkManager";
constexpr const char *kControl = "org.kelmar.FakeNetworkManager";

// Starts a peer of the test (it ends with the test process, however that
// ends). Its standard output and error go to `errors` when given.
pid_t spawn(const std::vector<std::string> &args, const std::string &errors = {})
{
    kelmar::testenv::PeerOptions options;
    options.logFile = errors;
    return kelmar::testenv::startPeer(args, options);
}

bool exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

void end(pid_t &pid)
{
    kelmar::testenv::stopPeer(pid);
    pid = -1;
}

// Waits up to 10 s for a file the child makes; false at once when it died.
bool waitForFile(const std::string &path, pid_t &child)
{
    for (int i = 0; i < 500; ++i) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        if (exited(child)) {
            child = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct BusRef {
    sd_bus *bus = nullptr;
    ~BusRef() { sd_bus_flush_close_unref(bus); }
    bool open(const std::string &address)
    {
        return sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0
            && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    }
};

} // namespace

std::string FakeNetworkManager::scriptPath()
{
    const char *src = std::getenv("KELMAR_SOURCE_DIR");
    std::filesystem::path p = std::filesystem::path(src ? src : "") / "tools/sim/fake_networkmanager.py";
    if (src && std::filesystem::exists(p))
        return p;
    return std::filesystem::path(KELMAR_WLAN_SOURCE_DIR) / "tools/sim/fake_networkmanager.py";
}

FakeNetworkManager::FakeNetworkManager(const std::string &scenario)
{
    char tmpl[] = "/tmp/fake-nm-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    dir_ = tmpl;
    const std::string socket = dir_ + "/bus", ready = dir_ + "/ready", config = dir_ + "/bus.conf";
    address_ = "unix:path=" + socket;
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>"
            << address_
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
        why_ = "dbus-daemon or /usr/bin/python3 is not installed";
        return;
    }
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog"},
        dir_ + "/dbus-daemon.log");
    if (daemon_ <= 0 || !waitForFile(socket, daemon_)) {
        why_ = "dbus-daemon did not start";
        return;
    }
    pid_t service = spawn({"/usr/bin/python3", scriptPath(), "--bus", address_, "--ready", ready, "--scenario",
        scenario});
    if (service <= 0 || !waitForFile(ready, service)) {
        end(service);
        why_ = "fake_networkmanager.py did not start (python3-dbus and python3-gi are needed)";
        return;
    }
    service_ = service;
}

FakeNetworkManager::~FakeNetworkManager()
{
    if (exported_) {
        if (hadOld_)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void FakeNetworkManager::stopService() { end(service_); }

void FakeNetworkManager::stop()
{
    end(service_);
    end(daemon_);
}

bool FakeNetworkManager::load(const std::string &scenario)
{
    BusRef b;
    if (!running() || !b.open(address_))
        return false;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int rc = sd_bus_call_method(b.bus, "org.freedesktop.NetworkManager", kControlPath, kControl, "Load", &err,
        nullptr, "s", scenario.c_str());
    sd_bus_error_free(&err);
    return rc >= 0;
}

std::vector<std::string> FakeNetworkManager::calls()
{
    std::vector<std::string> out;
    BusRef b;
    if (!running() || !b.open(address_))
        return out;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    if (sd_bus_call_method(b.bus, "org.freedesktop.NetworkManager", kControlPath, kControl, "Calls", &err, &reply,
            nullptr)
        >= 0) {
        char **list = nullptr;
        if (sd_bus_message_read_strv(reply, &list) >= 0 && list) {
            for (char **p = list; *p; ++p) {
                out.emplace_back(*p);
                free(*p);
            }
            free(list);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return out;
}

void FakeNetworkManager::exportAsSystemBus()
{
    if (!exported_) {
        const char *old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        hadOld_ = old != nullptr;
        old_ = old ? old : "";
        exported_ = true;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

} // namespace platform::wlan::testing
