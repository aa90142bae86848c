// The processes below a process (its children, theirs ...), as /proc shows
// them now, and whether one of them still runs.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kelmar::testenv::test {

struct ProcessId
{
    pid_t pid = 0;
    std::string startTime; // with the pid, unique while the machine runs
    std::string command;
};

// Fields of /proc/<pid>/stat after the command: state, parent, ..., start
// time (22nd field); empty when the process is gone.
inline std::vector<std::string> statFields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields {"", ""}; // pid and command, not kept
    for (std::string f; rest >> f;)
        fields.push_back(f);
    return fields;
}

inline std::vector<ProcessId> descendantsOf(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parentOf; // (pid, parent)
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const auto fields = statFields(std::stoi(name));
        if (fields.size() > 21)
            parentOf.emplace_back(std::stoi(name), std::stoi(fields[3]));
    }
    std::vector<ProcessId> found;
    std::vector<pid_t> parents {root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto &[pid, ppid] : parentOf) {
            if (ppid != parent)
                continue;
            const auto fields = statFields(pid);
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (fields.size() > 21)
                found.push_back({pid, fields[21], command});
            parents.push_back(pid);
        }
    }
    return found;
}

// Not ended: the same process (same start time), and not a zombie.
inline bool stillRunning(const ProcessId &p)
{
    const auto fields = statFields(p.pid);
    return fields.size() > 21 && fields[21] == p.startTime && fields[2] != "Z" && fields[2] != "X";
}

} // namespace kelmar::testenv::test
