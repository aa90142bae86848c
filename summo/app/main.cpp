// Summo: the push-scan application for one USB scanner, started with the
// device's product id, vendor id and location id in hexadecimal.
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dispatch/qt/qt_main_queue.h"
#include "summo/app/QtSummoUi.h"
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
        summo::Summoner summoner(ui, args, HomeFolder());
        ui.setOwner(&summoner);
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
