// A network of the test process's own: a network namespace holding nothing
// but a loopback, with multicast on it, a D-Bus system bus and an
// avahi-daemon serving that loopback, and simulated printers announcing
// themselves by multicast DNS at loopback addresses (tools/sim/mdns_printer.py).
// Nothing sent here can reach the machine's own interfaces.
#pragma once

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/process.h"
#include "testenv/child_process.h"
#include "testenv/temp_dir.h"

namespace installer::test {

class LoopbackNetwork
{
public:
    // Moves this process into a new network namespace. Call it first thing in
    // main: only the calling thread moves, so no other thread may exist yet.
    // "" on success, else why not.
    static std::string enter()
    {
        namespace fs = std::filesystem;
        std::size_t threads = 0;
        for ([[maybe_unused]] const auto &task : fs::directory_iterator("/proc/self/task"))
            ++threads;
        if (threads != 1)
            return "the process already runs " + std::to_string(threads) + " threads";
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("no network namespace of our own: ") + std::strerror(errno);
        return {};
    }

    // Brings the loopback up with multicast and the given extra addresses,
    // then starts the bus and avahi-daemon. Check problem() afterwards.
    explicit LoopbackNetwork(const std::vector<std::string> &addresses)
    {
        const auto ip = platform::system::findProgram("ip");
        if (!ip) {
            problem_ = "iproute2 is not installed";
            return;
        }
        std::vector<std::vector<std::string>> steps
            = {{*ip, "link", "set", "lo", "up", "multicast", "on"}, {*ip, "route", "add", "224.0.0.0/4", "dev", "lo"}};
        for (const auto &a : addresses)
            steps.push_back({*ip, "addr", "add", a + "/8", "dev", "lo"});
        for (const auto &step : steps)
            if (auto r = platform::system::runProgram(step); !r.succeeded()) {
                problem_ = step[1] + " " + step[2] + ": " + r.err;
                return;
            }
        const auto dbus = platform::system::findProgram("dbus-daemon");
        const auto avahi = platform::system::findProgram("avahi-daemon");
        const auto unshare = platform::system::findProgram("unshare");
        if (!dbus || !avahi || !unshare) {
            problem_ = "dbus-daemon, avahi-daemon or unshare is not installed";
            return;
        }
        write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path="
                + dir_ / "bus"
                + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        bus_ = start({*dbus, "--config-file=" + dir_ / "bus.conf", "--nofork"}, "dbus.log");
        if (!waitFor([this] { return std::filesystem::exists(dir_ / "bus"); })) {
            problem_ = "dbus-daemon did not start: " + log("dbus.log");
            return;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ / "bus").c_str(), 1);
        // avahi-daemon keeps its pid file and socket in a /run of its own.
        write("avahi.conf",
            "[server]\nhost-name=kelmar-host\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
            "disallow-other-stacks=no\nratelimit-interval-usec=0\n[wide-area]\nenable-wide-area=no\n"
            "[publish]\npublish-addresses=no\npublish-hinfo=no\npublish-workstation=no\n");
        avahi_ = start({*unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                           "mount -t tmpfs tmpfs /run && exec \"$0\" -f \"$1\" --no-drop-root --no-chroot --no-rlimits",
                           *avahi, dir_ / "avahi.conf"},
            "avahi.log");
        if (!waitFor([this] { return log("avahi.log").find("Server startup complete") != std::string::npos; })) {
            problem_ = "avahi-daemon did not start: " + log("avahi.log");
            return;
        }
    }

    ~LoopbackNetwork()
    {
        announcers_.clear();
        avahi_.reset();
        bus_.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    const std::string &problem() const { return problem_; }

    // A printer announcing _ipp._tcp with TXT product, sn and UUID at the
    // loopback address; true once it said it is ready.
    bool announce(const std::string &name, const std::string &address, const std::string &product,
        const std::string &sn, const std::string &uuid)
    {
        const std::string logName = "mdns-" + std::to_string(announcers_.size()) + ".log";
        announcers_.push_back(start({"/usr/bin/python3", KELMAR_SOURCE_DIR "/tools/sim/mdns_printer.py", "--name", name,
                                        "--type", "_ipp._tcp.local.", "--ip", address, "--host", sn + ".local.",
                                        "--product", "(" + product + ")", "--sn", sn, "--txt", "UUID=" + uuid},
            logName));
        return waitFor([&] { return log(logName).find("ready") != std::string::npos; });
    }

    std::string log(const std::string &name) const { return kelmar::testenv::readFile(dir_ / name); }

private:
    // argv with standard input from /dev/null and both outputs into the log.
    std::unique_ptr<kelmar::testenv::ChildProcess> start(std::vector<std::string> argv, const std::string &logName)
    {
        argv.insert(argv.begin(),
            {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" </dev/null >\"$log\" 2>&1", "sh", dir_ / logName});
        return std::make_unique<kelmar::testenv::ChildProcess>(argv);
    }
    void write(const std::string &name, const std::string &text) const { std::ofstream(dir_ / name) << text; }
    // Polls for a daemon's sign of life, 20 s at most.
    template <typename Ready> static bool waitFor(Ready ready)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    kelmar::testenv::TempDir dir_ {"kelmar-lonet"};
    std::string problem_;
    std::unique_ptr<kelmar::testenv::ChildProcess> bus_, avahi_;
    std::vector<std::unique_ptr<kelmar::testenv::ChildProcess>> announcers_;
};

} // namespace installer::test
