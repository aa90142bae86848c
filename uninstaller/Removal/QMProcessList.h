// Processes of the suite to end before their programs go: found by the file
// their executable is (/proc/<pid>/exe, the same device and inode as one of
// the programs), never by a name pattern, and ended by pid through a pidfd
// after the executable and the user are checked again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace uninstaller {

// A file by its device and inode.
using FileId = std::pair<dev_t, ino_t>;

struct QMProcess
{
    pid_t pid = 0;
    uid_t uid = 0;
    dev_t dev = 0; // the executable file
    ino_t ino = 0;
    std::string exePath; // where /proc/<pid>/exe points
    std::string ProcessName; // its file name
    std::string ProcessID; // pid as decimal text
};

struct ProcessQuery
{
    // The programs' files; a process runs one of them when its executable
    // (/proc/<pid>/exe) is that very file. The caller names the files
    // themselves: a symbolic link among the programs would make whatever
    // it points to one of them.
    std::set<FileId> programs;
    // Every user's processes (the privileged removal), else only this user's.
    bool anyUser = false;
    // Never listed (this process is never listed either).
    std::vector<pid_t> spared;
};

// The processes running one of the programs, by pid. nullopt when /proc
// cannot be read.
std::optional<std::vector<QMProcess>> relatedProcesses(const ProcessQuery &query);

// This process's ancestors up to the first process: a removal started from
// them (the uninstaller, pkexec, the script) never ends them.
std::vector<pid_t> ancestors();

struct EndResult
{
    std::vector<QMProcess> ended; // gone (also those that ended by themselves)
    std::vector<QMProcess> left; // still running after SIGKILL, or no longer the process listed
};

// Ends the processes: a pidfd pins each pid, its executable and user are
// checked again, all get SIGTERM, and those still running after `bound` get
// SIGKILL (then up to `bound` again for them to go). Blocks; call off the UI
// thread.
EndResult endProcesses(const std::vector<QMProcess> &processes, std::chrono::milliseconds bound);

} // namespace uninstaller
