#include "installer/Views/AppDelegate.h"

#include <QApplication>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMCommonAlert.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMInstallPlayerView.h"
#include "installer/Views/QMInstallRules.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMLicenseView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMSelectPrinterView.h"
#include "installer/Views/QMWelcomeView.h"
#include "installer/Views/QMWiFIConfigFailView.h"
#include "installer/Views/QMWiFiListView.h"
#include "installer/Views/QMWiFiPrinterFailPage.h"

namespace installer::views {

AppDelegate::AppDelegate()
    : window_(std::make_unique<qm::QMWindow>())
{
    welcomeView = qm::QMView::create<QMWelcomeView>();
    licenseView = qm::QMView::create<QMLicenseView>();
    autoInstallView = qm::QMView::create<QMAutoInstallView>();
    installingView = qm::QMView::create<QMInstallingView>();
    completeView = qm::QMView::create<QMCompleteView>();
    selectPrinterView = qm::QMView::create<QMSelectPrinterView>();
    installInfoView = qm::QMView::create<QMInstallInfoView>([this](std::shared_ptr<QMPrinter> printer) {
        installingView->printers = {std::move(printer)};
        installingView->isOfflineFlag = false;
        installInfoView->pushView(installingView);
    });
    installInfoView->setInstallFailure([this] { return installingView->failure(); });
    wifiPrinterFailPage = qm::QMView::create<QMWiFiPrinterFailPage>([] { QMApp::qm_exitApp(); });
    wifiConfigFailView = qm::QMView::create<QMWiFIConfigFailView>();
    installInfoView->setFailePage(wifiPrinterFailPage);
    installInfoView->setWifiConfigFailView(wifiConfigFailView);
    networkWithManualAddition = qm::QMView::create<QMNetworkWithManualAddition>(installInfoView);
    wifiListView = qm::QMView::create<QMWiFiListView>(installInfoView);
    installAnimationView = qm::QMView::create<QMInstallPlayerView>();

    // The page graph.
    welcomeView->licenseView = licenseView;
    welcomeView->autoInstallView = autoInstallView;
    autoInstallView->installingView = installingView;
    autoInstallView->selectPrinterView = selectPrinterView;
    autoInstallView->wifiListView = wifiListView;
    autoInstallView->networkWithManualAddition = networkWithManualAddition;
    autoInstallView->installAnimationView = installAnimationView;
    installingView->completeView = completeView;
    selectPrinterView->installingView = installingView;
    selectPrinterView->offlineInstallView = installingView;
    selectPrinterView->wifiListView = wifiListView;
    selectPrinterView->manualInstallNetView = networkWithManualAddition;

    window_->welcomeView = welcomeView.get();
    window_->autoInstallView = autoInstallView.get();
    window_->licenseView = licenseView.get();
    window_->setWindowTitle(QString::fromStdString(qm::localized("打印机安装工具")));
    window_->resize(820, 560);
    window_->setContentView(welcomeView);
}

AppDelegate::~AppDelegate()
{
    // The window lets go of its page before the pages go.
    window_->setContentView(nullptr);
    window_.reset();
}

void AppDelegate::applicationDidFinishLaunching(bool configureFramework)
{
    window_->show();
    window_->raise();
    window_->activateWindow();
    qm_configCloseBtn();
    if (configureFramework)
        QMPrinterManager::sharedManager().qm_discoveryPrinterServiceConfiguration();
}

void AppDelegate::qm_configCloseBtn()
{
    // The window never closes by itself: quitting ends the application.
    window_->setCloseHandler([this] {
        btnCloseAction();
        return false;
    });
    QMApp::shared().setStatus_quit(kQuitAsk);
}

void AppDelegate::btnCloseAction()
{
    // A privileged run may wait on its prompt: the window can always be
    // closed then, and quitting ends the prompt.
    switch (closeActionFor(QMApp::shared().status_quit(), QMApp::shared().privilegedRunPending())) {
    case CloseAction::Ask:
        qm::QMCommonAlert::qm_showAlert(QString::fromUtf8("是否退出安装工具？"), QString::fromUtf8("确定"),
            QString::fromUtf8("取消"), [](int response) {
                if (response == qm::kAlertFirstButtonReturn)
                    QMApp::qm_exitApp();
            });
        return;
    case CloseAction::Quit:
        QMApp::qm_exitApp();
        return;
    case CloseAction::Ignore:
        return;
    }
}

} // namespace installer::views
