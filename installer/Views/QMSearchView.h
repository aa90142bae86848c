// The searching window: a small window with a title and one message line
// that the printer selection page shows over its window while it looks for
// a printer by address. It is window-modal without a modal loop of its own
// (the page's event loop keeps running), and closes only when the page
// ends its search.
#pragma once

#include <QLabel>
#include <QRect>
#include <QWidget>

namespace installer::views {

class QMSearchView : public QWidget
{
    Q_OBJECT
public:
    explicit QMSearchView(QWidget *parent = nullptr);

    QLabel *message() const { return message_; }
    // The frame of the window to centre over.
    QRect parentFrame;

    // Puts the window in the middle of parentFrame.
    void center();
    // Shows the window centred on the frame of `window` and returns at once.
    void runOver(QWidget *window);
    // Logs, and takes the window off the screen.
    void setStopModalState();

protected:
    // The user cannot close the window: the search closes it.
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *message_;
    bool stopping_ = false;
};

} // namespace installer::views
