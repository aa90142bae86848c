#include "TestSupport.h"

#include "scannermanager/ScanLog.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace scannermanager::test {

TempFolder::TempFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/scanmgr-test-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr)
        m_path = tmpl;
}

TempFolder::~TempFolder() {
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string RunCapture(const std::vector<std::string> &argv) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TestRoot::TestRoot() {
    mkdir((m_dir.path() + "/tmp").c_str(), 01777);
    setenv("KELMAR_ROOT", m_dir.path().c_str(), 1);
}

TestRoot::~TestRoot() { unsetenv("KELMAR_ROOT"); }

LogCapture::LogCapture() {
    setLogSink([this](std::string_view line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(line);
    });
}

LogCapture::~LogCapture() { setLogSink(nullptr); }

std::vector<std::string> LogCapture::all() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool LogCapture::has(const std::string &line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

} // namespace scannermanager::test
