#include "appkit/qt/QMView.h"

#include <QCoreApplication>
#include <QPalette>

#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMWindow.h"

namespace qm {

QMView::QMView()
    : QWidget(nullptr)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

QMView::~QMView() = default;

QString QMView::description() const
{
    return QStringLiteral("<%1: 0x%2>").arg(QString::fromLatin1(metaObject()->className())).arg(quintptr(this), 0, 16);
}

void QMView::release(QMView *view)
{
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        delete view;
    else
        view->deleteLater();
}

QMWindow *QMView::orvaneWindow() const { return qobject_cast<QMWindow *>(window()); }

void QMView::pushView(const std::shared_ptr<QMView> &next)
{
    if (!next)
        return;
    const char *form = isWifiToolFlavour() ? "go to 👉🏻{}" : "go to👉🏻{}";
    appLog()->info(fmt::runtime(form), next->description().toStdString());
    next->preView_ = weak_from_this().lock();
    if (!next->preView_)
        appLog()->error(
            "pushView: {} is not held by a shared pointer (use QMView::create)", description().toStdString());
    if (auto *w = orvaneWindow())
        w->setContentView(next);
}

void QMView::backPreviousView()
{
    if (!preView_)
        return;
    const char *form = isWifiToolFlavour() ? "pre step👉🏻{}" : "back to👉🏻{}";
    appLog()->info(fmt::runtime(form), preView_->description().toStdString());
    if (auto *w = orvaneWindow())
        w->setContentView(preView_);
}

void QMView::viewDidMoveToWindow()
{
    auto *w = orvaneWindow();
    if (w && w->contentView().get() == this)
        viewDidApear();
}

void QMView::viewDidApear() { }

} // namespace qm
