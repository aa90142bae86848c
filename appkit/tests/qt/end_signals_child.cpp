// A program that ends its event loop on SIGTERM or SIGINT and then hangs on
// its way out, as a program whose peer never answers: it writes "ready" once
// the signals are caught and "ending" once its event loop has returned.
#include <QCoreApplication>
#include <QTimer>
#include <unistd.h>

#include "appkit/qt/QMEndSignals.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!qm::quitOnEndSignals())
        return 2;
    QTimer::singleShot(0, [] { [[maybe_unused]] auto n = ::write(1, "ready\n", 6); });
    app.exec();
    [[maybe_unused]] auto n = ::write(1, "ending\n", 7);
    for (;;)
        pause();
}
