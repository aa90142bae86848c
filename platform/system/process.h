// Runs programs with an argument vector (never through a shell) and collects
// what they write.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

// Ends a run from another thread: a window closed while its program still
// waits (for a password, say). Shared by the run and whoever may end it.
class RunStop
{
public:
    RunStop();
    ~RunStop();
    RunStop(const RunStop &) = delete;
    RunStop &operator=(const RunStop &) = delete;

    // Asks the running program and what it started (its process group) to
    // terminate, at once from the calling thread; the run kills them after a
    // short grace and returns. A program the caller may not signal (one that
    // became another user's, as pkexec's program becomes root's) runs on to
    // its end. A run started later under this stop ends as soon as it has
    // started. Safe from any thread; only the first call counts.
    void request();
    bool requested() const;

    // For runProgram: the program it started (its group's leader); a
    // non-blocking waitpid of it under the stop's lock, so that request()
    // never signals an id already reaped (and free for reuse), true when it
    // reaped it; and a descriptor that becomes readable on request().
    void attach(int pid);
    bool reapNow(int pid, int &waitStatus);
    void detach();
    int descriptor() const { return eventFd_; }

private:
    mutable std::mutex mutex_;
    int pid_ = -1;
    bool requested_ = false;
    int eventFd_ = -1;
};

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
    // Ends the run when requested (see RunStop).
    std::shared_ptr<RunStop> stop = nullptr;
};

struct RunResult
{
    bool started = false; // the program could be started
    int status = -1; // exit status; -1 when it ended by a signal or did not start
    int signal = 0; // the signal that ended it, else 0
    bool timedOut = false; // ended because the limit was up
    bool stopped = false; // the stop was requested while it ran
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

// "exit status N", "killed by signal N", "timed out", "stopped" or "could not start": for log lines.
std::string describe(const RunResult &result);

} // namespace platform::system
