#include "installer/Views/QMNetworkWithManualAddition.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <atomic>

#include "QMCOM/Code/Public/QMCUSBPrinter.h"
#include "appkit/QMCommand.h"
#include "appkit/QMLocalized.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMCheckBoxImageButton.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMTextfield.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMWiFiConfig.h"
#include "installer/Views/QMWiFiPages.h"
#include "installer/Views/QMWiFiTexts.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

QMNetworkWithManualAddition::QMNetworkWithManualAddition(std::weak_ptr<QMInstallInfoView> infoView)
    : infoView_(std::move(infoView))
    , ssid_(new qm::QMTextfield(this))
    , password_(new qm::QMPasswordField(this))
    , showPwd_(new qm::QMCheckBoxImageButton(this))
    , print_(new qm::QMButton(localizedText(kTextPrintWiFiPage), this))
    , previous_(new qm::QMButton(localizedText(kTextPrevious), this))
    , next_(new qm::QMButton(localizedText(kTextNext), this))
    , hint_(new QLabel(this))
{
    setObjectName("QMNetworkWithManualAddition");
    ssidView_ = fieldFrame("ssidView", ssid_, this);
    passwordView_ = fieldFrame("passwordView", password_, this);
    ssid_->setFrame(false);
    password_->setFrame(false);
    // Edits that would make a field longer than its limit are refused whole.
    refuseLongerThan(ssid_, 32);
    refuseLongerThan(password_, int(QMCommonUtils::qm_maxLengthBy(0)));
    ssid_->setDelegate(this);
    showPwd_->setText(localizedText(kTextShowPassword));
    showPwd_->setCheckable(true);
    print_->setTextOnColor(Qt::white);
    print_->setBorderOnColor(QColor(0x80B5FF));
    print_->setOnBlackColor(QColor(0x80B5FF));
    print_->setMixedBlackColor(QColor(0x4E8DE3));
    print_->setState(1);
    next_->setState(1);
    previous_->setState(1);
    hint_->setWordWrap(true);
    hint_->setStyleSheet("color: #D2212B;");

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 24, 48, 24);
    page->addWidget(titleLabel(kTextManualTitle, this));
    page->addSpacing(24);
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(localizedText(kTextSSID), this), 0, 0);
    grid->addWidget(ssidView_, 0, 1);
    grid->addWidget(new QLabel(localizedText(kTextPassword), this), 1, 0);
    grid->addWidget(passwordView_, 1, 1);
    grid->addWidget(showPwd_, 2, 1);
    grid->addWidget(hint_, 3, 1);
    page->addLayout(grid);
    auto *printRow = new QHBoxLayout;
    printRow->addStretch(1);
    printRow->addWidget(print_);
    page->addLayout(printRow);
    page->addStretch(1);
    for (auto *b : {previous_, next_})
        b->setMinimumSize(110, 34);
    addButtonRow(page, previous_, next_);

    connect(password_, &QLineEdit::textEdited, this, [this] { passwordEdited(); });
    focus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now == password_)
            controlDidBecomeFirstResponder({qm::kTextFieldDidBecomeFirstResponder, password_});
    });
    connect(showPwd_, &QAbstractButton::toggled, password_, &qm::QMPasswordField::setShowPassword);
    connect(print_, &QAbstractButton::clicked, this, &QMNetworkWithManualAddition::printWiFiList);
    connect(next_, &QAbstractButton::clicked, this, &QMNetworkWithManualAddition::nextView);
    connect(previous_, &QAbstractButton::clicked, this, &QMNetworkWithManualAddition::backPrevious);
}

QMNetworkWithManualAddition::~QMNetworkWithManualAddition() { disconnect(focus_); }

void QMNetworkWithManualAddition::viewDidApear()
{
    QMView::viewDidApear();
    previous_->setEnabled(true);
    updateBtnNextStepState();
    qm_resetBtnShowPwd();
}

void QMNetworkWithManualAddition::qm_resetBtnShowPwd()
{
    showPwd_->setChecked(false);
    password_->setShowPassword(false);
}

void QMNetworkWithManualAddition::controlDidBecomeFirstResponder(const qm::QMNotification &notification)
{
    const bool ssid = notification.object == ssid_;
    setFrameColour(ssidView_, ssid ? kFocusedFrame : kPlainFrame);
    setFrameColour(passwordView_, ssid ? kPlainFrame : kFocusedFrame);
    lastPwd_ = password_->text();
}

void QMNetworkWithManualAddition::controlTextDidChange(const qm::QMNotification &) { updateBtnNextStepState(); }

