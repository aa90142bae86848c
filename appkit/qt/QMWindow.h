// The application's single main window: it shows one page (QMView) at a time
// as its content view and is never released when it closes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "appkit/qt/QMView.h"

namespace qm {

// Every page of a window by name, made on first use and kept for the
// window's life with its state (the pages' outlets to one another stay valid
// however the user moves back and forth).
class QMPageRegistry
{
public:
    // The page of that name; made with QMView::create<T>(args...) the first
    // time. A page registered under the name with another type gives null.
    template <class T, class... Args> std::shared_ptr<T> page(const QString &name, Args &&...args)
    {
        auto it = pages_.find(name);
        if (it == pages_.end())
            it = pages_.emplace(name, QMView::create<T>(std::forward<Args>(args)...)).first;
        return std::dynamic_pointer_cast<T>(it->second);
    }
    std::shared_ptr<QMView> find(const QString &name) const
    {
        auto it = pages_.find(name);
        return it == pages_.end() ? nullptr : it->second;
    }
    std::size_t size() const { return pages_.size(); }
    void clear() { pages_.clear(); }

private:
    std::map<QString, std::shared_ptr<QMView>> pages_;
};

class QMWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit QMWindow(QWidget *parent = nullptr);
    ~QMWindow() override;

    std::shared_ptr<QMView> contentView() const { return content_; }
    // Shows the page in place of the current one (which leaves the window and
    // lives on only if something else holds it), then tells the page it
    // moved to the window.
    void setContentView(std::shared_ptr<QMView> view);

    // Does nothing: the window keeps its own release-when-closed setting
    // (it is never deleted on close).
    void setReleasedWhenClosed(bool) { }
    bool isReleasedWhenClosed() const { return testAttribute(Qt::WA_DeleteOnClose); }

    // The close button asks the application: the handler answers whether
    // the window may close now (it may show a question and end the
    // application later through closeNow). Without a handler the window
    // closes.
    using CloseHandler = std::function<bool()>;
    void setCloseHandler(CloseHandler handler) { closeHandler_ = std::move(handler); }
    // Closes the window without asking (the application is ending).
    void closeNow();

    QMPageRegistry &pages() { return pages_; }

    // The installer's first pages, held weakly; the other applications leave
    // them empty.
    QPointer<QMView> welcomeView;
    QPointer<QMView> autoInstallView;
    QPointer<QMView> licenseView;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::shared_ptr<QMView> content_;
    QMPageRegistry pages_;
    CloseHandler closeHandler_;
    bool closingNow_ = false;
};

} // namespace qm
