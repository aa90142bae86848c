#include "SimScanner.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testenv/peer_process.h"

namespace swlld::test {

TempDir::TempDir() {
    char tmpl[] = "/tmp/swlld-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        m_path = tmpl;
}

TempDir::~TempDir() {
    if (!m_path.empty())
        Run({"/bin/rm", "-rf", m_path});
}

std::string SimPath(const char *file) {
    const char *src = std::getenv("KELMAR_SOURCE_DIR");
    std::string root = src ? src : KELMAR_TEST_SOURCE_DIR;
    return root + "/tools/sim/" + file;
}

pid_t Spawn(const std::vector<std::string> &argv) { return kelmar::testenv::startPeer(argv); }

int Run(const std::vector<std::string> &argv) {
    pid_t pid = Spawn(argv);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid) { kelmar::testenv::stopPeer(pid, std::chrono::seconds(1)); }

SimScanner::SimScanner(const std::string &mode, const nlohmann::json &config, const std::string &dir) {
    m_transcript = dir + "/transcript.jsonl";
    std::string ready = dir + "/ready";
    std::vector<std::string> argv = {"/usr/bin/python3", SimPath("scanner.py"), mode, "--config", config.dump(),
                                     "--transcript", m_transcript};
    if (mode == "tcp") {
        argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--port-file", ready});
    } else {
        m_socket = dir + "/bus.sock";
        argv.insert(argv.end(), {"--socket", m_socket, "--ready-file", ready});
    }
    m_pid = Spawn(argv);
    for (int i = 0; i < 250 && !m_ready; ++i) {
        std::ifstream f(ready);
        std::string text;
        if (f && std::getline(f, text) && !text.empty()) {
            m_ready = true;
            if (mode == "tcp")
                m_port = std::atoi(text.c_str());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

SimScanner::~SimScanner() { Stop(m_pid); }

std::vector<nlohmann::json> SimScanner::records() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(m_transcript);
    std::string line;
    while (std::getline(f, line))
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<nlohmann::json> SimScanner::messages() const {
    std::vector<nlohmann::json> out;
    for (auto &r : records())
        if (r.contains("message"))
            out.push_back(r);
    return out;
}

std::vector<int> SimScanner::messageCodes() const {
    std::vector<int> out;
    for (auto &m : messages())
        out.push_back(m["message"].get<int>());
    return out;
}

std::vector<uint8_t> Hex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t *data, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[data[i] >> 4]);
        s.push_back(d[data[i] & 15]);
    }
    return s;
}

} // namespace swlld::test
