// Small helpers of the scanner manager's tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/paths/paths.h"

namespace scannermanager::test {

// A private folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string &path);
// Runs argv (no shell) and returns its standard output.
std::string RunCapture(const std::vector<std::string> &argv);
// A JPEG page of a checker pattern (w x h pixels, 24 or 8 bits) written
// into dir for the simulator, and the pixels a real decoder (djpeg) makes
// of it: what the engine must hand on.
std::string JpegPage(const std::string &dir, int index, int w, int h, int bits);
std::string Djpeg(const std::string &jpg);

// A fresh KELMAR_ROOT with a /tmp and the packages' lock folder
// (/run/lock/kelmar) inside, set for this process; removed and unset with
// the object.
class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    const std::string &path() const { return m_dir.path(); }
    std::string file(const std::string &fixed) const { return platform::resolveIn(m_dir.path(), fixed); }

private:
    TempFolder m_dir;
};

// The scanner manager's log lines while the object lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> all();
    bool has(const std::string &line);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace scannermanager::test
