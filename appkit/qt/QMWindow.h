// The application's single main window: it shows one page (QMView) at a time
// as its content view and is never released when it closes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "appkit/qt/QMView.h"

namespace qm {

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

    // The installer's first pages, held weakly; the other applications leave
    // them empty.
    QPointer<QMView> welcomeView;
    QPointer<QMView> autoInstallView;
    QPointer<QMView> licenseView;

private:
    std::shared_ptr<QMView> content_;
};

} // namespace qm
