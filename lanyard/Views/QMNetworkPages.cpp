#include "lanyard/Views/QMNetworkPages.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QValidator>
#include <QVBoxLayout>

#include "appkit/QMWiFiFieldRules.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMWifiTableviewCellView.h"
#include "lanyard/Manager/QMACLReply.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMBusy.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMLog.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMInstallingView.h"
#include "platform/location/location.h"

namespace lanyard {

namespace {

constexpr int kMaxSSIDChars = 32;
constexpr int kMaxPasswordChars = int(qm::kWiFiMaxPasswordChars);

void tips(const char *key) { qm::QMCommonAlert::qm_showTips(qtext(key), qtext("确定")); }

// The Wi-Fi information page's tips: sent only when the printer answered the request.
constexpr const char *kWiFiPageSent = "已将无线网络信息页发送给打印机";
constexpr const char *kWiFiPageFailed = "无线网络信息页发送失败，请确认打印机已通过USB连接并开机后重试。";

// The network name takes no control character: an edit that would bring one
// (a paste with a line end) is undone whole. Names set from the scan are not
// edits and stay as the network announces them.
class SSIDRule : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        return qm::isVaileSSID(input.toStdString()) ? Acceptable : Invalid;
    }
};

QFrame *fieldFrame(QWidget *field, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 2, 8, 2);
    field->setParent(frame);
    row->addWidget(field);
    field->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    styleFrame(frame, kFrameBorder);
    frame->setMinimumHeight(34);
    return frame;
}

} // namespace

bool isVailePassword(const QString &text) { return qm::isVailePassword(text.toStdString()); }

QMNetworkPage::QMNetworkPage()
{
    ssidTextField = new qm::QMTextfield(this);
    ssidTextField->setPlaceholderText(qtext("无线网络名称"));
    ssidTextField->setValidator(new SSIDRule(ssidTextField));
    passwordTextField = new qm::QMPasswordField(this);
    passwordTextField->setPlaceholderText(qtext("无线网络密码"));
    ssidView = fieldFrame(ssidTextField, this);
    passwordView = fieldFrame(passwordTextField, this);
    showPwdBtn = checkButton(qtext("显示密码"), this);
    nextBtn = nextButton(qtext("下一步"), this);
    previous = redBorderButton(qtext("上一步"), this);
    ssidTextField->installEventFilter(this);
    passwordTextField->installEventFilter(this);
    connect(ssidTextField, &QLineEdit::textEdited, this, [this] { ssidChanged(); });
    connect(passwordTextField, &QLineEdit::textEdited, this, [this] { passwordChanged(); });
    connect(ssidTextField, &QLineEdit::editingFinished, this, [this] {
        ssidTextField->setText(ssidTextField->text().left(kMaxSSIDChars));
        updateBtnNextStepState();
    });
    connect(passwordTextField, &QLineEdit::editingFinished, this, [this] {
        passwordTextField->setText(passwordTextField->text().left(kMaxPasswordChars));
        updateBtnNextStepState();
    });
    connect(showPwdBtn, &QAbstractButton::clicked, this, [this] { showPassword(); });
}

bool QMNetworkPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        if (watched == ssidTextField)
            focusFrame(ssidView);
        else if (watched == passwordTextField) {
            focusFrame(passwordView);
            lastPwd = passwordTextField->text();
        }
    }
    return QMView::eventFilter(watched, event);
}

void QMNetworkPage::focusFrame(QFrame *focused)
{
    styleFrame(ssidView, focused == ssidView ? kFrameFocus : kFrameBorder);
    styleFrame(passwordView, focused == passwordView ? kFrameFocus : kFrameBorder);
}

void QMNetworkPage::ssidChanged()
{
    if (ssidTextField->text().size() > kMaxSSIDChars)
        ssidTextField->setText(ssidTextField->text().left(kMaxSSIDChars));
    updateBtnNextStepState();
}

void QMNetworkPage::passwordChanged()
{
    QString typed = passwordTextField->text().left(kMaxPasswordChars);
    if (isVailePassword(typed)) {
        if (typed != passwordTextField->text())
            passwordTextField->setText(typed);
        lastPwd = typed;
    } else {
        passwordTextField->setText(lastPwd);
    }
    updateBtnNextStepState();
}

void QMNetworkPage::updateBtnNextStepState()
{
    const QString ssid = ssidTextField->text();
    nextBtn->setDisable(ssid.trimmed().isEmpty() || ssid.toUtf8().size() > kMaxSSIDChars);
}

void QMNetworkPage::showPassword()
{
    const bool on = !passwordTextField->showPassword();
    passwordTextField->setShowPassword(on);
    setChecked(showPwdBtn, on);
    qmLog().info("show pwd👉🏻{}", on ? "yes" : "no");
}

