// Keeps the framework's log in one file of a fixed name: when the file
// reaches its size limit it starts over, so it never grows past the limit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

namespace qmc {

class QMCLogFileManager
{
public:
    static constexpr size_t kMaximumFileSize = 20971520; // 20 MiB

    QMCLogFileManager(std::string logsDirectory, std::string fileName);

    const std::string &logsDirectory() const { return logsDirectory_; }
    const std::string &fileName() const { return fileName_; }
    std::string newLogFileName() const { return fileName_; }
    bool isLogFile(std::string_view name) const { return name == fileName_; }
    std::string logFilePath() const;

    // A sink writing the file (its folder is created when missing). Throws
    // spdlog::spdlog_ex when the file cannot be opened.
    std::shared_ptr<spdlog::sinks::sink> makeSink(size_t maximumFileSize = kMaximumFileSize) const;

private:
    std::string logsDirectory_;
    std::string fileName_;
};

} // namespace qmc
