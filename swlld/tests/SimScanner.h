// Test helpers: a private temporary folder, and tools/sim/scanner.py run as
// a child process (TCP, SLP or on its own simulated USB bus) with its
// transcript read back.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace swlld::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

class SimScanner {
public:
    // mode "tcp" (listens on 127.0.0.1, port from the OS), or "usb" (its
    // own bus socket in dir). config is the simulator's JSON configuration.
    SimScanner(const std::string &mode, const nlohmann::json &config, const std::string &dir);
    ~SimScanner();

    bool ready() const { return m_ready; }
    int port() const { return m_port; }
    const std::string &busSocket() const { return m_socket; }

    // Messages the device received, in order (events left out).
    std::vector<nlohmann::json> messages() const;
    std::vector<int> messageCodes() const;
    std::vector<nlohmann::json> records() const;

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    int m_port = 0;
    std::string m_transcript, m_socket;
};

// Runs argv and waits for it; its exit status.
int Run(const std::vector<std::string> &argv);
// Starts argv in the background as a peer of the test (it ends with the
// test process: testenv/peer_process.h); its pid.
pid_t Spawn(const std::vector<std::string> &argv);
void Stop(pid_t pid);

std::string SimPath(const char *file);
std::vector<uint8_t> Hex(const std::string &hex);
std::string ToHex(const uint8_t *data, size_t n);

} // namespace swlld::test