void QMNetworkPage::qm_resetShowPwdBtn()
{
    passwordTextField->setShowPassword(false);
    setChecked(showPwdBtn, false);
}

void QMNetworkPage::setBusyCheck(BusyCheck check) { busyCheck_ = check ? std::move(check) : BusyCheck(&busyCheck); }

void QMNetworkPage::handOver(bool removeHyphens, bool withScanners, const char *busyText)
{
    qmLog().info("next step");
    if (!printer)
        return;
    const uint64_t generation = ++generation_;
    QPointer<QMNetworkPage> self(this);
    nextBtn->setDisable(true);
    busyCheck_(printer->printerType(), removeHyphens, withScanners, [self, generation, busyText](Busy busy) {
        if (!self || self->generation_ != generation)
            return;
        self->updateBtnNextStepState();
        if (busy != Busy::idle) {
            qmLog().warn("printer is busy now");
            tips(busy == Busy::printSystemError ? kPrintSystemErrorText : busyText);
            return;
        }
        const std::string ssid = self->ssidTextField->text().toStdString();
        const std::string password = self->passwordTextField->text().left(kMaxPasswordChars).toStdString();
        if (auto unfit = checkFits(ssid, password)) {
            // Refused with the reason, never cut: a cut name or password
            // would put the printer on no network.
            if (*unfit == qm::WiFiPayloadError::emptySSID)
                qmLog().error("ssid is empty");
            else if (*unfit == qm::WiFiPayloadError::ssidTooLong)
                tips("无线网络名称超过32字节，打印机无法接收，请使用较短的名称。");
            else
                tips("无线网络密码超过31字节，打印机无法接收。请在路由器上设置较短的密码后重试。");
            return;
        }
        QMWiFi wifi;
        wifi.SSID = ssid;
        wifi.password = platform::Secret(password);
        auto installing = pages().installing;
        installing->printer = self->printer;
        installing->wifi = wifi;
        installing->setProgress(0);
        self->pushView(installing);
    });
}

// ---- the network list ----

QMWiFiListView::QMWiFiListView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 20);
    layout->addWidget(titleLabel(qtext("请选择打印机要连接的无线网络"), this));
    wifiListView = new qm::QMListView(this);
    wifiListView->setHeaderTitles({qtext("网络名称"), qtext("安全性"), qtext("信号强度")});
    wifiListView->setMinimumHeight(200);
    layout->addWidget(wifiListView, 1);
    auto *refresh = new QHBoxLayout;
    activeView = new QProgressBar(this);
    activeView->setRange(0, 0);
    activeView->setMaximumSize(120, 6);
    activeView->setTextVisible(false);
    activeView->hide();
    updateButton = new qm::QMButton(qtext("刷新"), this);
    blueFill(updateButton);
    refresh->addStretch();
    refresh->addWidget(activeView);
    refresh->addWidget(updateButton);
    layout->addLayout(refresh);
    auto *fields = new QHBoxLayout;
    fields->addWidget(ssidView, 1);
    fields->addWidget(passwordView, 1);
    fields->addWidget(showPwdBtn);
    layout->addLayout(fields);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(previous);
    buttons->addStretch();
    buttons->addWidget(nextBtn);
    layout->addLayout(buttons);

    connect(updateButton, &QAbstractButton::clicked, this, [this] { updateWifiList(); });
    connect(previous, &QAbstractButton::clicked, this, [this] { back(); });
    connect(nextBtn, &QAbstractButton::clicked, this, [this] { next(); });
    connect(ssidTextField, &QLineEdit::textEdited, this, [this] {
        editedSSID = true;
        qmLog().info("ssid:{}", ssidTextField->text().toStdString());
    });
    connect(wifiListView->tableView(), &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { selectRow(wifiListView->tableView()->row(item)); });
    updateBtnNextStepState();
}

void QMWiFiListView::viewDidApear()
{
    QMNetworkPage::viewDidApear();
    qm_resetShowPwdBtn();
}

std::vector<QMWiFi> QMWiFiListView::reloadDataSource(
    std::vector<QMWiFi> scan, const std::string &selectedSSID, const platform::Secret &password)
{
    if (selectedSSID.empty()) {
        qmLog().warn("selected ssid is empty");
        return scan;
    }
    // Networks of that name first (the last one scanned in front), each with
    // the saved password; then the others in scan order.
    std::vector<QMWiFi> list;
    for (const auto &w : scan) {
        if (w.SSID == selectedSSID) {
            list.insert(list.begin(), w);
            list.front().password = password;
        }
    }
    for (const auto &w : scan)
        if (w.SSID != selectedSSID)
            list.push_back(w);
    return list;
}

