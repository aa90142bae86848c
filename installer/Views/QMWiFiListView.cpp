#include "installer/Views/QMWiFiListView.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMCheckBoxImageButton.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMSpinner.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMWifiTableviewCellView.h"
#include "appkit/qt/QMWindow.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMScript.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMViewsSupport.h"
#include "installer/Views/QMWiFiConfig.h"
#include "installer/Views/QMWiFiPages.h"
#include "installer/Views/QMWiFiTexts.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

namespace {

constexpr int kMaxSSIDChars = 32;
constexpr const char *kImageHidden = "Rectangle 394";
constexpr const char *kImageShown = "icon_selected 1";

} // namespace

QMWiFiListView::QMWiFiListView(std::weak_ptr<QMInstallInfoView> installInfo)
    : installInfo_(std::move(installInfo))
    , wifiListView_(new qm::QMListView(this))
    , ssid_(new qm::QMTextfield(this))
    , password_(new qm::QMPasswordField(this))
    , showPwd_(new qm::QMCheckBoxImageButton(this))
    , next_(new qm::QMDefaultStyleBtn(localizedText(kTextNext), this))
    , previous_(new qm::QMPreviousStyleBtn(localizedText(kTextPrevious), this))
    , refresh_(new qm::QMButton(localizedText(kTextRefresh), this))
    , spinner_(new qm::QMSpinner(this))
    , hint_(new QLabel(this))
{
    setObjectName("QMWiFiListView");
    checkerLife_.setSingleShot(true);
    checkerLife_.setInterval(kLocationWait);
    // The checker lives only for the wait: a later report is not received.
    connect(&checkerLife_, &QTimer::timeout, this, [this] { checker_.reset(); });
    ff_configViews();
}

QMWiFiListView::~QMWiFiListView() { disconnect(focus_); }

void QMWiFiListView::ff_configViews()
{
    ssidView_ = fieldFrame("ssidView", ssid_, this);
    passwordView_ = fieldFrame("passwordView", password_, this);
    ssid_->setFrame(false);
    password_->setFrame(false);
    ssid_->setDelegate(this);
    refuseLongerThan(password_, int(QMCommonUtils::qm_maxLengthBy(0)));
    showPwd_->setText(localizedText(kTextShowPassword));
    showPwd_->setCheckable(true);
    showPwd_->setImages(views::installerImage(kImageHidden), views::installerImage(kImageShown));
    refresh_->setTextOnColor(Qt::white);
    refresh_->setBorderOnColor(QColor(0x80B5FF));
    refresh_->setOnBlackColor(QColor(0x80B5FF));
    refresh_->defaultColor = refresh_->defaultBorderColor = QColor(0x80B5FF);
    refresh_->pressColor = refresh_->pressBorderColor = QColor(0x4E8DE3);
    refresh_->setState(1);
    refresh_->setMinimumSize(90, 30);
    spinner_->setFixedSize(24, 24);
    spinner_->hide();
    previous_->setDisable(false);
    next_->setDisable(true);
    for (QWidget *b : {static_cast<QWidget *>(previous_), static_cast<QWidget *>(next_)})
        b->setMinimumSize(110, 34);
    hint_->setWordWrap(true);
    hint_->setStyleSheet("color: #D2212B;");

    wifiListView_->setHeaderTitles({QString::fromStdString(qm::localized("网络名称")),
        QString::fromStdString(qm::localized("安全性")), QString::fromStdString(qm::localized("信号强度"))});
    wifiListView_->setMinimumHeight(180);
    wifiListView_->tableView()->setSelectionMode(QAbstractItemView::NoSelection);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 20, 48, 24);
    page->addWidget(titleLabel(kTextListTitle, this));
    page->addSpacing(12);
    page->addWidget(wifiListView_, 1);
    auto *refreshRow = new QHBoxLayout;
    refreshRow->addStretch(1);
    refreshRow->addWidget(spinner_);
    refreshRow->addWidget(refresh_);
    page->addLayout(refreshRow);
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(localizedText(kTextSSID), this), 0, 0);
    grid->addWidget(ssidView_, 0, 1);
    grid->addWidget(new QLabel(localizedText(kTextPassword), this), 1, 0);
    grid->addWidget(passwordView_, 1, 1);
    grid->addWidget(showPwd_, 1, 2);
    grid->addWidget(hint_, 2, 1, 1, 2);
    page->addLayout(grid);
    addButtonRow(page, previous_, next_);

    connect(wifiListView_->tableView(), &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { tableViewShouldSelectRow(wifiListView_->tableView()->row(item)); });
    connect(password_, &QLineEdit::textEdited, this, [this] { passwordEdited(); });
    connect(ssid_, &QLineEdit::editingFinished, this, &QMWiFiListView::controlTextDidEndEditing);
    connect(password_, &QLineEdit::editingFinished, this, &QMWiFiListView::controlTextDidEndEditing);
    focus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now == password_)
            controlDidBecomeFirstResponder({qm::kTextFieldDidBecomeFirstResponder, password_});
    });
    connect(showPwd_, &QAbstractButton::toggled, this, &QMWiFiListView::showPassword);
    connect(refresh_, &QAbstractButton::clicked, this, &QMWiFiListView::updateWifiList);
    connect(next_, &QAbstractButton::clicked, this, &QMWiFiListView::next);
    connect(previous_, &QAbstractButton::clicked, this, &QMWiFiListView::back);
}

