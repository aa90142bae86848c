#include "appkit/qt/QMWindow.h"

#include <QCloseEvent>

namespace qm {

QMWindow::QMWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
}

QMWindow::~QMWindow()
{
    // The page belongs to its shared owners, not to the window's children.
    if (content_) {
        takeCentralWidget();
        content_->setParent(nullptr);
    }
}

void QMWindow::closeNow()
{
    closingNow_ = true;
    close();
}

void QMWindow::closeEvent(QCloseEvent *event)
{
    if (closingNow_ || !closeHandler_ || closeHandler_()) {
        event->accept();
        return;
    }
    event->ignore();
}

void QMWindow::setContentView(std::shared_ptr<QMView> view)
{
    if (view == content_)
        return;
    if (content_) {
        takeCentralWidget();
        content_->hide();
        content_->setParent(nullptr);
    }
    auto old = std::exchange(content_, std::move(view));
    if (content_) {
        setCentralWidget(content_.get());
        content_->show();
        content_->viewDidMoveToWindow();
    }
    old.reset();
}

} // namespace qm
