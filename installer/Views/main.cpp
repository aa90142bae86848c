// The installer: logging and the start banner, the framework's log path and
// the interface language, then the window application.
#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMKitFlavour.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Views/AppDelegate.h"

namespace {

// "QM Installer" in large letters, framed by the shell.
const std::vector<std::string> kBannerArt = {
    R"(  ___  __  __     ___           _        _ _)",
    R"( / _ \|  \/  |   |_ _|_ __  ___| |_ __ _| | | ___ _ __)",
    R"(| | | | |\/| |    | || '_ \/ __| __/ _` | | |/ _ \ '__|)",
    R"(| |_| | |  | |    | || | | \__ \ || (_| | | |  __/ |)",
    R"( \__\_\_|  |_|   |___|_| |_|___/\__\__,_|_|_|\___|_|)",
    "",
};

} // namespace

int main(int argc, char **argv)
{
    using installer::QMApp;
    auto file = qm::QMAppShell::startLogging({"Installer", "", true, kBannerArt, 70});
    QMApp::qm_systemLog();
    const std::string series = QMApp::shared().seriesName().value_or("");
    installer::QMPrinterManager::sharedManager().setPath_log(
        qm::QMAppShell::frameworkLogPath(file.get(), "QMCore-Installer-" + series + ".log"));
    QMApp::shared().appLanguage();

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    qm::setKitFlavour(qm::KitFlavour::Installer);
    qm::QMAppShell::installOnApplication();
    QMApp::shared().setTerminator([] { QCoreApplication::quit(); });

    int rc = 0;
    {
        installer::views::AppDelegate delegate;
        QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });
        rc = app.exec();
    }
    qm::QMAppShell::removeFromApplication();
    return rc;
}
