// The uninstaller: logging and banner, the Simplified Chinese texts, the
// window on the uninstall page.
#include <QApplication>
#include <sys/utsname.h>

#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMAppShell.h"
#include "uninstaller/Manager/QMUninstallManager.h"
#include "uninstaller/Views/AppDelegate.h"

int main(int argc, char **argv)
{
    qm::QMAppShellOptions options;
    options.appName = "Uninstaller";
    options.bannerArt = {
        "   _   _       _           _        _ _           ",
        "  | | | |_ __ (_)_ __  ___| |_ __ _| | | ___ _ __ ",
        "  | | | | '_ \\| | '_ \\/ __| __/ _` | | |/ _ \\ '__|",
        "  | |_| | | | | | | | \\__ \\ || (_| | | |  __/ |   ",
        "   \\___/|_| |_|_|_| |_|___/\\__\\__,_|_|_|\\___|_|   ",
        "                                     Kelmar        ",
    };
    qm::QMAppShell::startLogging(options);
    utsname u {};
    ::uname(&u);
    qm::appLog()->info("System Version: {} {}", u.sysname, u.release);
    qm::appLog()->info("App Version: {}", "1.0.0 (1)");
    qm::appLog()->info("Local Language: {}", qm::QMAppShell::activateLanguage().value_or("(null)"));

    QApplication app(argc, argv);
    app.setApplicationName("uninstaller");
    qm::QMAppShell::installOnApplication();
    uninstaller::QMUninstallManager::shared().setResourcePath(qm::Bundle::main().resourcePath());
    int status = 0;
    {
        uninstaller::AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        status = app.exec();
    }
    qm::QMAppShell::removeFromApplication();
    return status;
}
