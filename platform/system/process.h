// Runs programs with an argument vector (never through a shell) and collects
// what they write.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

struct RunOptions
{
    // Longest run; none waits for the program to end. When it is up, the
    // program and what it started are asked to terminate, then killed.
    std::optional<std::chrono::milliseconds> limit;
    // Variables set (or replaced) in the program's environment, which is
    // otherwise the caller's.
    std::map<std::string, std::string> setEnv;
    // Bytes of each output kept; more is read and dropped.
    std::size_t maxOutput = 1u << 20;
    // A session of its own (no controlling terminal): a program that would
    // ask for a password on the terminal fails at once instead of waiting.
    bool newSession = false;
};

struct RunResult
{
    bool started = false; // the program could be started
    int status = -1; // exit status; -1 when it ended by a signal or did not start
    int signal = 0; // the signal that ended it, else 0
    bool timedOut = false; // ended because the limit was up
    std::string out; // standard output
    std::string err; // standard error
    bool succeeded() const { return started && status == 0 && !timedOut; }
};

// Starts argv[0], which must be an absolute path (no search of PATH), with the
// other elements as its arguments, standard input from /dev/null, in a process
// group of its own; reads both outputs while it runs and waits for its end.
RunResult runProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

// Starts argv[0] (an absolute path) for the user and lets it go: a session
// of its own, standard input and outputs on /dev/null, no other descriptor
// inherited, not our child (so never waited for nor ended by us). For
// programs that open windows and may stay open. True when it was started;
// else `error` (when given) says why.
bool startDetached(const std::vector<std::string> &argv, std::string *error = nullptr);

// The command that starts `argv` in a transient scope of the user's service
// manager (systemd-run --user --scope), so that it is no part of the
// caller's unit: stopping or restarting a unit ends every process in it.
// `argv` itself when no user manager runs ($XDG_RUNTIME_DIR/systemd/private
// is not a socket) or systemd-run is not installed. The second form names
// the runtime folder and systemd-run's path ("" for none), for tests.
std::vector<std::string> inOwnUserScope(const std::vector<std::string> &argv);
std::vector<std::string> inOwnUserScope(
    const std::vector<std::string> &argv, const std::string &runtimeDir, const std::string &systemdRun);

// The absolute path of an executable program found in $PATH (or in
// /usr/sbin:/usr/bin:/sbin:/bin when PATH is unset), or nullopt.
std::optional<std::string> findProgram(std::string_view name);

// "exit status N", "killed by signal N", "timed out" or "could not start": for log lines.
std::string describe(const RunResult &result);

} // namespace platform::system
