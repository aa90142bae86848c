#include "lookout/qt/StatusWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "platform/dispatch/dispatch.h"

namespace lookout {

StatusWindow::StatusWindow(std::function<void(const std::string &)> openURL, std::string shopURL)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , shopURL_(std::move(shopURL))
{
    setWindowTitle("Lookout");
    // Shown in front, but the user's keyboard stays where it is.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    view_ = new QMShowView(std::move(openURL), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(view_->size());
}

void StatusWindow::showModel(QMMessageModel model)
{
    if (model.buyURL.empty())
        model.buyURL = shopURL_;
    view_->setModel(model);
    show();
    raise();
    if (onShown)
        onShown(view_->model());
}

void StatusWindow::closeView()
{
    view_->stopShowGIF();
    close();
}

void StatusWindow::closeEvent(QCloseEvent *event)
{
    spdlog::warn("状态监视器页面关闭");
    view_->stopShowGIF();
    event->accept();
}

void QtStatusView::showViewWithModel(const QMMessageModel &model)
{
    platform::dispatch::mainQueue().async([window = window_, model] {
        if (window)
            window->showModel(model);
    });
}

void QtStatusView::async_closeView()
{
    platform::dispatch::mainQueue().async([window = window_] {
        if (window)
            window->closeView();
    });
}

} // namespace lookout
