// A test process that starts peers of every kind the suite's tests start
// (cupsd, dbus-daemon, a simulator on the simulated USB bus, and a shell with
// a child of its own, started from a thread that has ended since), prints
// "ready", and once a line or the end of its input comes, ends as its
// argument says without stopping them:
//   peer_crash_child abort|kill|exit
// With PEER_CRASH_REPORT set it first writes its descendants there, one
// "pid start-time command" a line. A peer that cannot be had: "missing ...",
// exit status 77.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ProcessTree.h"
#include "platform/notify/testing/private_bus.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/child_process.h"
#include "testenv/private_cupsd.h"
#include "testenv/temp_dir.h"

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "abort" && mode != "kill" && mode != "exit") {
        std::fprintf(stderr, "usage: peer_crash_child abort|kill|exit\n");
        return 2;
    }
    kelmar::testenv::PrivateCupsd cupsd;
    platform::usb::testing::SimBus bus;
    platform::notify::testing::PrivateBus dbus;
    for (const auto &[ok, what] : {std::pair {cupsd.running(), "cupsd"}, std::pair {bus.running(), "usbbus.py"},
             std::pair {dbus.running(), "dbus-daemon"}}) {
        if (!ok) {
            std::printf("missing %s\n", what);
            return 77;
        }
    }
    kelmar::testenv::TempDir dir("peer-crash");
    const std::string started = dir / "sleeping";
    std::unique_ptr<kelmar::testenv::ChildProcess> shell;
    std::thread([&] {
        shell = std::make_unique<kelmar::testenv::ChildProcess>(std::vector<std::string> {"/bin/sh", "-c",
            "/bin/sleep 600 & echo $! > \"$0\"; echo peer-says-hello; exec /bin/sleep 600", started});
    }).join();
    for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    if (const char *report = std::getenv("PEER_CRASH_REPORT")) {
        std::ofstream out(report);
        for (const auto &p : kelmar::testenv::test::descendantsOf(::getpid()))
            out << p.pid << ' ' << p.startTime << ' ' << p.command << '\n';
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    (void)!std::fgets(line, sizeof line, stdin);

    if (mode == "abort")
        std::abort();
    if (mode == "kill")
        ::raise(SIGKILL);
    std::exit(3); // the peers' owners are never destroyed
}