void QMWiFiListView::ff_discoverPrinterAndUpdataWIFIList()
{
    qmLog().info("discover printer");
    qm_stopRefresh();
    if (selectRow_ != 0) {
        qmLog().info("did selected row:{}", selectRow_);
        updateWiFiListView();
        updateTextfieldSSIDAndPWD();
        updateBtnNextStepState();
        return;
    }
    updateWiFiListView();
    // Location first (the names of networks may depend on it), then the
    // machine's own network and its password, then the scan. Every step
    // answers on the main queue; an answer for an earlier visit is dropped.
    qm_startLoading();
    const uint64_t generation = ++generation_;
    QPointer<QMWiFiListView> self(this);
    auto answered = std::make_shared<bool>(false);
    location_ = std::make_shared<platform::location::Manager>(
        [self, generation, answered](platform::location::Authorization status) {
            if (*answered || !self || self->generation_ != generation)
                return;
            *answered = true; // one answer per question
            using A = platform::location::Authorization;
            switch (status) {
            case A::NotDetermined:
            case A::Denied:
                qmLog().warn("定位服务：用户明确拒绝或系统定位服务关闭（触发时机：用户明确拒绝或系统定位服务关闭）");
                self->qm_stopRefresh();
                qm::QMCommonAlert::qm_showAlert(qtext("温馨提示："),
                    qtext("请打开定位服务，步骤：系统设置->隐私与安全性->隐私->定位服务。"),
                    {qtext("前往设置"), qtext("取消")}, [self](int response) {
                        if (response == qm::kAlertFirstButtonReturn)
                            openPrivacySettings();
                        if (self)
                            self->back();
                    });
                return;
            case A::Restricted:
                qmLog().warn("定位服务：设备限制导致无法获取定位（触发时机：家长控制/设备策略限制）");
                self->back();
                return;
            case A::Authorized:
                qmLog().info("定位服务：获得持续定位权限（触发时机：用户同意“允许”定位服务）");
                break;
            }
            QMApp::shared().checkPcNetState([self, generation](QMNetState) {
                if (!self || self->generation_ != generation)
                    return;
                QMApp::shared().fetchWIFIPWD([self, generation](platform::Secret) {
                    if (self && self->generation_ == generation)
                        self->fetchWIFIList();
                });
            });
        });
}

void QMWiFiListView::fetchWIFIList()
{
    qmLog().info("fetchWIFIList");
    editedSSID = false;
    qm_startLoading();
    const uint64_t generation = generation_;
    QPointer<QMWiFiListView> self(this);
    QMApp::shared().getWiFiList([self, generation](std::optional<std::vector<QMWiFi>> scan) {
        if (!self || self->generation_ != generation)
            return;
        if (scan) {
            self->list_WIFI = reloadDataSource(
                std::move(*scan), QMApp::shared().netState().selectedSSID, QMApp::shared().selectedPassword());
            self->selectRow_ = 0;
        }
        self->updateWiFiListView();
        self->updateTextfieldSSIDAndPWD();
        self->updateBtnNextStepState();
        self->qm_stopRefresh();
    });
}

void QMWiFiListView::updateWifiList()
{
    qmLog().info("start fetch WiFi list btn");
    if (!enableRefresh) {
        qmLog().error("🈲 Disable Click");
        return;
    }
    selectRow_ = 0;
    ff_discoverPrinterAndUpdataWIFIList();
}

void QMWiFiListView::qm_startLoading()
{
    enableRefresh = false;
    activeView->show();
    updateButton->setTitle(QString());
    updateButton->setEnabled(false);
}

void QMWiFiListView::qm_stopRefresh()
{
    activeView->hide();
    updateButton->setTitle(qtext("刷新"));
    updateButton->setEnabled(true);
    enableRefresh = true;
}

void QMWiFiListView::updateWiFiListView()
{
    auto *table = wifiListView->tableView();
    table->clear();
    for (std::size_t row = 0; row < list_WIFI.size(); ++row) {
        const QMWiFi &w = list_WIFI[row];
        auto *cell = new qm::QMWifiTableviewCellView;
        cell->updateDataBy({QString::fromStdString(w.SSID), static_cast<long>(w.quality),
            static_cast<unsigned long>(w.security), QString::fromStdString(w.authModeLabel())});
        cell->setIsSelect(static_cast<int>(row) == selectRow_);
        wifiListView->appendRow(cell);
    }
}

void QMWiFiListView::selectRow(int row)
{
    editedSSID = false;
    selectRow_ = row;
    updateWiFiListView();
    updateTextfieldSSIDAndPWD();
    updateBtnNextStepState();
}

void QMWiFiListView::updateTextfieldSSIDAndPWD()
{
    qmLog().info("select row👉🏻{}", selectRow_);
    if (list_WIFI.empty()) {
        qmLog().warn("no available WIFI");
        return;
    }
    if (selectRow_ < 0 || static_cast<std::size_t>(selectRow_) >= list_WIFI.size())
        return;
    const QMWiFi &w = list_WIFI[selectRow_];
    if (!QString::fromStdString(w.SSID).trimmed().isEmpty())
        ssidTextField->setText(QString::fromStdString(w.SSID));
    // Row 0 is the machine's own network, with its saved password.
    passwordTextField->setText(selectRow_ == 0 ? QString::fromStdString(w.password.reveal()) : QString());
    lastPwd = passwordTextField->text();
}

