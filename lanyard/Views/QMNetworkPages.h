// The two pages on which the user names the network: the list of networks
// the machine sees (with its own network first, its saved password filled
// in), and the page for typing a network by hand when the machine's Wi-Fi is
// off. Both refuse a busy printer and a network that does not fit the
// printer's fields, and hand the rest to the configuration page.
#pragma once

#include <QFrame>
#include <QListWidget>
#include <QProgressBar>
#include <vector>

#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMView.h"
#include "lanyard/Manager/QMBusy.h"
#include "lanyard/Manager/QMPrinter.h"
#include "lanyard/Views/QMPages.h"

namespace platform::location {
class Manager;
}

namespace lanyard {

// The password rule of both pages: printable ASCII and ¥ € £ •, at most 64,
// over the whole text.
bool isVailePassword(const QString &text);

// Fields and buttons both pages share.
class QMNetworkPage : public qm::QMView
{
    Q_OBJECT
public:
    QMNetworkPage();

    std::shared_ptr<QMPrinter> printer;
    QFrame *ssidView;
    QFrame *passwordView;
    qm::QMTextfield *ssidTextField;
    qm::QMPasswordField *passwordTextField;
    qm::QMButton *showPwdBtn;
    qm::QMDefaultStyleBtn *nextBtn;
    qm::QMButton *previous;
    QString lastPwd;

    void showPassword();
    void qm_resetShowPwdBtn();
    // Next is enabled for a non-blank name of at most 32 bytes.
    virtual void updateBtnNextStepState();

    // The busy test the page runs before it hands the printer on or prints
    // (busyCheck unless a test gives another; none: busyCheck again).
    using BusyCheck = std::function<void(
        const std::string &model, bool removeHyphens, bool withScanners, std::function<void(Busy)> done)>;
    void setBusyCheck(BusyCheck check);

protected:
    // The shared typing rules: the name cut to 32 characters, the password to
    // 64 and kept only when the rule accepts it.
    void ssidChanged();
    void passwordChanged();
    void focusFrame(QFrame *focused);
    // Busy test (printing; `withScanners` adds the scanner locks), then the
    // fit check, then the configuration page. `busyText` is the alert's text.
    void handOver(bool removeHyphens, bool withScanners, const char *busyText);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Bumped by each hand-over and by Back: an answer for an older one is dropped.
    uint64_t generation_ = 0;
    BusyCheck busyCheck_ = &busyCheck;
};

class QMWiFiListView : public QMNetworkPage
{
    Q_OBJECT
public:
    QMWiFiListView();
    void viewDidApear() override;
    // Entry from the start page: fetch the list (after the location check).
    void ff_discoverPrinterAndUpdataWIFIList();
    void fetchWIFIList();
    void updateWifiList(); // refresh button
    void back();
    void next();
    void selectRow(int row);
    void updateBtnNextStepState() override;

    // The networks shown, the machine's own first.
    std::vector<QMWiFi> list_WIFI;
    int selectRow_ = 0;
    bool editedSSID = false;
    bool enableRefresh = true;
    qm::QMListView *wifiListView;
    qm::QMButton *updateButton;
    QProgressBar *activeView;

    // Orders a scan: the machine's network first with its saved password.
    static std::vector<QMWiFi> reloadDataSource(
        std::vector<QMWiFi> scan, const std::string &selectedSSID, const platform::Secret &password);

private:
    std::shared_ptr<platform::location::Manager> location_; // the question asked last
    void updateWiFiListView();
    void updateTextfieldSSIDAndPWD();
    void qm_startLoading();
    void qm_stopRefresh();
};

class QMNetworkWithManualAddition : public QMNetworkPage
{
    Q_OBJECT
public:
    QMNetworkWithManualAddition();
    void viewDidApear() override;
    void printWiFiList();
    void nextView();
    void backPrevious();

    qm::QMButton *printWiFiHomePage;
};

} // namespace lanyard
