#include "platform/notify/testing/private_bus.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/notify/notify.h"
#include "testenv/peer_process.h"

namespace platform::notify::testing {

PrivateBus::PrivateBus()
{
    char tmpl[] = "/tmp/kelmar-bus-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "mkdtemp failed";
        return;
    }
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755); // other users connect to the socket too
    const std::string socket = dir_ + "/bus", config = dir_ + "/bus.conf";
    address_ = "unix:path=" + socket;
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>"
            << address_
            << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n    <allow eavesdrop=\"true\"/>\n  </policy>\n</busconfig>\n";
    }
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
        why_ = "dbus-daemon is not installed";
        return;
    }
    pid_ = kelmar::testenv::startPeer(
        {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog"});
    // The socket appears once the daemon listens.
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            why_ = "dbus-daemon ended at start";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (access(socket.c_str(), F_OK) != 0) {
        why_ = "dbus-daemon did not listen";
        return;
    }
    chmod(socket.c_str(), 0777);
}

PrivateBus::~PrivateBus()
{
    kelmar::testenv::stopPeer(pid_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

Posted postAs(uid_t uid, const std::string &address, const std::string &name, const std::string &object)
{
    // Everything the child needs is made before the fork: after a fork of a
    // process with threads, only async-signal-safe calls are safe there.
    const passwd *user = getpwuid(uid);
    const gid_t gid = user ? user->pw_gid : getegid();
    const std::string bus = "--bus=" + address, nameArg = "string:" + name, objectArg = "string:" + object;
    const std::string dest = std::string("--dest=") + kServiceName, method = std::string(kInterface) + "." + kMember;
    const char *argv[] = {"/usr/bin/dbus-send", bus.c_str(), "--print-reply", "--reply-timeout=5000", dest.c_str(),
        kPath, method.c_str(), nameArg.c_str(), objectArg.c_str(), nullptr};
    constexpr int kCannotBecome = 125, kCannotRun = 127;
    pid_t pid = fork();
    if (pid == 0) {
        if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(kCannotBecome);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(kCannotRun);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return Posted::NotSent;
    switch (WEXITSTATUS(status)) {
    case 0:
        return Posted::Taken;
    case kCannotBecome:
    case kCannotRun:
        return Posted::NotSent;
    default:
        return Posted::Refused; // dbus-send's answer to an error reply
    }
}

std::optional<uid_t> otherUser(std::string *why)
{
    const passwd *nobody = getpwnam("nobody");
    if (!nobody) {
        *why = "there is no user \"nobody\" to post as";
        return std::nullopt;
    }
    if (geteuid() != 0) {
        *why = "only root can post as another user";
        return std::nullopt;
    }
    if (nobody->pw_uid == geteuid()) {
        *why = "this process runs as \"nobody\"";
        return std::nullopt;
    }
    return nobody->pw_uid;
}

} // namespace platform::notify::testing
