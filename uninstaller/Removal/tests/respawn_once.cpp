// respawn_once FILE: stands in for an agent that its service manager starts
// again once it has ended. It creates FILE when it is ready; on the first
// SIGTERM it forks a copy of itself (the same executable, still running
// after the file is gone), writes the copy's pid into FILE and ends with
// status 0. The copy ends on the next SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 64;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    std::ofstream(argv[1]).flush();
    int signal = 0;
    sigwait(&term, &signal);
    const pid_t copy = fork();
    if (copy == 0) {
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        for (;;)
            pause();
    }
    std::ofstream(argv[1]) << copy << "\n";
    // At once, as an agent ends on SIGTERM (no exit handlers to wait for).
    _exit(copy > 0 ? 0 : 1);
}
