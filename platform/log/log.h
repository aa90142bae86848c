// The logging facility of the applications and the framework, on spdlog:
// an OS logger (syslog), a rolling file logger, a formatter hook for each
// program's own line format, and levels.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace platform::log {

using Level = spdlog::level::level_enum; // trace, debug, info, warn, err, critical, off

// What a formatter hook sees of one message.
struct Record
{
    Level level;
    std::chrono::system_clock::time_point time;
    std::uint64_t threadId; // kernel thread id (gettid)
    std::string_view loggerName;
    std::string_view message;
    std::string_view file; // source file name; empty when not given
    std::string_view function; // empty when not given
    int line; // 0 when not given
};

// Turns a record into one line of text, without the end of line (file sinks
// add "\n"; syslog ends entries itself).
using Formatter = std::function<std::string(const Record &)>;

// Default line form: "yyyy-MM-dd HH:mm:ss.SSS [level] message".
std::string defaultFormat(const Record &);

// Makes every later line of the sink go through the hook.
void setFormatter(spdlog::sinks::sink &sink, Formatter formatter);

// The OS logger: a syslog sink under the given identity (LOG_USER facility;
// levels map to syslog priorities).
std::shared_ptr<spdlog::sinks::sink> makeOsSink(std::string ident);

// Writes one line to the system log at notice priority, as data (a "%" in the
// text stays as it is). For the engine's trace when it has no log file.
void systemLogNotice(std::string_view text);

// Rolling file logger settings. Files are named "<baseName> <yyyy-MM-dd--HH-mm-ss-SSS>.log"
// in `folder`; a new file starts when the current one is `period` old or would
// grow past `maxFileSize`; only the newest `maxFiles` are kept.
struct RollingOptions
{
    std::string folder;
    std::string baseName;
    std::chrono::seconds period {86400};
    std::size_t maxFileSize = 100u * 1024 * 1024;
    std::size_t maxFiles = 7;
    // Wall clock for file names and the period; empty means the system clock
    // (tests put in their own).
    std::function<std::chrono::system_clock::time_point()> clock = nullptr;
};

// A sink writing rolling files (thread-safe). Throws spdlog::spdlog_ex when the
// folder cannot be created or the file cannot be opened.
class RollingFileSink : public spdlog::sinks::sink
{
public:
    explicit RollingFileSink(RollingOptions options);
    ~RollingFileSink() override;

    void log(const spdlog::details::log_msg &msg) override;
    void flush() override;
    void set_pattern(const std::string &pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    // The path of the file being written now.
    std::string currentFile() const;
    // Every kept log file, oldest first.
    std::vector<std::string> files() const;
    // Starts a new file now.
    void rollNow();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

std::shared_ptr<RollingFileSink> makeRollingFileSink(RollingOptions options);

// The folder where an application keeps its logs by default:
// "$XDG_STATE_HOME/kelmar/<app>/logs" (or "~/.local/state/kelmar/<app>/logs").
std::string defaultLogFolder(std::string_view appName);

// The process's logging facility (also spdlog's default logger). It starts
// with no sinks; messages go to every sink added.
std::shared_ptr<spdlog::logger> facility();
void addSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink> &sink);
void removeAllSinks();
void setLevel(Level level);

} // namespace platform::log
