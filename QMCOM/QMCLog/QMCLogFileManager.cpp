#include "QMCOM/QMCLog/QMCLogFileManager.h"

#include <spdlog/sinks/rotating_file_sink.h>

namespace qmc {

QMCLogFileManager::QMCLogFileManager(std::string logsDirectory, std::string fileName)
    : logsDirectory_(std::move(logsDirectory))
    , fileName_(std::move(fileName))
{
}

std::string QMCLogFileManager::logFilePath() const
{
    if (logsDirectory_.empty())
        return fileName_;
    if (logsDirectory_.back() == '/')
        return logsDirectory_ + fileName_;
    return logsDirectory_ + "/" + fileName_;
}

std::shared_ptr<spdlog::sinks::sink> QMCLogFileManager::makeSink(size_t maximumFileSize) const
{
    // No kept files: rolling over truncates the one file and starts again.
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFilePath(), maximumFileSize, 0);
}

} // namespace qmc