QMWiFiListViewModel &QMWiFiListView::viewModel()
{
    if (!viewModel_)
        viewModel_ = std::make_unique<QMWiFiListViewModel>();
    return *viewModel_;
}

void QMWiFiListView::viewDidApear()
{
    QMView::viewDidApear();
    qm_resetShowPwdBtn();
}

bool QMWiFiListView::isShown() const
{
    auto *window = orvaneWindow();
    return window && window->contentView().get() == this;
}

void QMWiFiListView::ff_discoverPrinterAndUpdataWIFIList()
{
    qm_stopRefresh();
    // A row other than the first chosen on an earlier visit stays chosen and
    // the list is not fetched again.
    if (selectRow_ != 0) {
        qmLog().info("did selected row:{}", selectRow_);
        updateWiFiListView();
        updateTextfieldSSIDAndPWD();
        updateBtnNextStepState();
        wifiListView_->tableView()->scrollToItem(wifiListView_->tableView()->item(int(selectRow_)));
        return;
    }
    selectRow_ = 0;
    updateWiFiListView();
    wifiListView_->tableView()->scrollToTop();
    ssid_->setDelegate(this);
    askLocation(true);
}

void QMWiFiListView::askLocation(bool readPassword)
{
    // One answer per question: the first report decides, a newer question or
    // the page's departure makes it stale.
    const uint64_t generation = ++generation_;
    checker_ = checkerFactory_ ? checkerFactory_() : std::make_shared<QMLocationPermissionChecker>();
    checkerLife_.start();
    QPointer<QMWiFiListView> self(this);
    checker_->checkLocationPermission([self, generation, readPassword](platform::location::Authorization status) {
        if (!self || self->generation_ != generation) {
            qmLog().info("location answer {} dropped: the question is no longer open", int(status));
            return;
        }
        ++self->generation_;
        const uint64_t answered = self->generation_;
        if (!readPassword || status != platform::location::Authorization::Authorized) {
            self->changeLocation(status);
            return;
        }
        // The saved password is read off the UI thread (the Wi-Fi service may
        // take its time); the list is fetched once it is known.
        std::weak_ptr<QMView> weak = self->weak_from_this();
        platform::dispatch::globalQueue().async([weak, answered, status] {
            QMApp::shared().checkPassword();
            const std::string joined = QMApp::shared().selectedSSID();
            platform::dispatch::mainQueue().async([weak, answered, status, joined] {
                auto self = std::static_pointer_cast<QMWiFiListView>(weak.lock());
                if (!self || self->generation_ != answered)
                    return;
                self->currentSSID_ = joined;
                self->enableRefresh_ = true;
                self->changeLocation(status);
            });
        });
    });
}

