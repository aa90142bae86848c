// Peers a test starts in the background (cupsd, snmpd, avahi-daemon,
// dbus-daemon, simulators, programs under test) end with the test process,
// however it ends: a crash, SIGKILL, an exit that skips their stop.
//
// The first peer a process starts also starts its peer watch
// (testenv/peer_process.py, in a session of its own). Every peer carries
// this process's mark in its environment (so does whatever it starts) and
// writes its standard output and error into the watch's relay, never into
// ours: when this process ends, the watch kills every marked process, copies
// what is left of their output and ends, so nothing holds the test runner's
// output pipe. Target kelmar_test_peers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::testenv {

struct PeerOptions
{
    // The peer's environment ("NAME=value"); none: this process's.
    std::optional<std::vector<std::string>> environment;
    // Variables set or replaced on top of it.
    std::map<std::string, std::string> setEnv;
    // Standard input: a descriptor of ours (dup'ed), else /dev/null.
    int in = -1;
    // Standard output and error: descriptors of ours, else the log file when
    // one is named (appended to, made 0600), else our standard error by way of
    // the watch's relay.
    int out = -1, err = -1;
    std::string logFile;
};

// Starts argv[0] (an absolute path, or a name looked up in our PATH) as a
// peer: our child, with no descriptor of ours but its standard input, output
// and error (signal dispositions and mask inherited, as through fork and
// exec: a signal the caller ignores stays ignored). Its pid, or -1 when it
// could not be started (`error`, when given, says why).
pid_t startPeer(const std::vector<std::string> &argv, const PeerOptions &options = {}, std::string *error = nullptr);

// Ends a peer of ours: SIGTERM, then SIGKILL when it has not ended within
// `grace` (its end is waited for as an event); reaps it. Signals go through the
// pidfd taken when the peer started, never through the pid. Its wait status,
// or -1 when `pid` names no peer of ours still to be reaped (stopped already,
// reaped by its owner): nothing is signalled then, whatever has the pid now.
int stopPeer(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

} // namespace kelmar::testenv
