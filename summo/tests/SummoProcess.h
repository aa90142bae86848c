// Summo as a user runs it, for tests: the real program on the simulated USB
// bus, with its own home folder (preferences), root and temporary folder,
// its log read from standard error.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/usb/testing/sim_bus.h"

namespace summo::test {

// The button packet of the device: 'V' and six codes, in hex.
std::string ButtonPacket(int resolution, int colour, int paper, int fileType, int source, int merge);

struct Prefs {
    std::string destPath; // empty: no DestPath key
    bool openImageFolder = false;
    bool writeFile = true;
};

class SummoRun {
public:
    // `busUser`: another user who may use the simulated bus (and run a
    // summo of their own with startAs).
    explicit SummoRun(std::optional<uid_t> busUser = std::nullopt);
    ~SummoRun();
    bool busRunning() const { return m_bus && m_bus->running(); }
    // Plugs the scanner at bus 1 port 1 with a simulator configuration (JSON).
    bool plug(const std::string &configJson);
    bool unplug();
    void writePrefs(const Prefs &prefs);
    // Starts build/bin/summo with the device's ids (or the given arguments).
    bool start(std::vector<std::string> args = {});
    // Starts another summo for the same device in the same root, as `uid`
    // (setpriv) with its own home folder (made, the user's), its log in
    // `logPath`. Its pid; the caller ends it (kelmar::testenv::stopPeer).
    pid_t startAs(uid_t uid, const std::string &home, const std::string &logPath);
    // Runs a second program for the same device in the same root and waits
    // (bounded) for its end: its exit status, its log in `log`.
    int runSecond(std::string &log, int seconds = 30);
    // Waits (bounded) until the log holds `count` lines containing `text`.
    bool waitForLog(const std::string &text, int count = 1, int seconds = 60);
    // Waits (bounded) for the program to end; its exit status or -1.
    int waitForExit(int seconds = 20);
    std::string log() const;
    // Sends a signal to the running program.
    bool signal(int sig);

    const std::string &home() const { return m_home; }
    const std::string &dest() const { return m_dest; }
    const std::string &root() const { return m_dir.path(); }
    static std::string locationHex();

private:
    pid_t spawn(std::vector<std::string> args, const std::string &logPath, const std::string &home,
                std::optional<uid_t> uid = std::nullopt);
    TempDir m_dir;
    std::string m_home, m_dest, m_logPath;
    std::unique_ptr<platform::usb::testing::SimBus> m_bus;
    uint64_t m_device = 0;
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace summo::test