void QMWiFiListView::changeLocation(platform::location::Authorization status)
{
    if (!isShown()) {
        qmLog().info("current view is not visible!");
        return;
    }
    using platform::location::Authorization;
    if (status != Authorization::NotDetermined && status != Authorization::Denied) {
        fetchWIFIList();
        return;
    }
    qm_stopRefresh();
    QPointer<QMWiFiListView> self(this);
    lastAlert = qm::QMCommonAlert::qm_showAlert(localizedText(kTextLocation), localizedText(kTextGoToSettings),
        localizedText(kTextCancel), [self](int response) {
            if (response == qm::kAlertFirstButtonReturn)
                platform::dispatch::globalQueue().async([] { QMScript::qm_openSystemPane(0); });
            // The page leaves unless it already did.
            if (self && self->isShown())
                self->back();
        });
}

void QMWiFiListView::fetchWIFIList()
{
    editedSSID_ = false;
    qm_startLoading();
    const uint64_t generation = generation_;
    QPointer<QMWiFiListView> self(this);
    viewModel().fetchWIFIList([self, generation] {
        if (!self || self->generation_ != generation)
            return;
        self->updateWiFiListView();
        self->updateTextfieldSSIDAndPWD();
        self->updateBtnNextStepState();
        self->qm_stopRefresh();
        emit self->listUpdated();
    });
}

void QMWiFiListView::updateWifiList()
{
    if (!enableRefresh_) {
        qmLog().info("🈲 Disable Click");
        return;
    }
    selectRow_ = 0;
    askLocation(false);
}

void QMWiFiListView::qm_startLoading()
{
    enableRefresh_ = false;
    spinner_->show();
    spinner_->startAnimation();
    refresh_->setTitle(QString());
    refresh_->setEnabled(false);
}

void QMWiFiListView::qm_stopRefresh()
{
    spinner_->stopAnimation();
    spinner_->hide();
    refresh_->setTitle(localizedText(kTextRefresh));
    refresh_->setEnabled(true);
    enableRefresh_ = true;
}

void QMWiFiListView::updateWiFiListView()
{
    auto *table = wifiListView_->tableView();
    table->clear();
    const auto list = viewModel().list_WIFI();
    for (std::size_t row = 0; row < list.size(); ++row) {
        const QMWiFi &wifi = list[row];
        auto *cell = new qm::QMWifiTableviewCellView;
        cell->setObjectName("QMWifiTableviewCellView");
        cell->updateDataBy({QString::fromStdString(wifi.ssid), long(wifi.rssi),
            static_cast<unsigned long>(wifi.authMode), QString::fromStdString(wifi.authModeLabel().value_or(""))});
        cell->setIsSelect(int64_t(row) == selectRow_);
        wifiListView_->appendRow(cell);
    }
}

void QMWiFiListView::tableViewShouldSelectRow(int row)
{
    editedSSID_ = false;
    selectRow_ = row;
    ssid_->clearFocus();
    password_->clearFocus();
    updateWiFiListView();
    updateTextfieldSSIDAndPWD();
    updateBtnNextStepState();
}

void QMWiFiListView::updateTextfieldSSIDAndPWD()
{
    qmLog().info("select row👉🏻{}", selectRow_);
    const auto list = viewModel().list_WIFI();
    if (list.empty() || selectRow_ < 0 || std::size_t(selectRow_) >= list.size())
        return;
    const QMWiFi &wifi = list[std::size_t(selectRow_)];
    if (!wifi.ssid.empty())
        ssid_->setText(QString::fromStdString(wifi.ssid));
    // Row 0 is the machine's own network, with the password it saved.
    password_->setText(selectRow_ == 0 ? QString::fromStdString(wifi.password.reveal()) : QString());
    lastPwd_ = password_->text();
}

