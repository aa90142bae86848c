#include "platform/paths/paths.h"
#include "TestSupport.h"

#include "scannermanager/ImageFileHelpers.h"
#include "scannermanager/ScanLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

std::string JpegPage(const std::string &dir, int index, int w, int h, int bits) {
    const int bpp = bits / 8;
    std::vector<uint8_t> px(size_t(w * h * bpp));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * bpp; ++x)
            px[size_t(y * w * bpp + x)] = uint8_t(((x / 8 + y / 8) % 2 ? 40 : 200) + index * 7);
    ImageBuffer im{px.data(), w, h, w * bpp, int64_t(px.size()), 100, bits};
    const std::string path = dir + "/page" + std::to_string(index) + ".jpg";
    EXPECT_EQ(imageFormat_jpeg_encode_file(path.c_str(), &im, 90), 0);
    return path;
}

std::string Djpeg(const std::string &jpg) {
    const std::string pnm = RunCapture({"/usr/bin/djpeg", "-pnm", jpg});
    // "P5\n<w> <h>\n255\n" or "P6 ..." before the pixels.
    size_t pos = 0;
    for (int fields = 0; fields < 4 && pos < pnm.size(); ++fields) {
        while (pos < pnm.size() && std::isspace(static_cast<unsigned char>(pnm[pos])))
            ++pos;
        while (pos < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[pos])))
            ++pos;
    }
    return pnm.substr(pos + 1);
}

TestRoot::TestRoot() {
    mkdir(platform::resolveIn(m_dir.path(), "/tmp").c_str(), 01777);
    // The packages' lock folder, where the global scanner lock lives.
    std::filesystem::create_directories(m_dir.path() + "/run/lock/kelmar");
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
