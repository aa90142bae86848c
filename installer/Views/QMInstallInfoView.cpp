#include "installer/Views/QMInstallInfoView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMWindow.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Views/QMWiFIConfigFailView.h"
#include "installer/Views/QMWiFiPages.h"
#include "installer/Views/QMWiFiPrinterFailPage.h"
#include "installer/Views/QMWiFiTexts.h"
#include "platform/dispatch/dispatch.h"

namespace installer {

namespace {
const char *const kStepTexts[4] = {kTextStep1, kTextStep2, kTextStep3, kTextStep4};
} // namespace

QMInstallInfoView::QMInstallInfoView(Install install, QMSNSearch::Discovery discovery)
    : install_(std::move(install))
    , search_(std::move(discovery))
    , status_(new QLabel(this))
{
    setObjectName("QMInstallInfoView");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 24, 48, 24);
    page->addStretch(1);
    auto *bar = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        steps_[i] = new QLabel(this);
        steps_[i]->setAlignment(Qt::AlignCenter);
        steps_[i]->setMinimumWidth(130);
        bar->addWidget(steps_[i]);
    }
    page->addLayout(bar);
    page->addSpacing(32);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    page->addWidget(status_);
    page->addStretch(2);
    auto *previous = new qm::QMButton(localizedText(kTextPrevious), this);
    previous->setMinimumSize(110, 34);
    previous->hide();
    previous_ = previous;
    addButtonRow(page, previous_, nullptr);
    connect(previous_, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
    searchTimer_.setInterval(std::chrono::seconds(1));
    connect(&searchTimer_, &QTimer::timeout, this, &QMInstallInfoView::searchTick);
    showStep(1);
}

QMInstallInfoView::~QMInstallInfoView() = default;

void QMInstallInfoView::viewDidApear()
{
    QMView::viewDidApear();
    retries_ = 0;
    previous_->hide();
    status_->setStyleSheet({});
    if (stepValue_ == 3) {
        installEnded();
        return;
    }
    changeStepState(stepValue_);
}

void QMInstallInfoView::installEnded()
{
    // Shown again at step 3: the installing road came back. A cancelled
    // prompt returns to the page where the network was chosen; rights that
    // could not be had (or a queue list that cannot be read) are told here,
    // with the way back; a failed install script tells of the printer.
    const InstallFailureInfo failure = installFailure_ ? installFailure_() : InstallFailureInfo {};
    qmLog().info("the installation came back ({})", int(failure.kind));
    stepValue_ = 2;
    const uint64_t generation = ++generation_;
    if (installFailureTold(failure.kind)) {
        showStep(3);
        status_->setText(installFailureText(failure));
        status_->setStyleSheet(QStringLiteral("color:#E62B2B;"));
        previous_->show();
        return;
    }
    QTimer::singleShot(0, this, [this, generation, failure] {
        if (!current(generation))
            return;
        if (failure.kind == InstallFailure::cancelled)
            backPreviousView();
        else
            showFailePage(false);
    });
}

void QMInstallInfoView::showStep(int active)
{
    // Done steps are green with a check, the active one blue, the rest grey.
    for (int i = 0; i < 4; ++i) {
        const int step = i + 1;
        QString text = localizedText(kStepTexts[i]);
        QString colour = "#C2C2C2";
        if (step < active)
            text = QStringLiteral("✓ ") + text, colour = "#74CB63";
        else if (step == active)
            colour = "#4E8DE3";
        steps_[i]->setText(QStringLiteral("%1\n%2").arg(step).arg(text));
        steps_[i]->setStyleSheet(QStringLiteral("color: %1; border-top: 3px solid %1; padding-top: 6px;").arg(colour));
    }
}

void QMInstallInfoView::changeStepState(int step)
{
    if (step == 2)
        configureWiFi();
}

bool QMInstallInfoView::current(uint64_t generation) const
{
    auto *window = orvaneWindow();
    return generation == generation_ && window && window->contentView().get() == this;
}

void QMInstallInfoView::configureWiFi()
{
    const uint64_t generation = ++generation_;
    search_.cancel();
    searchTimer_.stop();
    showStep(2);
    status_->setText(localizedText(kTextConfiguring));
    if (!printer_) {
        onResult(WiFiConfigResult::failed, nullptr);
        return;
    }
    const auto request = setWiFiRequest(wifi_.ssid, wifi_.password);
    if (request.empty()) {
        // The pages before refuse such a network; nothing is cut here either.
        qmLog().error("network does not fit the printer: {}", wifiFieldsProblem(wifi_.ssid, wifi_.password.reveal()));
        onResult(WiFiConfigResult::failed, nullptr);
        return;
    }
    QPointer<QMInstallInfoView> self(this);
    sender_(printer_->URI(), request, [self, generation](std::optional<WiFiConfigResult> result) {
        platform::dispatch::mainQueue().async([self, generation, result] {
            if (self)
                self->onHead(result, generation);
        });
    });
}

void QMInstallInfoView::onHead(std::optional<WiFiConfigResult> result, uint64_t generation)
{
    if (!current(generation)) {
        qmLog().info("late answer of the set Wi-Fi exchange dropped");
        return;
    }
    if (result) {
        onResult(*result, nullptr);
        return;
    }
    search_.start(printer_->SN(), [this, generation](WiFiConfigResult r, std::shared_ptr<QMPrinter> p) {
        searchTimer_.stop();
        if (current(generation))
            onResult(r, std::move(p));
    });
    searchTick(); // the first tick at once
    searchTimer_.start();
}

void QMInstallInfoView::searchTick()
{
    search_.tick();
    if (search_.running())
        status_->setText(QString::fromStdString(
            qm::formatText(qm::localized(kTextSearching), {std::to_string(int(search_.remainSec()))})));
}

void QMInstallInfoView::onResult(WiFiConfigResult result, std::shared_ptr<QMPrinter> printer)
{
    qmLog().info("Wi-Fi configuration result {}", int(result));
    switch (result) {
    case WiFiConfigResult::found:
        wifiPrinter_ = std::move(printer);
        stepValue_ = 3;
        showStep(3);
        status_->clear();
        if (install_)
            install_(wifiPrinter_);
        break;
    case WiFiConfigResult::notFound:
    case WiFiConfigResult::interfaceOff:
        showFailePage(result == WiFiConfigResult::interfaceOff);
        break;
    case WiFiConfigResult::wrongEcho:
        qmLog().info("wrong command echo, retries so far {}", retries_);
        if (retries_ < 2) {
            ++retries_;
            emit resultHandled(int(result));
            changeStepState(stepValue_);
            return;
        }
        QMApp::shared().setStatus_quit(kQuitAsk);
        nextView(wifiConfigFailView());
        break;
    case WiFiConfigResult::failed:
        QMApp::shared().setStatus_quit(kQuitAsk);
        nextView(wifiConfigFailView());
        break;
    }
    emit resultHandled(int(result));
}

void QMInstallInfoView::showFailePage(bool interfaceError)
{
    auto page = failePage();
    if (!page) {
        qmLog().error("no printer failure page to show");
        return;
    }
    page->showInterfaceError = interfaceError;
    pushView(page);
}

void QMInstallInfoView::nextView(std::shared_ptr<qm::QMView> page)
{
    if (!page) {
        qmLog().error("no configuration failure page to show");
        return;
    }
    const uint64_t generation = generation_;
    std::weak_ptr<qm::QMView> weak = page;
    QTimer::singleShot(failDelay_, this, [this, generation, weak] {
        auto page = weak.lock();
        if (page && current(generation))
            pushView(page);
    });
}

} // namespace installer
