// kelmar-installer-demo: the installer's pages offscreen against the real
// printer search: the one-click page waits for a USB printer, installs it
// (the install script runs as the calling user; desktop actions are only
// recorded) and its queue is added to the CUPS server of CUPS_SERVER.
// Screenshots of the pages on the way go to the shots folder. With --route
// select the printer is chosen on the printer selection page instead (opened
// by the more-ways link, its USB list refreshed by a new search).
// With --wifi SSID (the password on standard input) it takes the Wi-Fi road
// instead: the USB printer is given the network on the manual network page,
// found again on the network by its serial number and installed as a
// network queue (installer_demo_wifi.cpp).
//   kelmar-installer-demo --resources DIR --cfg FILE --modules DIR --shots DIR [--seconds N]
//                         [--route select | --wifi SSID]
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "appkit/Bundle.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMSelectPrinterView.h"
#include "installer/Views/QMWelcomeView.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/testing/fake_system.h"
#include "tools/cli/installer_demo.h"

int main(int argc, char **argv)
{
    std::map<std::string, std::string> args {{"--seconds", "60"}};
    for (int i = 1; i + 1 < argc; i += 2)
        args[argv[i]] = argv[i + 1];
    for (const char *need : {"--resources", "--cfg", "--modules", "--shots"})
        if (args[need].empty()) {
            std::fprintf(stderr,
                "usage: %s --resources DIR --cfg FILE --modules DIR --shots DIR [--seconds N]"
                " [--route select | --wifi SSID]\n",
                argv[0]);
            return 2;
        }

    QApplication qapp(argc, argv);
    qm::setKitFlavour(qm::KitFlavour::Installer);
    qm::installQtMainQueue();
    qm::Bundle::main().setResourcePath(KELMAR_CLI_SOURCE_DIR "/resources");
    auto &app = installer::QMApp::shared();
    app.setPath_resources(args["--resources"]);
    app.setPath_frameworks(args["--modules"]);
    app.setPrivilege(std::make_shared<platform::privilege::testing::FakePrivilege>());
    auto desktop = std::make_shared<platform::system::testing::FakeSystem>();
    app.setSystem(desktop);
    installer::QMPrinterManager::sharedManager().setPath_CFG(args["--cfg"]);
    std::string models;
    for (const auto &model : app.list_product())
        models += (models.empty() ? "" : ", ") + model.device_name;
    std::printf("the installer's projects list %zu models: %s\n", app.list_product().size(), models.c_str());
    const QString shots = QString::fromStdString(args["--shots"]);
    QDir().mkpath(shots);

    int rc = 1;
    app.setTerminator([] { QCoreApplication::quit(); });
    if (!args["--wifi"].empty()) {
        std::string password;
        std::getline(std::cin, password);
        rc = runWiFiRoad(shots, args["--wifi"], password, std::stoi(args["--seconds"]));
    } else {
        installer::views::AppDelegate delegate;
        auto *window = delegate.window();
        window->resize(820, 560);
        // Pending layouts are done first, as the event loop would before drawing.
        auto shot = [window, shots](const char *name) {
            QCoreApplication::processEvents();
            window->grab().save(shots + "/" + name + ".png");
        };
        delegate.applicationDidFinishLaunching(true);
        delegate.welcomeView->tickBox()->click();
        delegate.welcomeView->installBtn()->click();
        std::printf("one-click page: searching for printers\n");

        const bool viaSelection = args["--route"] == "select";
        bool clicked = false, refreshed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto shown = window->contentView();
            auto &one = *delegate.autoInstallView;
            auto &select = *delegate.selectPrinterView;
            if (!clicked && shown == delegate.autoInstallView && !one.usbButton()->disable()) {
                for (const auto &p : one.list_USB())
                    std::printf("found USB printer: %s (serial %s)\n", p->printerName().c_str(), p->SN().c_str());
                shot("1-one-click-usb-found");
                clicked = true;
                if (viaSelection) {
                    emit one.moreInstallMessage()->linkActivated("more");
                    return;
                }
                one.usbButton()->click();
                shot("2-installing");
            } else if (shown == delegate.selectPrinterView && !refreshed) {
                std::printf("printer selection page: refreshing the USB list\n");
                refreshed = true;
                select.usbUpdateButton()->click();
            } else if (shown == delegate.selectPrinterView && !select.progressIndicatorForUSB()->isAnimating()
                && !select.list_USB.empty()) {
                std::printf("printer selection page: %zu USB printer(s) listed\n", select.list_USB.size());
                select.selectRow(false, 0);
                shot("2-select-printer");
                select.installBtn()->click();
                shot("2-installing");
            } else if (clicked && shown == delegate.autoInstallView) {
                std::printf("the installation went back: the install script failed\n");
                QCoreApplication::exit(1);
            } else if (shown == delegate.completeView) {
                shot("3-complete");
                for (const auto &o : delegate.installingView->outcomes())
                    std::printf("queue %s (\"%s\"): %s%s\n", o.printer->realDest().c_str(),
                        o.printer->realDesc().c_str(), o.ok ? "added" : "NOT added: ", o.ok ? "" : o.error.c_str());
                const auto &outcomes = delegate.installingView->outcomes();
                rc = !outcomes.empty() && outcomes.front().ok ? 0 : 1;
                QCoreApplication::exit(rc);
            }
        });
        poll.start(200);
        QTimer::singleShot(std::stoi(args["--seconds"]) * 1000, [&] {
            std::printf("no USB printer was installed within %s s\n", args["--seconds"].c_str());
            shot("timeout");
            QCoreApplication::exit(1);
        });
        rc = qapp.exec();
        installer::QMPrinterManager::sharedManager().qm_stopDiscoveryPrinter(
            installer::kChannelNet | installer::kChannelUSB);
    }
    qm::removeQtMainQueue();
    return rc;
}
