// The Wi-Fi list page: the networks the machine sees (its own network first,
// with the password the machine saved for it), a refresh button with a
// spinner, and the two fields of the network a USB printer is to join. Next
// hands the network and the printer to the configuration page.
//
// Before the list is fetched the location authorisation is asked; the
// checker is kept for a few seconds by a timer. Every question, fetch and
// password read carries the page's generation: an answer that comes after
// the page left (or asked again) is dropped.
#pragma once

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "appkit/qt/QMNotificationCenter.h"
#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Manager/QMWiFi.h"

class QLabel;
class QMessageBox;

namespace qm {
class QMButton;
class QMCheckBoxImageButton;
class QMDefaultStyleBtn;
class QMListView;
class QMPasswordField;
class QMPreviousStyleBtn;
class QMSpinner;
class QMTextfield;
} // namespace qm

namespace installer {

class QMInstallInfoView;

class QMWiFiListView : public qm::QMView
{
    Q_OBJECT
public:
    // installInfo: the configuration page Next opens (an outlet: the page
    // does not keep it alive).
    explicit QMWiFiListView(std::weak_ptr<QMInstallInfoView> installInfo);
    ~QMWiFiListView() override;

    // The USB printer to configure; the opener sets it before pushing the page.
    std::shared_ptr<QMPrinter> printer;

    // Entry: called by the opener after pushing the page.
    void ff_discoverPrinterAndUpdataWIFIList();
    void viewDidApear() override;

    // The list (made on first use).
    QMWiFiListViewModel &viewModel();
    int64_t selectRow() const { return selectRow_; }
    bool editedSSID() const { return editedSSID_; }
    bool enableRefresh() const { return enableRefresh_; }
    std::string currentSSID() const { return currentSSID_; }
    // The network Next sends: the chosen row's, or the typed fields
    // (authMode 0) once the name was edited.
    const QMWiFi &selectedWiFi();

    // The location checker in use (for the few seconds it is kept), and where
    // checkers come from (tests make ones in another state).
    std::shared_ptr<QMLocationPermissionChecker> locationChecker() const { return checker_; }
    using CheckerFactory = std::function<std::shared_ptr<QMLocationPermissionChecker>()>;
    void setCheckerFactory(CheckerFactory factory) { checkerFactory_ = std::move(factory); }
    static constexpr std::chrono::milliseconds kLocationWait {5000};

    qm::QMListView *wifiListView() const { return wifiListView_; }
    qm::QMTextfield *ssidTextField() const { return ssid_; }
    qm::QMPasswordField *passwordTextField() const { return password_; }
    qm::QMCheckBoxImageButton *btn_showPwd() const { return showPwd_; }
    qm::QMDefaultStyleBtn *btn_nextStep() const { return next_; }
    qm::QMPreviousStyleBtn *proviousBtn() const { return previous_; }
    qm::QMButton *updateButton() const { return refresh_; }
    qm::QMSpinner *activeView() const { return spinner_; }
    QWidget *ssidView() const { return ssidView_; }
    QWidget *passwordView() const { return passwordView_; }
    QLabel *hintLabel() const { return hint_; }
    QPointer<QMessageBox> lastAlert;

signals:
    // The list was fetched and shown (for tests and the demo).
    void listUpdated();

public slots:
    void next();
    void back();
    void updateWifiList();
    void showPassword(bool on);
    void tableViewShouldSelectRow(int row);
    void changeLocation(platform::location::Authorization status);
    void controlDidBecomeFirstResponder(const qm::QMNotification &notification);
    void controlTextDidChange(const qm::QMNotification &notification);
    void controlTextDidEndEditing();

private:
    void askLocation(bool readPassword);
    void fetchWIFIList();
    void updateWiFiListView();
    void updateTextfieldSSIDAndPWD();
    void updateBtnNextStepState();
    void qm_startLoading();
    void qm_stopRefresh();
    void qm_resetShowPwdBtn();
    void passwordEdited();
    bool isShown() const;
    // Leaving through Next or Previous.
    void leave();
    void ff_configViews();

    std::weak_ptr<QMInstallInfoView> installInfo_;
    std::unique_ptr<QMWiFiListViewModel> viewModel_;
    QMWiFi selectedWiFi_;
    int64_t selectRow_ = 0;
    bool editedSSID_ = false;
    bool enableRefresh_ = false;
    std::string currentSSID_;
    QString lastPwd_;

    // Counts questions and departures; answers of an older count are dropped.
    uint64_t generation_ = 0;
    std::shared_ptr<QMLocationPermissionChecker> checker_;
    CheckerFactory checkerFactory_;
    QTimer checkerLife_;

    qm::QMListView *wifiListView_;
    QWidget *ssidView_, *passwordView_;
    qm::QMTextfield *ssid_;
    qm::QMPasswordField *password_;
    qm::QMCheckBoxImageButton *showPwd_;
    qm::QMDefaultStyleBtn *next_;
    qm::QMPreviousStyleBtn *previous_;
    qm::QMButton *refresh_;
    qm::QMSpinner *spinner_;
    QLabel *hint_;
    QMetaObject::Connection focus_; // ended before the fields go
};

} // namespace installer
