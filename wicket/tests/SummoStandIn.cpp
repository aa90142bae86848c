// Stands in for the push-scan application in the agent's tests: writes
// "start <pid> <args...>" to the file named by $WICKET_STANDIN_LOG, then
// waits; on SIGTERM it writes "end <pid>" and exits. With
// $WICKET_STANDIN_STUBBORN set it writes "ignored <pid>" instead and stays.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int g_log = -1;

void Write(const std::string &line) {
    if (g_log >= 0)
        (void)!::write(g_log, line.data(), line.size());
}

void OnTermIgnored(int) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "ignored %d\n", int(::getpid()));
    if (g_log >= 0 && n > 0)
        (void)!::write(g_log, line, size_t(n));
}

void OnTerm(int) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "end %d\n", int(::getpid()));
    if (g_log >= 0 && n > 0)
        (void)!::write(g_log, line, size_t(n));
    _exit(0);
}
} // namespace

int main(int argc, char **argv) {
    const char *path = std::getenv("WICKET_STANDIN_LOG");
    if (path)
        g_log = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct sigaction sa {};
    sa.sa_handler = std::getenv("WICKET_STANDIN_STUBBORN") ? OnTermIgnored : OnTerm;
    sigaction(SIGTERM, &sa, nullptr);
    std::string line = "start " + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    Write(line + "\n");
    for (;;)
        ::pause();
}
