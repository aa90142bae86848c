// The manual network page: the user types the name and password of the
// network a USB printer is to join. Next hands them to the configuration
// page; a second button makes the printer print its Wi-Fi information page
// (0xFF84) unless a queue of its model is printing.
#pragma once

#include <QPointer>
#include <memory>

#include "appkit/qt/QMNotificationCenter.h"
#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Views/QMWiFiPages.h"

class QLabel;
class QMessageBox;

namespace qm {
class QMButton;
class QMCheckBoxImageButton;
class QMPasswordField;
class QMTextfield;
} // namespace qm

namespace installer {

class QMInstallInfoView;

class QMNetworkWithManualAddition : public qm::QMView
{
    Q_OBJECT
public:
    // infoView: the configuration page Next opens (an outlet: the page does
    // not keep it alive).
    explicit QMNetworkWithManualAddition(std::weak_ptr<QMInstallInfoView> infoView);
    ~QMNetworkWithManualAddition() override;

    void setPrinter(std::shared_ptr<QMPrinter> printer) { printer_ = std::move(printer); }
    std::shared_ptr<QMPrinter> printer() const { return printer_; }

    void viewDidApear() override;

    qm::QMTextfield *ssidTextField() const { return ssid_; }
    qm::QMPasswordField *passwordTextField() const { return password_; }
    qm::QMCheckBoxImageButton *showPwdBtn() const { return showPwd_; }
    qm::QMButton *printWiFiHomePage() const { return print_; }
    qm::QMButton *nextBtn() const { return next_; }
    qm::QMButton *previousBtn() const { return previous_; }
    QLabel *hintLabel() const { return hint_; }
    QPointer<QMessageBox> lastAlert;

    // How long the printer has to answer the Wi-Fi page request.
    static constexpr uint32_t kPrintWiFiPageTimeoutMs = 10000;

signals:
    // The Wi-Fi page request was answered by the printer (true), or the busy
    // or failure tip was shown instead (false).
    void printHandled(bool sent);

public slots:
    void controlDidBecomeFirstResponder(const qm::QMNotification &notification);
    void controlTextDidChange(const qm::QMNotification &notification);
    void updateBtnNextStepState();
    void printWiFiList();
    void nextView();
    void backPrevious();

private:
    void passwordEdited();
    void qm_resetBtnShowPwd();
    void sendPrintWiFiPage(const std::string &uri, bool oldACL);
    // The tip of a Wi-Fi page request, and the button back.
    void printDone(const char *tip, bool sent);

    std::weak_ptr<QMInstallInfoView> infoView_;
    std::shared_ptr<QMPrinter> printer_;
    QWidget *ssidView_, *passwordView_;
    qm::QMTextfield *ssid_;
    qm::QMPasswordField *password_;
    qm::QMCheckBoxImageButton *showPwd_;
    qm::QMButton *print_, *previous_, *next_;
    QLabel *hint_;
    QString lastPwd_;
    QMetaObject::Connection focus_; // ended before the fields go
};

} // namespace installer
