// The push-scan instances the agent starts and ends. An instance serves the
// device named by its three arguments (product id, vendor id and location
// id in "%x"). Ending one checks, by pid, that the process runs the same
// program with exactly those arguments for the same user; nothing is ever
// matched by name or pattern, and no shell is involved.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace wicket {

// {"ab", "cd", "120"} for product id 0xab, vendor id 0xcd, location 0x120.
std::vector<std::string> launchArguments(uint16_t productId, uint16_t vendorId, uint32_t locationId);

// True when a /proc cmdline (arguments separated and ended by NUL bytes)
// holds a program name followed by exactly `args`.
bool commandLineMatches(const std::string &cmdline, const std::vector<std::string> &args);

// The program the agent starts: $KELMAR_SUMMO, else "summo" beside the
// agent's own executable.
std::string summoPath();

// Pids of the processes of this user that run `program` (compared by the
// resolved executable, also when an upgrade has replaced the file since the
// process started) with exactly `args`.
std::vector<pid_t> findInstances(const std::string &program, const std::vector<std::string> &args);

// Ends one such process: checks it again through a pid file descriptor (so
// a pid reused meanwhile is never signalled), sends SIGTERM, waits at most
// `graceMs` for it to go, then SIGKILL. True when it is gone. A `stop` that
// turns true ends the waiting (false is returned, nothing more is sent).
bool endInstance(pid_t pid, const std::string &program, const std::vector<std::string> &args, int graceMs = 5000,
                 const std::atomic<bool> *stop = nullptr);

// Starts `program` with `args` as a new process (argument vector, no
// shell). 0, or the errno of the failure.
int launch(const std::string &program, const std::vector<std::string> &args);

} // namespace wicket
