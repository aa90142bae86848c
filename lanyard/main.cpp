// The Wi-Fi tool Lanyard: logging, the manager with the framework's log
// path, the language, then the window with its start page.
#include <QApplication>
#include <filesystem>

#include "appkit/Bundle.h"
#include "appkit/QMLogSetup.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMPages.h"
#include "platform/log/log.h"

int main(int argc, char **argv)
{
    using namespace lanyard;
    std::shared_ptr<platform::log::RollingFileSink> file;
    try {
        qm::QMLogOptions options;
        options.appName = "Lanyard";
        file = qm::startAppLogging(options);
    } catch (const std::exception &e) {
        fprintf(stderr, "lanyard: no log file: %s\n", e.what());
    }
    qmLog().info("╔═══════════════════════════════════════════════╗");
    qmLog().info("║  K   K EEEEE L     M   M  AAA  RRRR            ║");
    qmLog().info("║  K  K  E     L     MM MM A   A R   R           ║");
    qmLog().info("║  KKK   EEEE  L     M M M AAAAA RRRR            ║");
    qmLog().info("║  K  K  E     L     M   M A   A R  R            ║");
    qmLog().info("║  K   K EEEEE LLLLL M   M A   A R   R  Lanyard  ║");
    qmLog().info("║                                               ║");
    qmLog().info("╚═══════════════════════════════════════════════╝");
    QMApp::shared().qm_systemLog();
    // The framework writes beside the tool's own log.
    if (file)
        QMManager::shared().setLogPath(
            (std::filesystem::path(file->currentFile()).parent_path() / "QMCore-Lanyard.log").string());
    qm::Bundle::main().showLanguage("zh-Hans");

    QApplication app(argc, argv);
    qm::setKitFlavour(qm::KitFlavour::WifiTool);
    qm::installQtMainQueue();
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
    }
    qm::removeQtMainQueue();
    platform::log::facility()->flush();
    return status;
}
