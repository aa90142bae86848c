// Wicket: starts the push-scan application for every supported scanner on
// the USB bus. Runs until SIGTERM or SIGINT.
#include <signal.h>

#include "StopSignals.h"
#include "SummoInstances.h"
#include "UsbAttachAgent.h"
#include "scannermanager/ScanLog.h"

int main() {
    // Instances are not waited for: the kernel reaps them.
    signal(SIGCHLD, SIG_IGN);
    if (!wicket::catchStopSignals())
        scannermanager::smLog("SIGTERM and SIGINT cannot be caught: they end the agent at once");

    wicket::UsbAttachAgent agent(wicket::summoPath());
    if (!agent.startListeningUSBDevices()) {
        scannermanager::smLog("USB devices cannot be watched");
        return 1;
    }
    while (!wicket::stopRequested())
        agent.runOnce(100);
    agent.stopListeningUSBDevices();
    return 0;
}
