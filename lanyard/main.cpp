// The Wi-Fi tool Lanyard: the application shell (logging and banner, the
// framework's log path, the language, the main queue), then the window with
// its start page.
#include <QApplication>

#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/QMKitFlavour.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMPages.h"
#include "platform/log/log.h"

int main(int argc, char **argv)
{
    using namespace lanyard;
    qm::QMAppShellOptions options;
    options.appName = "Lanyard";
    options.bannerWidth = 49;
    options.bannerArt = {
        "  K   K EEEEE L     M   M  AAA  RRRR",
        "  K  K  E     L     MM MM A   A R   R",
        "  KKK   EEEE  L     M M M AAAAA RRRR",
        "  K  K  E     L     M   M A   A R  R",
        "  K   K EEEEE LLLLL M   M A   A R   R  Lanyard",
    };
    auto file = qm::QMAppShell::startLogging(options);
    QMApp::shared().qm_systemLog();
    // The framework writes beside the tool's own log.
    if (const std::string path = qm::QMAppShell::frameworkLogPath(file.get(), "QMCore-Lanyard.log"); !path.empty())
        QMManager::shared().setLogPath(path);
    QMApp::shared().appLanguage();

    QApplication app(argc, argv);
    app.setApplicationName("lanyard");
    qm::setKitFlavour(qm::KitFlavour::WifiTool);
    qm::QMAppShell::installOnApplication();
    QMApp::shared().setTerminate([] { QCoreApplication::quit(); });
    int status = 0;
    {
        QMPages pages;
        pages.window->show();
        pages.window->raise();
        pages.window->activateWindow();
        QMManager::shared().setCloseEnable(kCloseAsk);
        status = app.exec();
        QMManager::shared().qm_stopDiscoverPrinter();
        QMManager::shared().waitForDiscoveryCalls();
    }
    qm::QMAppShell::removeFromApplication();
    platform::log::facility()->flush();
    return status;
}
