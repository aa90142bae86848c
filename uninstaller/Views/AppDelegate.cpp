#include "uninstaller/Views/AppDelegate.h"

#include <QApplication>
#include <QMessageBox>

#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMKitFlavour.h"
#include "uninstaller/Manager/QMUninstallManager.h"
#include "uninstaller/Views/QMFinishView.h"
#include "uninstaller/Views/QMUninastallProgressView.h"
#include "uninstaller/Views/QMUninstallTexts.h"
#include "uninstaller/Views/QMUninstallView.h"

namespace uninstaller {

namespace {

// The kit's widgets wake as the uninstaller's: the flavour is chosen before
// the window and the first page are made.
std::unique_ptr<qm::QMWindow> uninstallerWindow()
{
    qm::setKitFlavour(qm::KitFlavour::Uninstaller);
    return std::make_unique<qm::QMWindow>();
}

} // namespace

AppDelegate::AppDelegate(std::function<void()> quit)
    : window_(uninstallerWindow())
    , quit_(std::move(quit))
{
    window_->setWindowTitle(QString::fromUtf8(kTextTitle));
    window_->resize(640, 440);
    auto uninstall = window_->pages().page<QMUninstallView>("QMUninstallView");
    auto progress = window_->pages().page<QMUninastallProgressView>("QMUninastallProgressView");
    auto finish = window_->pages().page<QMFinishView>("QMFinishView", [this] { qm_exitApp(); });
    uninstall->progressView = progress;
    progress->finishView = finish;
    QObject::connect(uninstall.get(), &QMUninstallView::removalDone, finish.get(), &QMFinishView::setWarnings);
    window_->setCloseHandler([this] { return closeApplication(); });
}

AppDelegate::~AppDelegate() = default;

std::shared_ptr<QMUninstallView> AppDelegate::uninstallView() const
{
    return std::dynamic_pointer_cast<QMUninstallView>(window_->pages().find("QMUninstallView"));
}

std::shared_ptr<QMUninastallProgressView> AppDelegate::progressView() const
{
    return std::dynamic_pointer_cast<QMUninastallProgressView>(window_->pages().find("QMUninastallProgressView"));
}

std::shared_ptr<QMFinishView> AppDelegate::finishView() const
{
    return std::dynamic_pointer_cast<QMFinishView>(window_->pages().find("QMFinishView"));
}

void AppDelegate::applicationDidFinishLaunching()
{
    QMUninstallManager::shared().setCloseEnable(kCloseAsk);
    window_->setContentView(uninstallView());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool AppDelegate::closeApplication()
{
    switch (QMUninstallManager::shared().closeEnable()) {
    case kCloseAsk:
        if (!asking_) {
            asking_ = true;
            qm::QMCommonAlert::qm_showAlert(QString::fromUtf8(kTextQuit), QString::fromUtf8(kTextOK),
                QString::fromUtf8(kTextCancel), [this](int response) {
                    asking_ = false;
                    if (response != qm::kAlertFirstButtonReturn)
                        return;
                    // The question may have stayed open while a removal
                    // began: it goes on, and so does the application.
                    if (QMUninstallManager::shared().closeEnable() == kCloseIgnore) {
                        qm::appLog()->info("quit refused: the removal is running");
                        return;
                    }
                    qm_exitApp();
                });
        }
        return false;
    case kCloseQuit:
        qm_exitApp();
        return true;
    default:
        return false;
    }
}

void AppDelegate::qm_exitApp()
{
    qm::appLog()->info("Bye Bye Uninstaller");
    qm::appLog()->flush();
    window_->closeNow();
    if (quit_)
        quit_();
    else
        QCoreApplication::quit();
}

} // namespace uninstaller
