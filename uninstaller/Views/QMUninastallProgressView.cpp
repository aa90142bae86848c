#include "uninstaller/Views/QMUninastallProgressView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "appkit/QMLocalized.h"
#include "appkit/qt/QMProgressView.h"
#include "uninstaller/Manager/QMUninstallManager.h"
#include "uninstaller/Views/QMUninstallTexts.h"

namespace uninstaller {

QMUninastallProgressView::QMUninastallProgressView()
    : bar_(new qm::QMProgressView(this))
{
    setObjectName("QMUninastallProgressView");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 24, 48, 24);
    page->addStretch(1);
    auto *text = new QLabel(QString::fromStdString(qm::localized(kTextRemoving)), this);
    text->setAlignment(Qt::AlignCenter);
    page->addWidget(text);
    bar_->setMinimumHeight(12);
    page->addWidget(bar_);
    page->addStretch(1);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &QMUninastallProgressView::tick);
}

void QMUninastallProgressView::viewDidApear()
{
    QMView::viewDidApear();
    progressValue_ = 0;
    if (!timer_.isActive()) {
        timer_.start();
        tick(); // fired once at once
    }
}

void QMUninastallProgressView::tick()
{
    if (progressValue_ < 100) {
        progressValue_ += 2;
        bar_->setProgress(unsigned(progressValue_));
        return;
    }
    timer_.stop();
    QMUninstallManager::shared().setCloseEnable(kCloseQuit);
    if (auto next = finishView.lock())
        pushView(next);
}

} // namespace uninstaller
