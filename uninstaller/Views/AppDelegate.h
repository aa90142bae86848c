// The uninstaller's window and its close policy: the pages, made once for
// the window's life, and the close button by closeEnable (0 ask, 1 quit, 2
// ignore).
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "appkit/qt/QMWindow.h"

namespace uninstaller {

class QMUninstallView;
class QMUninastallProgressView;
class QMFinishView;

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // Selects the kit's uninstaller flavour, then makes the window and its
    // pages. quit ends the application (the window is closed without asking
    // first).
    explicit AppDelegate(std::function<void()> quit = {});
    ~AppDelegate() override;

    // closeEnable becomes 0; the window shows the uninstall page.
    void applicationDidFinishLaunching();
    // The close button: answers whether the window may close now.
    bool closeApplication();
    // Logs the leave-taking line, closes the window and ends the application.
    void qm_exitApp();

    qm::QMWindow *window() const { return window_.get(); }
    std::shared_ptr<QMUninstallView> uninstallView() const;
    std::shared_ptr<QMUninastallProgressView> progressView() const;
    std::shared_ptr<QMFinishView> finishView() const;

private:
    std::unique_ptr<qm::QMWindow> window_;
    std::function<void()> quit_;
    bool asking_ = false;
};

} // namespace uninstaller
