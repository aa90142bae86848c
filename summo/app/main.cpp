// Summo: the push-scan application for one USB scanner, started with the
// device's product id, vendor id and location id in hexadecimal.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/qt/qt_main_queue.h"
#include "summo/app/QtSummoUi.h"
#include "summo/core/DesktopFolder.h"
#include "summo/core/SummoLog.h"
#include "summo/core/Summoner.h"

namespace {

std::string HomeFolder() {
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/";
}

// SIGTERM (which Wicket sends) and SIGINT reach the main loop through a
// pipe: the handler only writes a byte.
int g_signalPipe[2] = {-1, -1};

void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool CatchEndSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv) {
    // The arguments as the process got them, before Qt takes its own.
    const std::vector<std::string> args(argv, argv + argc);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    platform::dispatch::installQtMainPoster();
    summo::installSummoLog();

    summo::QtSummoUi ui;
    int exitCode = 0;
    {
        summo::Summoner summoner(ui, args, HomeFolder(), summo::configHomeFromEnvironment());
        ui.setOwner(&summoner);
        std::unique_ptr<QSocketNotifier> endSignals;
        if (CatchEndSignals()) {
            endSignals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(endSignals.get(), &QSocketNotifier::activated, [&summoner, &endSignals] {
                char bytes[16];
                while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                }
                endSignals->setEnabled(false); // once is enough
                summoner.stopRequested();
            });
        } else {
            summo::summoLog("SIGTERM cannot be caught: ending by it leaves the scan unfinished");
        }
        QTimer::singleShot(0, [&] {
            if (summoner.initialize() != 0)
                exitCode = 1;
        });
        const int rc = app.exec();
        if (exitCode == 0)
            exitCode = rc;
        summoner.beginShutdown();
    }
    platform::dispatch::removeQtMainPoster();
    return exitCode;
}
