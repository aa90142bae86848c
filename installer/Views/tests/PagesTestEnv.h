// What the installer's offscreen page tests share: screenshots, the kit's
// alerts, USB printer records, and the environment of a run: a private
// cupsd, a resource folder with one series, fakes for the desktop,
// administrator rights and Wi-Fi, and a recorder in place of the printer
// searches (a real search would browse the machine's own network).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Manager/tests/Printers.h"
#include "installer/Manager/tests/TestFiles.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMInstallingView.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/testing/fake_system.h"
#include "platform/wlan/testing/fake_client.h"
#include "testenv/private_cupsd.h"

namespace installer::test {

inline constexpr int kWaitMs = 30000; // upper bound of an event wait; tests end at the event

// <build>/tests/artifacts/<folder>, made when missing.
inline QString artifactDir(const QString &folder)
{
    const char *build = std::getenv("KELMAR_BUILD_DIR");
    QString dir = QString::fromLocal8Bit(build ? build : INSTALLER_TEST_BUILD_DIR) + "/tests/artifacts/" + folder;
    QDir().mkpath(dir);
    return dir;
}

// Pending layouts are done first, as the event loop would before drawing.
inline void shot(QWidget *widget, const QString &folder, const QString &name)
{
    QCoreApplication::processEvents();
    widget->grab().save(artifactDir(folder) + "/" + name + ".png");
}

inline QMessageBox *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

inline void closeAlerts()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->done(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Acts inside an event of its own delivered to the target, as a user's click
// arrives: the stall watch times the handlers (a direct call from the test
// body is no event, and would not be timed).
inline void act(QObject *target, std::function<void()> action)
{
    QMetaObject::invokeMethod(target, std::move(action), Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents(target, QEvent::MetaCall);
}

inline void click(QAbstractButton *button)
{
    act(button, [button] { button->click(); });
}

inline std::shared_ptr<QMPrinter> usbRecord(const std::string &sn)
{
    return QMPrinter::initWithQMCPrinter(usbPrinter("Kelmar", "kvt3190", sn, "kvt3190"));
}

struct PagesEnv
{
    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd;
    std::unique_ptr<TempDir> resources;
    std::shared_ptr<platform::system::testing::FakeSystem> system;
    std::shared_ptr<platform::privilege::testing::FakePrivilege> privilege;
    std::shared_ptr<platform::wlan::testing::FakeClient> wlan;
    std::atomic<int> searchStarts {0}, searchStops {0};

    // Everything but the application's end; false when no cupsd could be started.
    bool setUp()
    {
        // The log (and with it the crash handlers' signal stack) is set up on
        // the main thread, as the application's start-up does.
        qm::appLog();
        privateTmpDir();
        kelmar::testenv::CupsdOptions options;
        options.standInBackends = {"usb", "socket"};
        cupsd = std::make_unique<kelmar::testenv::PrivateCupsd>(options);
        if (!cupsd->running())
            return false;
        cupsd->useInThisProcess();

        qm::setKitFlavour(qm::KitFlavour::Installer);
        qm::installQtMainQueue();
        qm::Bundle::main().setResourcePath(KELMAR_SOURCE_DIR "/resources");
        qm::Bundle::main().showLanguage("zh-Hans");

        resources = std::make_unique<TempDir>();
        const std::string project = resources->path() + "/Projects/a-series";
        writeFile(project + "/PPDs/kvt3190.ppd", ppdText("kvt3190 Series", "Kelmar kvt3190", false));
        writeFile(project + "/" + kProjectCfg, productCfg("kvt3190", "9346", 1));
        writeFile(project + "/Guide/en.lproj/User Guide.pdf", "%PDF-1.4\n");
        writeInstallScript("");
        auto &app = QMApp::shared();
        app.setPath_resources(resources->path());
        system = std::make_shared<platform::system::testing::FakeSystem>();
        privilege = std::make_shared<platform::privilege::testing::FakePrivilege>();
        wlan = std::make_shared<platform::wlan::testing::FakeClient>();
        app.setSystem(system);
        app.setPrivilege(privilege);
        app.setWlan(wlan);
        QMPrinterManager::sharedManager().setSearchControl(
            SearchControl {[this] { ++searchStarts; }, [this](const std::vector<std::string> &) { ++searchStarts; },
                [this] { ++searchStops; }, [this] { ++searchStops; }});
        views::QMAutoInstallView::setLocalIPTypeSource([] { return uint64_t(kLocalIPv4); });
        views::QMInstallingView::setTimings(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
        return true;
    }

    // The application's window with every page, shown (the framework is
    // left unconfigured); false when the window never showed.
    static bool launch(std::unique_ptr<views::AppDelegate> &app, int height)
    {
        app = std::make_unique<views::AppDelegate>();
        app->window()->resize(820, height);
        app->applicationDidFinishLaunching(false);
        return QTest::qWaitForWindowExposed(app->window());
    }
    // The application goes, then the main queue.
    static void finish(std::unique_ptr<views::AppDelegate> &app)
    {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qm::removeQtMainQueue();
    }

    // install.sh: `body` for the driver's part; then the queues asked for
    // are made in the test's cupsd.
    void writeInstallScript(const std::string &body)
    {
        writeFile(resources->path() + "/install.sh", installScriptText(resources->path(), body), 0755);
    }
};

} // namespace installer::test
