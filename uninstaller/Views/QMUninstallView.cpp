#include "uninstaller/Views/QMUninstallView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

#include "appkit/QMExceptionHandler.h"
#include "appkit/QMLocalized.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMSpinner.h"
#include "platform/dispatch/dispatch.h"
#include "uninstaller/Views/QMUninstallTableCellView.h"
#include "uninstaller/Views/QMUninstallTexts.h"

namespace uninstaller {

namespace {

QString fill(const char *key, const std::string &value)
{
    return QString::fromStdString(qm::formatText(qm::localized(key), {value}));
}

} // namespace

QMUninstallView::QMUninstallView()
    : table_(new QListWidget(this))
    , deleteOneBtn_(new qm::QMButton(QString::fromUtf8(kTextDelete), this))
    , deleteAllBtn_(new qm::QMButton(QString::fromUtf8(kTextDeleteAll), this))
    , spinner_(new qm::QMSpinner(this))
    , status_(new QLabel(this))
{
    setObjectName("QMUninstallView");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(32, 24, 32, 24);
    auto *title = new QLabel(QString::fromStdString(qm::localized(kTextTitle)), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title->setFont(big);
    page->addWidget(title);
    auto *header = new QLabel(QString::fromStdString(qm::localized(kTextColumn)), this);
    page->addWidget(header);
    table_->setSelectionMode(QAbstractItemView::NoSelection); // rows highlight themselves
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setStyleSheet("QListWidget { border: 1px solid #C1DBFF; background: white; }");
    page->addWidget(table_, 1);
    auto *bottom = new QHBoxLayout;
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    bottom->addWidget(spinner_);
    bottom->addWidget(status_, 1);
    bottom->addWidget(deleteOneBtn_);
    bottom->addWidget(deleteAllBtn_);
    page->addLayout(bottom);
    for (qm::QMButton *b : {deleteOneBtn_, deleteAllBtn_})
        b->setMinimumSize(110, 34);
    deleteOneBtn_->setState(0);
    deleteAllBtn_->setState(1);
    updateButtons();
    connect(deleteOneBtn_, &QAbstractButton::clicked, this, &QMUninstallView::deleteOneAction);
    connect(deleteAllBtn_, &QAbstractButton::clicked, this, &QMUninstallView::deleteAllAction);
    connect(table_, &QListWidget::itemPressed, this, [this](QListWidgetItem *item) { selectRowAt(table_->row(item)); });
}

template <class R> void QMUninstallView::runOffMain(std::function<R()> work, std::function<void(R)> done)
{
    QPointer<QMUninstallView> self(this);
    platform::dispatch::globalQueue().async([self, work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<R>(work());
        platform::dispatch::mainQueue().async([self, result, done] {
            if (self)
                done(std::move(*result));
        });
    });
}

void QMUninstallView::viewDidApear()
{
    QMView::viewDidApear();
    selectRow_ = -1;
    reloadTableView();
}

void QMUninstallView::reloadTableView()
{
    const unsigned generation = ++listGeneration_;
    listing_ = true;
    updateButtons();
    using Listing = platform::cups::Result<std::vector<QMPrinter>>;
    runOffMain<Listing>([] { return QMUninstallManager::shared().configUninstallPrinters(); },
        [this, generation](Listing listing) {
            if (generation != listGeneration_)
                return; // a later reload answers
            listing_ = false;
            list_printer_ = listing.value.value_or(std::vector<QMPrinter> {});
            listError_ = listing ? std::string() : listing.error.message;
            if (!listing)
                status_->setText(fill(kTextListFailed, listError_));
            else if (!working_)
                status_->clear();
            if (selectRow_ >= std::int64_t(list_printer_.size()))
                selectRow_ = -1;
            table_->clear();
            for (std::size_t i = 0; i < list_printer_.size(); ++i) {
                auto *item = new QListWidgetItem(table_);
                auto *cell = new QMUninstallTableCellView;
                cell->setObjectName("QMUninstallTableCellView");
                cell->label1()->setText(QString::fromStdString(list_printer_[i].printerType));
                cell->setIsSelect(std::int64_t(i) == selectRow_);
                item->setSizeHint(cell->sizeHint());
                table_->setItemWidget(item, cell);
            }
            updateButtons();
            emit tableReloaded();
        });
}

void QMUninstallView::selectRowAt(int row)
{
    if (row < 0 || row >= int(list_printer_.size()))
        return;
    selectRow_ = row;
    updateButtons();
    for (int i = 0; i < table_->count(); ++i)
        if (auto *cell = qobject_cast<QMUninstallTableCellView *>(table_->itemWidget(table_->item(i))))
            cell->setIsSelect(i == row);
}

void QMUninstallView::setWorking(const QString &text)
{
    working_ = true;
    status_->setText(text);
    spinner_->startAnimation();
    updateButtons();
}

void QMUninstallView::stopWorking()
{
    working_ = false;
    spinner_->stopAnimation();
    status_->clear();
    updateButtons();
}

// Nothing starts while the page works or its list is on its way.
void QMUninstallView::updateButtons()
{
    deleteOneBtn_->setEnabled(!working_ && !listing_ && selectRow_ >= 0);
    deleteAllBtn_->setEnabled(!working_ && !listing_);
}

void QMUninstallView::showAlert(const QString &text, const QString &button)
{
    lastAlert = qm::QMCommonAlert::qm_showTips(text, button);
}

void QMUninstallView::showWorkingAlertView(const QString &text, bool scanning)
{
    if (scanning) {
        showAlert(QString::fromUtf8(kTextScanning), QString::fromUtf8(kTextOK));
        return;
    }
    showAlert(fill(kTextPrinting, text.toStdString()), QString::fromUtf8(kTextOK));
}

void QMUninstallView::showBusy(const BusyResult &busy)
{
    qm::appLog()->error("Printer is Busy!");
    if (busy.busy == Busy::unknown)
        showAlert(fill(kTextJobsUnknown, busy.error), QString::fromUtf8(kTextOK));
    else
        showWorkingAlertView(QString(), busy.busy == Busy::scanning);
}

void QMUninstallView::deleteOneAction()
{
    qm::appLog()->info("Delete One");
    if (working_ || listing_)
        return;
    if (selectRow_ < 0 || selectRow_ >= std::int64_t(list_printer_.size())) {
        qm::appLog()->info("No Selected Printer!");
        return;
    }
    if (list_printer_.size() == 1) {
        qm::appLog()->info("Only One Printer!");
        removeAllPrinter();
        return;
    }
    const QMPrinter printer = list_printer_[std::size_t(selectRow_)];
    setWorking(QString::fromUtf8(kTextChecking));
    runOffMain<BusyResult>([printer] { return QMUninstallManager::shared().availableUninstallOne(printer); },
        [this, printer](BusyResult busy) {
            if (busy.busy != Busy::none) {
                stopWorking();
                showBusy(busy);
                return;
            }
            setWorking(QString::fromUtf8(kTextDeleting));
            using Deleted = std::pair<bool, std::string>;
            runOffMain<Deleted>(
                [printer] {
                    std::string error;
                    const bool ok = QMUninstallManager::shared().qm_deletePrinter(printer.ppdName, &error);
                    return Deleted {ok, error};
                },
                [this, printer](Deleted deleted) {
                    stopWorking();
                    if (deleted.first) {
                        selectRow_ = -1;
                        deleteOneBtn_->setEnabled(false);
                        showAlert(fill(kTextDeleted, printer.printerType), QString::fromUtf8(kTextContinue));
                    } else {
                        showAlert(fill(kTextDeleteFailed, printer.printerType + ": " + deleted.second),
                            QString::fromUtf8(kTextOK));
                    }
                    reloadTableView();
                });
        });
}

void QMUninstallView::deleteAllAction()
{
    qm::appLog()->info("Delete All");
    if (working_ || listing_)
        return;
    if (!listError_.empty()) {
        // Without the list the queues would stay and the suite go: nothing
        // is removed; the list is asked for again.
        qm::appLog()->error("the queues could not be read: nothing removed");
        showAlert(fill(kTextNothingRemoved, listError_), QString::fromUtf8(kTextOK));
        reloadTableView();
        return;
    }
    removeAllPrinter();
}

void QMUninstallView::removeAllPrinter()
{
    const std::vector<QMPrinter> list = list_printer_;
    setWorking(QString::fromUtf8(kTextChecking));
    runOffMain<BusyResult>([list] { return QMUninstallManager::shared().availableUninstallAll(list); },
        [this, list](BusyResult busy) {
            if (busy.busy != Busy::none) {
                stopWorking();
                showBusy(busy);
                return;
            }
            auto &manager = QMUninstallManager::shared();
            manager.setCloseEnable(kCloseIgnore);
            setWorking(QString::fromUtf8(kTextRemoving));
            runOffMain<RemovalResult>([list] { return QMUninstallManager::shared().removeAll(list); },
                [this](RemovalResult result) {
                    stopWorking();
                    auto &manager = QMUninstallManager::shared();
                    using O = RemovalResult::Outcome;
                    switch (result.outcome) {
                    case O::cancelled:
                        manager.setCloseEnable(kCloseAsk);
                        return;
                    case O::packagesBusy:
                        manager.setCloseEnable(kCloseAsk);
                        showAlert(fill(kTextPackagesBusy, result.message), QString::fromUtf8(kTextOK));
                        return;
                    case O::scriptFailed:
                        // Queues may have gone before the suite failed: the list says.
                        manager.setCloseEnable(kCloseAsk);
                        showAlert(fill(kTextScriptFailed, result.message), QString::fromUtf8(kTextOK));
                        reloadTableView();
                        return;
                    case O::queuesLeft:
                        manager.setCloseEnable(kCloseAsk);
                        showAlert(fill(kTextQueuesLeft, result.message), QString::fromUtf8(kTextOK));
                        reloadTableView();
                        return;
                    case O::done: {
                        list_printer_.clear();
                        table_->clear();
                        updateButtons();
                        QStringList warnings;
                        for (const auto &w : result.warnings)
                            warnings << QString::fromStdString(w);
                        emit removalDone(warnings);
                        if (auto next = progressView.lock())
                            pushView(next);
                        return;
                    }
                    }
                });
        });
}

} // namespace uninstaller
