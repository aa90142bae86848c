// The installer: logging and the start banner, the framework's log path and
// the interface language, then the window application.
#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <string>

#include "appkit/QMLogSetup.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Views/AppDelegate.h"

namespace {

void logBanner()
{
    static const char *const kBanner[] = {
        "╔════════════════════════════════════════════════════════════════════╗",
        "║   ___  __  __     ___           _        _ _                       ║",
        "║  / _ \\|  \\/  |   |_ _|_ __  ___| |_ __ _| | | ___ _ __             ║",
        "║ | | | | |\\/| |    | || '_ \\/ __| __/ _` | | |/ _ \\ '__|            ║",
        "║ | |_| | |  | |    | || | | \\__ \\ || (_| | | |  __/ |               ║",
        "║  \\__\\_\\_|  |_|   |___|_| |_|___/\\__\\__,_|_|_|\\___|_|               ║",
        "║                                                                    ║",
        "║                                                                    ║",
        "╚════════════════════════════════════════════════════════════════════╝",
    };
    for (const char *line : kBanner)
        installer::qmLog().info("{}", line);
}

} // namespace

int main(int argc, char **argv)
{
    using installer::QMApp;
    std::shared_ptr<platform::log::RollingFileSink> file;
    try {
        file = qm::startAppLogging({"installer", "", "", true});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "installer: no log file: %s\n", e.what());
    }
    logBanner();
    QMApp::qm_systemLog();
    if (file) {
        const auto folder = std::filesystem::path(file->currentFile()).parent_path();
        const std::string series = QMApp::shared().seriesName().value_or("");
        installer::QMPrinterManager::sharedManager().setPath_log(
            (folder / ("QMCore-Installer-" + series + ".log")).string());
    }
    QMApp::shared().appLanguage();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    qm::setKitFlavour(qm::KitFlavour::Installer);
    qm::installQtMainQueue();
    QMApp::shared().setTerminator([] { QCoreApplication::quit(); });

    int rc = 0;
    {
        installer::views::AppDelegate delegate;
        QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });
        rc = app.exec();
    }
    qm::removeQtMainQueue();
    return rc;
}
