// The status monitor's one window and the status view the printers talk to.
// The window comes to the front without taking the keyboard focus from the
// application the user is in.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "lookout/LookoutServices.h"
#include "lookout/qt/QMShowView.h"

namespace lookout {

class StatusWindow : public QWidget
{
    Q_OBJECT
public:
    explicit StatusWindow(std::function<void(const std::string &)> openURL, std::string shopURL);
    QMShowView *contentView() const { return view_; }
    // Fills the window and shows it in front, without activating it.
    void showModel(QMMessageModel model);
    void closeView();
    // Called after each message is on screen (the program's screenshots).
    std::function<void(const QMMessageModel &)> onShown;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QMShowView *view_;
    std::string shopURL_;
};

// The StatusView of the program: every call moves to the main queue, in order.
class QtStatusView : public StatusView
{
public:
    explicit QtStatusView(StatusWindow *window)
        : window_(window)
    {
    }
    void showViewWithModel(const QMMessageModel &model) override;
    void async_closeView() override;

private:
    QPointer<StatusWindow> window_;
};

} // namespace lookout
