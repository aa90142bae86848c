// The libusb back end on a machine that may have no USB at all: it either
// starts and lists what is there, or refuses with an error; it never hangs.
// Both are this machine's answer, neither a skip: the roads over real libusb
// data are checked on a mocked bus below (LibusbMockedBus), on every machine.
#include "platform/usb/usb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testenv/peer.h"

extern char **environ;

namespace usb = platform::usb;

namespace {

TEST(LibusbBackend, StartsAndListsOrRefusesCleanly)
{
    std::unique_ptr<usb::Context> ctx;
    usb::Error e = usb::createLibusbContext(ctx);
    if (e != usb::Error::Success) {
        // No usbfs here (containers): an error and no context.
        EXPECT_FALSE(ctx);
        return;
    }
    ASSERT_TRUE(ctx);
    EXPECT_STREQ(ctx->backendName(), "libusb");
    std::vector<usb::DeviceInfo> list;
    ASSERT_EQ(ctx->devices(list), usb::Error::Success);
    for (const usb::DeviceInfo &d : list) {
        EXPECT_EQ(d.locationId, usb::locationId(d.bus, d.ports));
        EXPECT_LE(d.ports.size(), 7u);
    }
    // Notifications can be set up and taken down again.
    int id = ctx->addHotplugCallback([](usb::HotplugEvent, const usb::DeviceInfo &) {}, true);
    EXPECT_GT(id, 0);
    ctx->removeHotplugCallback(id);

    // A device that is not attached cannot be opened.
    usb::DeviceInfo ghost;
    ghost.bus = 250;
    ghost.ports = {9, 9, 9};
    std::unique_ptr<usb::Device> dev;
    EXPECT_EQ(ctx->open(ghost, dev), usb::Error::NoDevice);
    EXPECT_EQ(ctx->openByLocation(0xfa999000, 0, 0, dev), usb::Error::NotFound);
}

TEST(LibusbBackend, ChosenWithoutTheSimulatorVariable)
{
    unsetenv("KELMAR_USB_SIM");
    std::unique_ptr<usb::Context> ctx;
    if (usb::createContext(ctx) == usb::Error::Success) {
        EXPECT_STREQ(ctx->backendName(), "libusb");
    } else {
        EXPECT_FALSE(ctx);
    }
}

} // namespace

// The real libusb over a mocked sysfs and usbfs (umockdev): two devices, one
// of them behind a hub, so the port path and location id come from libusb,
// and a third plugged and pulled out while notifications are on. The mocked
// device nodes answer no requests, so every transfer must fail with an error
// code instead of hanging. The checks run in a child program that starts
// with umockdev's preload library.
namespace {

std::string fixturePath()
{
    const char *src = std::getenv("KELMAR_SOURCE_DIR");
    std::string p = std::string(src ? src : "") + "/platform/usb/tests/fixtures/two-devices.umockdev";
    if (src && access(p.c_str(), R_OK) == 0)
        return p;
    return std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/fixtures/two-devices.umockdev";
}

TEST(LibusbMockedBus, ListsPortPathsEndpointsAndHotplug)
{
    void *umockdev = dlopen("libumockdev.so.0", RTLD_LAZY);
    KELMAR_REQUIRE_PEER(umockdev != nullptr, "umockdev is not installed (tools/deps.sh installs it)");
    dlclose(umockdev);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string child = std::string(self).substr(0, std::string(self).rfind('/')) + "/platform_usb_libusb_mocked_child";
    ASSERT_EQ(access(child.c_str(), X_OK), 0) << child;
    std::vector<std::string> args = {child};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The preload library comes before the sanitizer runtime in the child.
    std::vector<std::string> env = {"KELMAR_UMOCKDEV_FIXTURE=" + fixturePath(), "LD_PRELOAD=libumockdev-preload.so.0",
        "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && strncmp(*e, "KELMAR_USB_SIM=", 15) != 0
            && strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.push_back(*e);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the mocked bus failed (output above)";
}

} // namespace
