// Processes of the suite to end before the queues go: found by the path of
// their executable (/proc/<pid>/exe), never by a name pattern, and ended by
// pid through a pidfd after checking the executable and the user again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace uninstaller {

struct QMProcess
{
    pid_t pid = 0;
    uid_t uid = 0;
    std::string exePath; // where /proc/<pid>/exe points
    std::string ProcessName; // its file name
    std::string ProcessID; // pid as decimal text
};

// Every process of this user (other than this one) whose executable is one of
// `programs` (absolute paths). nullopt when /proc cannot be read.
std::optional<std::vector<QMProcess>> relatedProcesses(const std::vector<std::string> &programs);

// Ends the process: opens a pidfd, checks that the pid still runs the same
// executable as the same user, sends SIGTERM, waits up to two seconds and
// then sends SIGKILL. Blocks; call off the UI thread. True when it has ended.
bool endProcess(const QMProcess &process);

} // namespace uninstaller
