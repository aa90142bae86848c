#include "uninstaller/Views/QMFinishView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "appkit/QMLocalized.h"
#include "appkit/QMUtility.h"
#include "appkit/qt/QMButton.h"
#include "uninstaller/Views/QMUninstallTexts.h"

namespace uninstaller {

QMFinishView::QMFinishView(std::function<void()> quit)
    : quit_(std::move(quit))
    , conLabel_(new QLabel(this))
    , finishButton_(new qm::QMButton(QString::fromUtf8(kTextFinish), this))
{
    setObjectName("QMFinishView");
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(48, 24, 48, 24);
    page->addStretch(1);
    const std::string done = qm::localized(kTextDone);
    if (qm::isSafe(done))
        conLabel_->setText(QString::fromStdString(done));
    conLabel_->setAlignment(Qt::AlignCenter);
    conLabel_->setWordWrap(true);
    QFont big = conLabel_->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    conLabel_->setFont(big);
    page->addWidget(conLabel_);
    page->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    finishButton_->setState(1);
    finishButton_->setMinimumSize(110, 34);
    bottom->addWidget(finishButton_);
    page->addLayout(bottom);
    quitTimer_.setSingleShot(true);
    connect(&quitTimer_, &QTimer::timeout, this, &QMFinishView::finishAction);
    connect(finishButton_, &QAbstractButton::clicked, this, &QMFinishView::finishAction);
}

void QMFinishView::viewDidApear()
{
    QMView::viewDidApear();
    quitTimer_.start(quitDelay_);
}

void QMFinishView::finishAction()
{
    quitTimer_.stop();
    if (quit_)
        quit_();
}

} // namespace uninstaller
