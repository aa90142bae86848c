#include "installer/Views/QMSearchView.h"

#include <QCloseEvent>
#include <QHBoxLayout>

#include "appkit/qt/QMSpinner.h"
#include "installer/Manager/QMLog.h"
#include "installer/Views/QMViewsSupport.h"

namespace installer::views {

QMSearchView::QMSearchView(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , message_(new QLabel(this))
{
    setObjectName("QMSearchView");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#QMSearchView { background: #FFFFFF; }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *spinner = new qm::QMSpinner(this);
    spinner->setFixedSize(24, 24);
    spinner->startAnimation();
    layout->addWidget(spinner);
    layout->addSpacing(10);
    message_->setStyleSheet(QStringLiteral("color:%1; font-size:14px").arg(kTextColor.name()));
    layout->addWidget(message_, 1);
    setFixedSize(380, 96);
}

void QMSearchView::center()
{
    const QSize size = frameGeometry().size();
    move(parentFrame.x() + (parentFrame.width() - size.width()) / 2,
        parentFrame.y() + (parentFrame.height() - size.height()) / 2);
}

void QMSearchView::runOver(QWidget *window)
{
    if (window)
        parentFrame = window->frameGeometry();
    center();
    show();
    raise();
}

void QMSearchView::setStopModalState()
{
    qmLog().info("---------setStopModalState");
    stopping_ = true;
    close();
    stopping_ = false;
}

void QMSearchView::closeEvent(QCloseEvent *event)
{
    if (stopping_)
        event->accept();
    else
        event->ignore();
}

} // namespace installer::views
