// Wicket: starts the push-scan application for every supported scanner on
// the USB bus. Runs until SIGTERM or SIGINT.
//   wicket            the agent (its systemd user unit runs it so)
//   wicket --session  the agent as a desktop session's autostart entry starts
//                     it: nothing for a system account, and it ends with the
//                     session
// Either way one agent runs per user: a second one waits for the first to end.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "SessionStart.h"
#include "StopSignals.h"
#include "SummoInstances.h"
#include "UsbAttachAgent.h"
#include "scannermanager/ScanLog.h"

namespace {

using scannermanager::smLog;

// Waits about `ms` in slices, unless a stop arrives; false on a stop.
bool Pause(int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (wicket::stopRequested())
            return false;
        usleep(100 * 1000);
    }
    return !wicket::stopRequested();
}

} // namespace

int main(int argc, char **argv) {
    const bool session = argc == 2 && std::strcmp(argv[1], "--session") == 0;
    if (argc > 1 && !session) {
        std::fprintf(stderr, "usage: %s [--session]\n", argv[0]);
        return 2;
    }
    // The log lines go to the system log; also to standard error (the
    // session's log) unless that is the journal already.
    if (std::getenv("JOURNAL_STREAM") == nullptr)
        scannermanager::setLogSink([](std::string_view line) {
            std::fprintf(stderr, "wicket: %.*s\n", int(line.size()), line.data());
            std::fflush(stderr);
        });
    // Instances are not waited for: the kernel reaps them.
    signal(SIGCHLD, SIG_IGN);
    if (!wicket::catchStopSignals())
        smLog("SIGTERM and SIGINT cannot be caught: they end the agent at once");

    std::optional<wicket::SessionWatch> watch;
    if (session) {
        if (const auto why = wicket::systemAccountReason(::getuid())) {
            smLog("the agent starts nothing: %s", why->c_str());
            return 0;
        }
        const char *id = std::getenv("XDG_SESSION_ID");
        watch.emplace(id != nullptr ? id : "");
        if (watch->watching())
            smLog("the agent ends with the session %s", id);
    }

    // One agent per user: another one (of another session of this user)
    // serves the scanners until it ends; then this one takes over.
    wicket::UserInstanceLock instance;
    bool told = false;
    for (;;) {
        const auto state = instance.tryTake();
        if (state == wicket::UserInstanceLock::State::Unavailable)
            smLog("one agent per user is not ensured: %s", instance.why().c_str());
        if (state != wicket::UserInstanceLock::State::Held)
            break;
        if (!told)
            smLog("another agent of this user serves the scanners: waiting until it ends");
        told = true;
        if (!Pause(1000) || (watch && watch->ended()))
            return 0;
    }

    wicket::UsbAttachAgent agent(wicket::summoPath());
    if (!agent.startListeningUSBDevices()) {
        smLog("USB devices cannot be watched");
        return 1;
    }
    for (int turn = 1; !wicket::stopRequested(); ++turn) {
        agent.runOnce(100);
        if (watch && turn % 20 == 0 && watch->ended()) {
            smLog("the session has ended: the agent ends");
            break;
        }
    }
    agent.stopListeningUSBDevices();
    return 0;
}