const QMWiFi &QMWiFiListView::selectedWiFi()
{
    const auto list = viewModel().list_WIFI();
    if (!list.empty() && !editedSSID_) {
        if (selectRow_ >= 0 && std::size_t(selectRow_) < list.size())
            selectedWiFi_ = list[std::size_t(selectRow_)];
        return selectedWiFi_;
    }
    selectedWiFi_.ssid = ssid_->text().toStdString();
    selectedWiFi_.password = platform::Secret(password_->text().toStdString());
    selectedWiFi_.authMode = 0;
    return selectedWiFi_;
}

void QMWiFiListView::controlDidBecomeFirstResponder(const qm::QMNotification &notification)
{
    const bool ssid = notification.object == ssid_;
    setFrameColour(ssidView_, ssid ? kFocusedFrame : kPlainFrame);
    setFrameColour(passwordView_, ssid ? kPlainFrame : kFocusedFrame);
    lastPwd_ = password_->text();
}

void QMWiFiListView::controlTextDidChange(const qm::QMNotification &)
{
    // The name field: at most 32 characters, and the typed name is what Next sends.
    const std::string typed = ssid_->text().toStdString();
    const std::string cut = QMCommonUtils::qm_subString(typed, kMaxSSIDChars);
    if (cut != typed)
        ssid_->setText(QString::fromStdString(cut));
    editedSSID_ = true;
    qmLog().info("ssid:{}", cut);
    updateBtnNextStepState();
}

void QMWiFiListView::passwordEdited()
{
    // A character outside the allowed set never stays: the last accepted text returns.
    keepValidPassword(password_, lastPwd_);
    updateBtnNextStepState();
}

void QMWiFiListView::controlTextDidEndEditing()
{
    const std::string typed = ssid_->text().toStdString();
    const std::string cut = QMCommonUtils::qm_subString(typed, kMaxSSIDChars);
    if (cut != typed)
        ssid_->setText(QString::fromStdString(cut));
    updateBtnNextStepState();
}

void QMWiFiListView::updateBtnNextStepState()
{
    const std::string ssid = ssid_->text().trimmed().isEmpty() ? std::string() : ssid_->text().toStdString();
    const std::string password = password_->text().toStdString();
    // What the printer's fields take, then the password rule of the network's security.
    const std::string problem = wifiFieldsProblem(ssid, password);
    const bool legal = QMCommonUtils::qm_isLegalPwd(password, selectedWiFi().authMode);
    next_->setDisable(!problem.empty() || !legal);
    previous_->setDisable(false);
    hint_->setText(ssid.empty() ? QString() : QString::fromStdString(qm::localized(problem)));
}

void QMWiFiListView::showPassword(bool on)
{
    // The check button draws "icon_selected 1" while on, "Rectangle 394" while off.
    password_->setShowPassword(on);
}

void QMWiFiListView::qm_resetShowPwdBtn()
{
    showPwd_->setChecked(false);
    password_->setShowPassword(false);
}

void QMWiFiListView::next()
{
    password_->clearFocus();
    if (!printer) {
        qmLog().info("no available printer");
        return;
    }
    if (ssid_->text().isEmpty()) {
        qmLog().info("ssid is empty");
        return;
    }
    auto installInfo = installInfo_.lock();
    if (next_->disable() || !installInfo)
        return;
    leave();
    QMWiFi wifi;
    wifi.ssid = ssid_->text().toStdString();
    wifi.password = platform::Secret(password_->text().toStdString());
    installInfo->setWifi(std::move(wifi));
    installInfo->setPrinter(printer);
    installInfo->setStepValue(2);
    pushView(installInfo);
}

void QMWiFiListView::leave()
{
    // The open question, password read or fetch is dropped when it answers,
    // so its loading state ends here: coming back (from a failure page or a
    // cancelled installation) finds the spinner stopped and refresh allowed.
    ++generation_;
    checker_.reset();
    checkerLife_.stop();
    qm_stopRefresh();
}

void QMWiFiListView::back()
{
    leave();
    selectRow_ = 0;
    selectedWiFi_ = QMWiFi();
    ssid_->clear();
    password_->clear();
    lastPwd_.clear();
    setFrameColour(ssidView_, kPlainFrame);
    setFrameColour(passwordView_, kPlainFrame);
    backPreviousView();
}

} // namespace installer
