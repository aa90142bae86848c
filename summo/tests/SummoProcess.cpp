#include "SummoProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/paths/paths.h"
#include "platform/usb/usb.h"
#include "testenv/peer_process.h"
#include "testenv/runnable_copy.h"

namespace summo::test {

namespace {

const uint32_t kLocation = platform::usb::locationId(1, std::vector<uint8_t>{1});

std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

} // namespace

std::string ButtonPacket(int resolution, int colour, int paper, int fileType, int source, int merge) {
    char b[32];
    std::snprintf(b, sizeof b, "56%02x%02x%02x%02x%02x%02x00", resolution, colour, paper, fileType, source, merge);
    return b;
}

std::string SummoRun::locationHex() {
    char b[16];
    std::snprintf(b, sizeof b, "%x", kLocation);
    return b;
}

SummoRun::SummoRun(std::optional<uid_t> busUser) {
    m_home = m_dir / "home";
    m_dest = m_dir / "Scans";
    m_logPath = m_dir / "summo.log";
    mkdir(m_home.c_str(), 0700);
    mkdir((m_home + "/Library").c_str(), 0700);
    mkdir((m_home + "/Library/Preferences").c_str(), 0700);
    mkdir(m_dest.c_str(), 0755);
    mkdir((m_dir / "tmp").c_str(), 01777);
    // The lock folder the packages make (/run/lock/kelmar): the global lock.
    std::filesystem::create_directories(platform::resolveIn(root(), "/run/lock/kelmar"));
    mkdir((m_dir / "usertmp").c_str(), 0700);
    m_bus = std::make_unique<platform::usb::testing::SimBus>(
        std::vector<std::string>{Env("KELMAR_SOURCE_DIR") + "/tools/sim/scanner.py"}, busUser);
    if (busUser) {
        // The other user reaches the root; the global lock is made as the
        // packages make it: root's file, locked by every user.
        chmod(m_dir.path().c_str(), 0755);
        const std::string global = platform::resolveIn(root(), "/tmp/kvt3190.locker");
        close(open(global.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        chmod(global.c_str(), 0666);
    }
}

SummoRun::~SummoRun() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool SummoRun::plug(const std::string &configJson) {
    m_device = m_bus->plug("a3scanner", "{\"config\": " + configJson + "}", 1, {1});
    return m_device != 0;
}

bool SummoRun::unplug() { return m_device != 0 && m_bus->unplug(m_device); }

void SummoRun::writePrefs(const Prefs &p) {
    if (!p.writeFile)
        return;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n<dict>\n";
    if (!p.destPath.empty())
        text += "  <key>DestPath</key>\n  <string>" + p.destPath + "</string>\n";
    text += std::string("  <key>OpenImageFolder</key>\n  <") + (p.openImageFolder ? "true" : "false") + "/>\n";
    text += "  <key>OpenImage</key>\n  <false/>\n</dict>\n</plist>\n";
    WriteFile(m_home + "/Library/Preferences/com.kelmar.Gleaner.kvt3190.plist", text);
}

bool SummoRun::start(std::vector<std::string> args) {
    m_pid = spawn(std::move(args), m_logPath, m_home);
    return m_pid > 0;
}

pid_t SummoRun::startAs(uid_t uid, const std::string &home, const std::string &logPath) {
    for (const std::string &d : {home, home + "/run"}) {
        mkdir(d.c_str(), 0700);
        if (chown(d.c_str(), uid, uid) != 0)
            return -1;
    }
    return spawn({}, logPath, home, uid);
}

int SummoRun::runSecond(std::string &log, int seconds) {
    const std::string path = m_dir / "second.log";
    pid_t pid = spawn({}, path, m_home);
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        status = -1;
    }
    log = ReadFile(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t SummoRun::spawn(std::vector<std::string> args, const std::string &logPath, const std::string &home,
                      std::optional<uid_t> uid) {
    std::string program = Env("KELMAR_BUILD_DIR") + "/bin/summo", libraryPath;
    if (uid) {
        // Another user may not reach the build tree (a checkout in a 0700 home).
        const auto copy = kelmar::testenv::runnableCopy(program, m_dir / "as-user");
        program = copy.program;
        libraryPath = copy.libraryPath;
    }
    if (args.empty())
        args = {"3190", "34fa", locationHex()};
    args.insert(args.begin(), program);
    if (uid)
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
                                   "--regid=" + std::to_string(*uid), "--clear-groups", "--"});
    const std::string userTmp = uid ? home + "/run" : m_dir / "usertmp";
    std::vector<std::string> env = {"HOME=" + home,
                                    "KELMAR_ROOT=" + root(),
                                    "KELMAR_USB_SIM=" + m_bus->socketPath(),
                                    "KELMAR_SETTINGS=" + (m_dir / "settings.json"),
                                    "TMPDIR=" + userTmp,
                                    "QT_QPA_PLATFORM=offscreen",
                                    "XDG_RUNTIME_DIR=" + userTmp,
                                    "LANG=C.UTF-8",
                                    "PATH=" + Env("PATH")};
    if (!libraryPath.empty())
        env.push_back("LD_LIBRARY_PATH=" + libraryPath);
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = std::getenv(keep))
            env.push_back(std::string(keep) + "=" + v);
    // Nothing is opened on the test machine.
    WriteFile(m_dir / "settings.json", "{\"summo.openCommand\": \"/bin/true\"}");

    kelmar::testenv::PeerOptions options;
    options.environment = env;
    options.logFile = logPath;
    return kelmar::testenv::startPeer(args, options);
}

bool SummoRun::waitForLog(const std::string &text, int count, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const std::string l = log();
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
            ++n;
        if (n >= count)
            return true;
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        if (m_pid <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int SummoRun::waitForExit(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (m_pid > 0)
        return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

std::string SummoRun::log() const { return ReadFile(m_logPath); }

bool SummoRun::signal(int sig) { return m_pid > 0 && ::kill(m_pid, sig) == 0; }

} // namespace summo::test
