// The page base of the window applications. Pages are shown one at a time as
// the content view of the main window (QMWindow); pushView moves on to a next
// page and links it back to this one, backPreviousView returns along that
// link, and viewDidApear runs each time a page becomes the window's content.
//
// Pages are held by std::shared_ptr (make them with QMView::create): the
// window holds the page on show, each page holds the page before it, and a
// page that nothing holds any more is deleted once control is back in the
// event loop (so a page may navigate away from inside its own slots).
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <utility>

namespace qm {

class QMWindow;

class QMView : public QWidget, public std::enable_shared_from_this<QMView>
{
    Q_OBJECT
public:
    // A page of type T, owned by the returned pointer.
    template <class T = QMView, class... Args> static std::shared_ptr<T> create(Args &&...args)
    {
        return std::shared_ptr<T>(new T(std::forward<Args>(args)...), &QMView::release);
    }

    // White background.
    QMView();
    ~QMView() override;

    // Logs the next page, links it back to this page and makes it the
    // window's content view. This page stays alive through that link.
    void pushView(const std::shared_ptr<QMView> &next);
    // Shows the page before this one again; without one nothing happens.
    void backPreviousView();

    std::shared_ptr<QMView> preView() const { return preView_; }
    void setPreView(std::shared_ptr<QMView> page) { preView_ = std::move(page); }

    // The page's window, or null when the page is not shown in a QMWindow.
    QMWindow *orvaneWindow() const;

    // Runs viewDidApear when the page is now its window's content view. The
    // window calls it each time it takes a content view.
    void viewDidMoveToWindow();

    // Runs each time the page becomes visible: first display, after a push
    // to it and after a return to it. Pages start their work here (calling
    // the base first); the base does nothing.
    virtual void viewDidApear();

    // "<ClassName: 0xADDRESS>", as navigation logs the page.
    virtual QString description() const;

    // The deleter of pages: deletes at once while no application runs or it
    // is closing down, else once control returns to the event loop.
    static void release(QMView *view);

private:
    std::shared_ptr<QMView> preView_;
};

} // namespace qm
