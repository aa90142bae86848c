// Wicket: starts the push-scan application for every supported scanner on
// the USB bus. Runs until SIGTERM or SIGINT.
#include <signal.h>
#include <sys/signalfd.h>
#include <poll.h>
#include <unistd.h>

#include "SummoInstances.h"
#include "UsbAttachAgent.h"
#include "scannermanager/ScanLog.h"

int main() {
    // Instances are not waited for: the kernel reaps them.
    signal(SIGCHLD, SIG_IGN);
    // SIGTERM and SIGINT arrive on a descriptor, in every thread blocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int sfd = signalfd(-1, &stop, SFD_CLOEXEC);

    wicket::UsbAttachAgent agent(wicket::summoPath());
    if (!agent.startListeningUSBDevices()) {
        scannermanager::smLog("USB devices cannot be watched");
        return 1;
    }
    for (;;) {
        agent.runOnce(100);
        pollfd p{sfd, POLLIN, 0};
        if (sfd >= 0 && ::poll(&p, 1, 0) == 1)
            break;
    }
    agent.stopListeningUSBDevices();
    return 0;
}