void QMWiFiListView::updateBtnNextStepState()
{
    const QString ssid = ssidTextField->text();
    const bool ok = !ssid.trimmed().isEmpty() && ssid.toUtf8().size() <= kMaxSSIDChars
        && passwordTextField->text().size() <= kMaxPasswordChars;
    nextBtn->setDisable(!ok);
}

void QMWiFiListView::back()
{
    ++generation_;
    selectRow_ = 0;
    ssidTextField->clear();
    passwordTextField->clear();
    focusFrame(nullptr);
    backPreviousView();
}

void QMWiFiListView::next() { handOver(false, true, "打印端口被占用，无法配置打印机"); }

// ---- the manual page ----

QMNetworkWithManualAddition::QMNetworkWithManualAddition()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(60, 30, 60, 20);
    layout->addWidget(titleLabel(qtext("请输入打印机要连接的无线网络"), this));
    layout->addSpacing(8);
    auto *hint = bodyLabel(
        qtext("本机的Wi-"
              "Fi未开启，请手动输入无线网络名称和密码。可先打印打印机的无线网络信息页，查看打印机能搜索到的网络。"),
        this);
    layout->addWidget(hint);
    layout->addSpacing(16);
    layout->addWidget(bodyLabel(qtext("无线网络名称"), this));
    layout->addWidget(ssidView);
    layout->addWidget(bodyLabel(qtext("无线网络密码"), this));
    auto *pw = new QHBoxLayout;
    pw->addWidget(passwordView, 1);
    pw->addWidget(showPwdBtn);
    layout->addLayout(pw);
    layout->addSpacing(12);
    printWiFiHomePage = new qm::QMButton(qtext("打印无线网络信息页"), this);
    blueFill(printWiFiHomePage, QColor(0x4E, 0x8D, 0xE3));
    auto *print = new QHBoxLayout;
    print->addWidget(printWiFiHomePage);
    print->addStretch();
    layout->addLayout(print);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(previous);
    buttons->addStretch();
    buttons->addWidget(nextBtn);
    layout->addLayout(buttons);
    connect(printWiFiHomePage, &QAbstractButton::clicked, this, [this] { printWiFiList(); });
    connect(nextBtn, &QAbstractButton::clicked, this, [this] { nextView(); });
    connect(previous, &QAbstractButton::clicked, this, [this] { backPrevious(); });
    updateBtnNextStepState();
}

void QMNetworkWithManualAddition::backPrevious()
{
    ++generation_;
    backPreviousView();
}

void QMNetworkWithManualAddition::viewDidApear()
{
    QMNetworkPage::viewDidApear();
    updateBtnNextStepState();
    qm_resetShowPwdBtn();
}

void QMNetworkWithManualAddition::printWiFiList()
{
    qmLog().info("print WiFi list");
    if (!printer)
        return;
    QPointer<QMNetworkWithManualAddition> self(this);
    auto p = printer;
    printWiFiHomePage->setEnabled(false);
    busyCheck_(p->printerType(), true, false, [self, p](Busy busy) {
        if (!self)
            return;
        if (busy != Busy::idle) {
            self->printWiFiHomePage->setEnabled(true);
            qmLog().warn("printer is busy now");
            tips(busy == Busy::printSystemError ? kPrintSystemErrorText : "打印端口被占用，无法打印无线网络信息页。");
            return;
        }
        // The wake's outcome does not matter; the page request's does. The
        // button waits for it (the exchange's own time-outs bound the wait).
        QMManager::qm_wakeUpPrinter(p->usbObj.URI, p->usbObj.locationID, [self, p](bool, const std::string &) {
            QMManager::shared().printingWiFiInfoFromPrinter(
                p->usbObj.URI, p->usbObj.locationID, p->printerType(), [self](CodeResult judged) {
                    if (!self)
                        return;
                    // Code 0: a reply head that echoes 0xFF84 came. No answer,
                    // only another command's answer or a printer that is gone
                    // is a failure, never reported as sent.
                    const bool sent = judged.code == 0;
                    if (!sent)
                        qmLog().error("Wi-Fi page request not answered (code {})", judged.code);
                    self->printWiFiHomePage->setEnabled(true);
                    tips(sent ? kWiFiPageSent : kWiFiPageFailed);
                });
        });
    });
}

void QMNetworkWithManualAddition::nextView() { handOver(true, false, "打印端口被占用，无法打印无线网络信息页。"); }

} // namespace lanyard