void QMNetworkWithManualAddition::passwordEdited()
{
    // A character outside the allowed set never stays: the last accepted text returns.
    keepValidPassword(password_, lastPwd_);
    updateBtnNextStepState();
}

void QMNetworkWithManualAddition::updateBtnNextStepState()
{
    const std::string ssid = ssid_->text().trimmed().isEmpty() ? std::string() : ssid_->text().toStdString();
    const std::string problem = wifiFieldsProblem(ssid, password_->text().toStdString());
    next_->setEnabled(problem.empty());
    // An empty name needs no explanation; a name or password that does not fit does.
    hint_->setText(ssid.empty() ? QString() : QString::fromStdString(qm::localized(problem)));
    qmLog().info("next enabled {} for ssid {}", problem.empty(), ssid);
}

void QMNetworkWithManualAddition::printWiFiList()
{
    if (!printer_ || !print_->isEnabled())
        return;
    const std::string model = printer_->printerType();
    const std::string uri = printer_->URI();
    const bool oldACL = printer_->m_cfg().isOldACL != 0;
    // One request at a time: the button waits for its answer.
    print_->setEnabled(false);
    QPointer<QMNetworkWithManualAddition> self(this);
    // The busy test asks cupsd: off the UI thread.
    platform::dispatch::globalQueue().async([self, model, uri, oldACL] {
        const bool busy = QMCommonUtils::qm_isPrinterWorkingBy(model);
        platform::dispatch::mainQueue().async([self, busy, uri, oldACL] {
            if (!self)
                return;
            if (busy) {
                qmLog().info("打印机正在工作");
                self->printDone(kTextPortBusy, false);
                return;
            }
            qmLog().info("打印wifi首页");
            self->sendPrintWiFiPage(uri, oldACL);
        });
    });
}

void QMNetworkWithManualAddition::sendPrintWiFiPage(const std::string &uri, bool oldACL)
{
    // The tip tells what the printer said: sent only when it answered the
    // command (its reply head echoes 0xFF84); no answer, another answer, a
    // printer that is gone or a failed transfer is a failure.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    QPointer<QMNetworkWithManualAddition> self(this);
    auto usb = qmc::QMCUSBPrinter::initWithURI(uri);
    usb->IOKit_sendACLWithData(
        qm::QMCommand::printWiFiPageRequest(oldACL), qmc::kACLHeadSize, kPrintWiFiPageTimeoutMs,
        [answered](const qmc::Bytes &head, uint32_t *dataSize, char *again) {
            // A head of another size (or none) changes nothing here.
            if (head.size() != qmc::kACLHeadSize)
                return;
            qmLog().info("recv ACL:0x{:02X}{:02X}", head[2], head[3]);
            if (qm::QMCommand::checkReplyHead(qm::kACLPrintWiFiPage, head) != qm::ACLHeadVerdict::accept) {
                *again = 1; // another command's answer: the next head may be ours
                return;
            }
            *dataSize = uint32_t(head[6] << 8 | head[7]);
            answered->store(true);
        },
        [self, answered](const qmc::Bytes &, const std::optional<qmc::QMCError> &error) {
            const bool sent = answered->load();
            if (!sent)
                qmLog().error("Wi-Fi page request not answered: {}", error ? error->description() : "no reply head");
            platform::dispatch::mainQueue().async([self, sent] {
                if (self)
                    self->printDone(sent ? kTextWiFiPageSent : kTextWiFiPageFailed, sent);
            });
        });
}

void QMNetworkWithManualAddition::printDone(const char *tip, bool sent)
{
    print_->setEnabled(true);
    lastAlert = qm::QMCommonAlert::qm_showTips(localizedText(tip), localizedText(kTextOK));
    emit printHandled(sent);
}

void QMNetworkWithManualAddition::nextView()
{
    password_->clearFocus();
    if (ssid_->text().trimmed().isEmpty()) {
        qmLog().info("ssid 为空，不去配网");
        return;
    }
    auto infoView = infoView_.lock();
    if (!next_->isEnabled() || !printer_ || !infoView)
        return;
    QMPrinterDataSource::qm_stopSearchPrinter(printer_->channel());
    QMWiFi wifi;
    wifi.ssid = ssid_->text().toStdString();
    wifi.password = platform::Secret(password_->text().toStdString());
    infoView->setWifi(std::move(wifi));
    infoView->setPrinter(printer_);
    infoView->setStepValue(2);
    pushView(infoView);
}

void QMNetworkWithManualAddition::backPrevious() { backPreviousView(); }

} // namespace installer
