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
    conLabel_->setTextFormat(Qt::PlainText);
    setWarnings({});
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

void QMFinishView::setWarnings(const QStringList &warnings)
{
    warnings_ = warnings;
    if (warnings_.isEmpty()) {
        const std::string done = qm::localized(kTextDone);
        conLabel_->setText(qm::isSafe(done) ? QString::fromStdString(done) : QString());
        return;
    }
    conLabel_->setText(
        QString::fromStdString(qm::localized(kTextDoneWithWarnings)) + "\n" + warnings_.join(QLatin1Char('\n')));
}

void QMFinishView::viewDidApear()
{
    QMView::viewDidApear();
    // Warnings are read at the user's pace.
    if (warnings_.isEmpty())
        quitTimer_.start(quitDelay_);
}

void QMFinishView::finishAction()
{
    quitTimer_.stop();
    if (quit_)
        quit_();
}

} // namespace uninstaller
