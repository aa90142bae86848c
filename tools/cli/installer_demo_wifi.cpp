#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <mutex>

#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMTextfield.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMWelcomeView.h"
#include "installer/Views/QMWiFIConfigFailView.h"
#include "installer/Views/QMWiFiPrinterFailPage.h"
#include "tools/cli/installer_demo.h"

using namespace installer;

int runWiFiRoad(const QString &shots, const std::string &ssid, const std::string &password, int seconds)
{
    views::AppDelegate delegate;
    auto *window = delegate.window();
    window->resize(820, 560);
    auto shot = [window, shots](const char *name) { window->grab().save(shots + "/" + name + ".png"); };
    delegate.applicationDidFinishLaunching(true);

    // The USB search reports on the framework's queue; the poll below reads it.
    struct Found
    {
        std::mutex mutex;
        std::shared_ptr<QMPrinter> printer;
    };
    auto found = std::make_shared<Found>();
    QMPrinterDataSource::qm_startSearchPrinters(kChannelUSB, [found](uint64_t, const QMPrinterList &list) {
        for (const auto &p : list)
            if (p->type_supportWIFI() != 2) {
                std::lock_guard lock(found->mutex);
                found->printer = p;
                return;
            }
    });
    std::printf("searching for a USB printer that can join a network\n");

    enum class Stage { usb, configuring, searching, installing } stage = Stage::usb;
    auto info = delegate.installInfoView;
    auto manual = delegate.networkWithManualAddition;
    int rc = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto shown = window->contentView();
        if (stage == Stage::usb) {
            std::shared_ptr<QMPrinter> usb;
            {
                std::lock_guard lock(found->mutex);
                usb = found->printer;
            }
            if (!usb)
                return;
            std::printf("found USB printer: %s (serial %s, %s)\n", usb->printerName().c_str(), usb->SN().c_str(),
                usb->URI().c_str());
            manual->setPrinter(usb);
            window->setContentView(delegate.welcomeView);
            delegate.welcomeView->pushView(manual);
            manual->ssidTextField()->setText(QString::fromStdString(ssid));
            manual->passwordTextField()->setText(QString::fromStdString(password));
            manual->updateBtnNextStepState();
            shot("wifi-1-manual-network");
            if (!manual->nextBtn()->isEnabled()) {
                std::printf("the manual network page refuses the network: %s\n",
                    manual->hintLabel()->text().toStdString().c_str());
                QCoreApplication::exit(1);
                return;
            }
            std::printf("manual network page: network \"%s\", password of %zu characters; next\n", ssid.c_str(),
                password.size());
            manual->nextBtn()->click();
            stage = Stage::configuring;
        } else if (stage == Stage::configuring && info->search().running()) {
            std::printf("the printer took the network (0xFF80 accepted); searching the network for serial %s "
                        "(at most 60 s)\n",
                info->printer()->SN().c_str());
            shot("wifi-2-searching");
            stage = Stage::searching;
        } else if (stage == Stage::searching && info->wifiPrinter()) {
            const auto p = info->wifiPrinter();
            std::printf("found on the network: %s at %s (serial %s, UUID %s)\n", p->printerName().c_str(),
                p->m_net() ? p->m_net()->IP().c_str() : "?", p->SN().c_str(), p->UUID().c_str());
            stage = Stage::installing;
        } else if (shown == info->failePage() || shown == info->wifiConfigFailView()) {
            shot("wifi-failed");
            std::printf("the Wi-Fi configuration failed: %s\n",
                shown == info->failePage()
                    ? (info->failePage()->showInterfaceError ? "the printer's network is off"
                                                             : "the printer was not found on the network")
                    : "the printer gave no usable answer");
            QCoreApplication::exit(1);
        } else if (shown == delegate.completeView) {
            shot("wifi-3-complete");
            for (const auto &o : delegate.installingView->outcomes())
                std::printf("queue %s (\"%s\"), URI %s: %s%s\n", o.printer->realDest().c_str(),
                    o.printer->realDesc().c_str(), o.printer->URI().c_str(),
                    o.ok ? "added" : "NOT added: ", o.ok ? "" : o.error.c_str());
            const auto &outcomes = delegate.installingView->outcomes();
            rc = !outcomes.empty() && outcomes.front().ok ? 0 : 1;
            QCoreApplication::exit(rc);
        }
    });
    poll.start(200);
    QTimer::singleShot(seconds * 1000, [&] {
        std::printf("the Wi-Fi road did not end within %d s\n", seconds);
        shot("wifi-timeout");
        QCoreApplication::exit(1);
    });
    rc = QCoreApplication::exec();
    QMPrinterManager::sharedManager().qm_stopDiscoveryPrinter(kChannelNet | kChannelUSB);
    return rc;
}
