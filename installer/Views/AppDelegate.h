// The installer's application delegate: builds the window with every page
// and links the pages to the pages they open (the page graph), routes the
// window's close button through the close policy, and configures the
// communication framework once launching has finished.
#pragma once

#include <memory>

#include "appkit/qt/QMWindow.h"

namespace installer::views {

class QMWelcomeView;
class QMLicenseView;
class QMAutoInstallView;
class QMInstallingView;
class QMCompleteView;
class QMInstallPlayerView;
class QMSelectPrinterView;
} // namespace installer::views

namespace installer {
class QMInstallInfoView;
class QMNetworkWithManualAddition;
class QMWiFIConfigFailView;
class QMWiFiListView;
class QMWiFiPrinterFailPage;
} // namespace installer

namespace installer::views {

class AppDelegate
{
public:
    AppDelegate();
    ~AppDelegate();
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    qm::QMWindow *window() const { return window_.get(); }

    // Shows the window, routes its close button here and configures the
    // communication framework (unless told not to, as the tests do).
    void applicationDidFinishLaunching(bool configureFramework = true);
    // The window's close button (and close command) asks the delegate
    // instead of closing.
    void qm_configCloseBtn();
    // The close policy: ask (2), quit at once (0), or nothing (any other);
    // while a privileged run is pending it asks whatever the policy.
    void btnCloseAction();

    // The pages, created once with the window and held here alone: the links
    // between them are weak (a page's previous page is the only strong link),
    // so every page goes with the delegate.
    std::shared_ptr<QMWelcomeView> welcomeView;
    std::shared_ptr<QMLicenseView> licenseView;
    std::shared_ptr<QMAutoInstallView> autoInstallView;
    std::shared_ptr<QMInstallingView> installingView;
    std::shared_ptr<QMCompleteView> completeView;
    // The Wi-Fi road: the manual network page and the configuration page,
    // which hands the printer it found on the network to installingView.
    std::shared_ptr<QMNetworkWithManualAddition> networkWithManualAddition;
    std::shared_ptr<QMInstallInfoView> installInfoView;
    // The configuration page's failure pages.
    std::shared_ptr<QMWiFiPrinterFailPage> wifiPrinterFailPage;
    std::shared_ptr<QMWiFIConfigFailView> wifiConfigFailView;
    // The Wi-Fi list, whose Next leads to installInfoView.
    std::shared_ptr<QMWiFiListView> wifiListView;
    std::shared_ptr<QMInstallPlayerView> installAnimationView;
    // Printer selection: the lists, an address, or the offline installation.
    std::shared_ptr<QMSelectPrinterView> selectPrinterView;

private:
    std::unique_ptr<qm::QMWindow> window_;
};

} // namespace installer::views
