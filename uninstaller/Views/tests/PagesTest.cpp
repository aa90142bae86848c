// The uninstaller's pages offscreen against a private cupsd: the list,
// delete one, delete all, the busy texts, a cancelled or failed script, a
// list that could not be read, the progress and finish pages, the close
// policy and the kit's uninstaller flavour; every page drawn to PNG.
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMProgressView.h"
#include "appkit/qt/testing/StallWatch.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "testenv/child_process.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"
#include "testenv/temp_dir.h"
#include "uninstaller/Views/AppDelegate.h"
#include "uninstaller/Views/QMFinishView.h"
#include "uninstaller/Views/QMUninastallProgressView.h"
#include "uninstaller/Views/QMUninstallTableCellView.h"
#include "uninstaller/Views/QMUninstallView.h"

namespace fs = std::filesystem;
using namespace uninstaller;
using platform::privilege::AdminResult;
using platform::privilege::testing::FakePrivilege;

namespace {

void writeFile(const std::string &path, const std::string &text, fs::perms perms = fs::perms(0644))
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

void shot(QWidget *w, const QString &name)
{
    QDir().mkpath(UNINSTALLER_ARTIFACTS);
    w->grab().save(QStringLiteral(UNINSTALLER_ARTIFACTS "/%1.png").arg(name));
}

// The text of the alert on show, empty when none.
QString alertText(QMUninstallView *page) { return page->lastAlert ? page->lastAlert->informativeText() : QString(); }

void closeAlert(QMUninstallView *page)
{
    if (page->lastAlert)
        QTest::mouseClick(page->lastAlert->buttons().first(), Qt::LeftButton);
    QTRY_VERIFY(!page->lastAlert || !page->lastAlert->isVisible());
}

// The question on show (a message box that is not the page's last alert).
QMessageBox *openQuestion()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// The suite's driver (its PPDs run its filter), with a print path.
const std::string kSuiteFilter =
    "*cupsFilter2: \"application/vnd.cups-command application/octet-stream 0 commandtoqm\"\n"
    "*cupsFilter2: \"application/vnd.cups-postscript application/postscript 0 -\"\n";

// Administrator rights that are granted only when the test says so (at the
// latest when it ends).
class GatedPrivilege final : public platform::privilege::Privilege
{
public:
    ~GatedPrivilege() override { open(); }
    platform::privilege::AdminResult runAsAdministrator(const std::vector<std::string> &) override
    {
        entered = true;
        opened_.wait();
        return {true, 0, {}, {}};
    }
    void open() { std::call_once(once_, [this] { gate_.set_value(); }); }
    std::atomic<bool> entered {false};

private:
    std::promise<void> gate_;
    std::shared_future<void> opened_ = gate_.get_future().share();
    std::once_flag once_;
};

} // namespace

class PagesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd_;
    std::unique_ptr<kelmar::testenv::TempDir> dir_;
    std::shared_ptr<FakePrivilege> privilege_;
    std::unique_ptr<AppDelegate> app_;
    int quits_ = 0;

    std::string path(const std::string &name) const { return dir_->path() + "/" + name; }

    void addQueues(const std::vector<std::pair<std::string, std::string>> &queues)
    {
        for (const auto &name : cupsd_->queueNames())
            cupsd_->client({"/usr/sbin/lpadmin", "-x", name});
        for (const auto &[name, model] : queues) {
            // The series' queues use the suite's driver.
            const bool suite = model.rfind("Kelmar", 0) == 0 && model.find("AirPrint") == std::string::npos;
            QVERIFY(cupsd_->addQueue(name, "file:///dev/null", cupsd_->writePpd(model, suite ? kSuiteFilter : "")));
            QCOMPARE(cupsd_->client({"/usr/sbin/lpadmin", "-p", name, "-D", "Desk " + name}).status, 0);
        }
    }
    QMUninstallView *page() const { return app_->uninstallView().get(); }
    // Shows the window and waits for the list.
    void launch()
    {
        app_ = std::make_unique<AppDelegate>([this] { ++quits_; });
        QSignalSpy reloaded(page(), &QMUninstallView::tableReloaded);
        app_->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(app_->window()));
        QVERIFY(!reloaded.isEmpty() || reloaded.wait()); // the list may come while the window shows
    }
    QStringList rows() const
    {
        QStringList out;
        for (const auto &p : page()->list_printer())
            out << QString::fromStdString(p.ppdName);
        return out;
    }
    void waitIdle() { QTRY_VERIFY(!page()->isWorking()); }

private slots:
    void initTestCase()
    {
        qm::installQtMainQueue();
        cupsd_ = std::make_unique<kelmar::testenv::PrivateCupsd>();
        KELMAR_QREQUIRE_PEER(cupsd_->running(), "a private cupsd could not be started");
        cupsd_->useInThisProcess();
    }
    void cleanupTestCase()
    {
        cupsd_.reset();
        qm::removeQtMainQueue();
    }

    void init()
    {
        dir_ = std::make_unique<kelmar::testenv::TempDir>("uninstaller-pages");
        writeFile(path("product.cfg"),
            R"({"printer_info": [{"device_name": "XY10", "series_name": "9346"},
                {"device_name": "XY20", "series_name": "9346", "scaner_locker": ")"
                + path("kvt3190.locker") + R"("}]})");
        writeFile(path("kvt3190.locker"), "");
        // The removal's script deletes the queues it is given.
        writeFile(path("resources/Projects/9346/uninstall.sh"),
            "#!/bin/sh\nshift\nfor q; do /usr/sbin/lpadmin -x \"$q\"; done\nexit 0\n", fs::perms(0755));
        privilege_ = std::make_shared<FakePrivilege>();
        auto &m = QMUninstallManager::shared();
        m.setBundleIdentifier("com.kelmar.uninstaller.9346");
        m.setConfigPath(path("product.cfg"));
        m.setResourcePath(path("resources"));
        m.setPrivilege(privilege_);
        addQueues({{"xy10", "Kelmar XY10 Series"}, {"xy10_air", "Kelmar XY10 Series AirPrint"},
            {"xy20", "Kelmar XY20 Series"}, {"other", "Other Z1"}});
        quits_ = 0;
    }
    void cleanup()
    {
        if (page() && page()->lastAlert)
            page()->lastAlert->close();
        app_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void listAndDeleteOne()
    {
        launch();
        QCOMPARE(rows(), (QStringList {"xy10", "xy20"}));
        QVERIFY(!page()->deleteOneBtn()->isEnabled());
        shot(app_->window(), "uninstall-list");

        // Delete without a highlighted row does nothing.
        page()->deleteOneBtn()->sendAction();
        page()->deleteOneAction();
        QVERIFY(!page()->isWorking());

        auto *table = page()->deletePrinterTableView();
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(1)).center());
        QCOMPARE(page()->selectRow(), 1);
        QVERIFY(page()->deleteOneBtn()->isEnabled());
        auto *cell = qobject_cast<QMUninstallTableCellView *>(table->itemWidget(table->item(1)));
        QVERIFY(cell && cell->isSelect());
        QCOMPARE(cell->rowBackground(), QColor(0x69, 0xA2, 0xEE));
        shot(app_->window(), "uninstall-selected");

        QTest::mouseClick(page()->deleteOneBtn(), Qt::LeftButton);
        QTRY_COMPARE(alertText(page()), QString::fromUtf8("打印机驱动Desk xy20卸载成功。"));
        shot(page()->lastAlert, "uninstall-deleted-sheet");
        QTRY_COMPARE(rows(), QStringList {"xy10"});
        QVERIFY(cupsd_->queueNames() == (std::vector<std::string> {"other", "xy10", "xy10_air"}));
        QCOMPARE(page()->selectRow(), -1);
        QVERIFY(privilege_->calls().empty());
        closeAlert(page());
    }

    // A held job or a held scanner lock refuses with its text; nothing goes.
    void busyTexts_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("text");
        const QString printing = QString::fromUtf8("打印机正在打印，请完成打印后再卸载驱动。");
        const QString scanning = QString::fromUtf8("扫描程序正在使用中，无法执行卸载。");
        QTest::newRow("held job, delete one") << "job" << false << printing;
        QTest::newRow("held job, delete all") << "job" << true << printing;
        QTest::newRow("scanner lock, delete one") << "lock" << false << scanning;
        QTest::newRow("scanner lock, delete all") << "lock" << true << scanning;
    }
    void busyTexts()
    {
        QFETCH(QString, busy);
        QFETCH(bool, all);
        QFETCH(QString, text);
        launch();
        std::unique_ptr<kelmar::testenv::LockHolder> holder;
        if (busy == "job")
            QCOMPARE(cupsd_->client({"/usr/bin/lp", "-d", "xy10", "-H", "hold", "/etc/hostname"}).status, 0);
        else
            holder = std::make_unique<kelmar::testenv::LockHolder>(path("kvt3190.locker"));
        if (all) {
            QTest::mouseClick(page()->deleteAllBtn(), Qt::LeftButton);
        } else {
            page()->selectRowAt(0);
            QTest::mouseClick(page()->deleteOneBtn(), Qt::LeftButton);
        }
        QTRY_COMPARE(alertText(page()), text);
        shot(page()->lastAlert, QStringLiteral("uninstall-busy-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        waitIdle();
        QCOMPARE(cupsd_->queueNames().size(), 4u);
        QVERIFY(privilege_->calls().empty());
        QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseAsk);
        closeAlert(page());
        cupsd_->client({"/usr/bin/cancel", "-a", "xy10"});
    }

    // A cancelled prompt deletes nothing and asks before quitting again; a
    // failed script, a package system in use and queues that stayed are
    // shown, the list is read again where queues may have gone, and Delete
    // all can run again.
    void scriptCancelledOrFailed()
    {
        launch();
        privilege_->setAnswer(AdminResult {false, platform::privilege::kUserCancelled, "the user cancelled", {}});
        QTest::mouseClick(page()->deleteAllBtn(), Qt::LeftButton);
        QTRY_COMPARE(privilege_->calls().size(), 1u);
        waitIdle();
        QVERIFY(!page()->lastAlert);
        QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseAsk);
        QCOMPARE(cupsd_->queueNames().size(), 4u);
        QCOMPARE(app_->window()->contentView().get(), static_cast<qm::QMView *>(page()));

        struct Case
        {
            const char *what;
            AdminResult answer;
            const char *start;
            QString contains;
            bool reloads;
        };
        const Case cases[] = {
            {"failed", {false, 3, "rm: cannot remove '/usr/bin/kelmar-lanyard'", {}}, "卸载失败：", "rm: cannot remove", true},
            {"package system in use",
                {false, 5,
                    "the package system is in use: /var/lib/dpkg/lock-frontend is locked by apt-get (pid 42); nothing "
                    "was done\n",
                    "packages: kelmar-common\n"},
                "系统正在安装或更新软件，暂时无法卸载驱动，未做任何更改。", "locked by apt-get (pid 42)", false},
            {"queues left", {false, 4, "queues of the suite stayed\n", "queue-left\txy10\tlpadmin: Forbidden\n"},
                "以下打印机未能删除，驱动暂未卸载：", "Desk xy10: lpadmin: Forbidden", true},
        };
        for (const auto &c : cases) {
            privilege_->setAnswer(c.answer);
            QSignalSpy reloaded(page(), &QMUninstallView::tableReloaded);
            QTest::mouseClick(page()->deleteAllBtn(), Qt::LeftButton);
            QTRY_VERIFY2(alertText(page()).contains(c.contains), c.what);
            QVERIFY2(alertText(page()).startsWith(QString::fromUtf8(c.start)), qPrintable(alertText(page())));
            shot(page()->lastAlert, QStringLiteral("uninstall-script-%1").arg(c.what).replace(' ', '-'));
            waitIdle();
            if (c.reloads)
                QTRY_VERIFY2(!reloaded.isEmpty(), c.what);
            QTRY_VERIFY2(page()->deleteAllBtn()->isEnabled(), c.what);
            QCOMPARE(cupsd_->queueNames().size(), 4u);
            QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseAsk);
            QCOMPARE(app_->window()->contentView().get(), static_cast<qm::QMView *>(page()));
            closeAlert(page());
        }
    }

    // A removal that went on with warnings shows them on the finish page,
    // which then stays until its button.
    void finishPageShowsWarnings()
    {
        launch();
        privilege_->setAnswer(AdminResult {true, 0, {},
            "queue deleted\txy10\nwarning\tstill running: kelmar-lanyard (pid 8, user 1000)\n"
            "warning\tlock file kept: /tmp/kvt3190.locker: a symbolic link\n"});
        QTest::mouseClick(page()->deleteAllBtn(), Qt::LeftButton);
        QTRY_VERIFY(app_->window()->contentView() == app_->progressView());
        auto progress = app_->progressView();
        while (app_->window()->contentView() == progress)
            progress->tick();
        auto finish = app_->finishView();
        QVERIFY(app_->window()->contentView() == finish);
        QCOMPARE(finish->conLabel()->text(),
            QString::fromUtf8("驱动已卸载，但有以下问题：\nstill running: kelmar-lanyard (pid 8, user 1000)\n"
                              "lock file kept: /tmp/kvt3190.locker: a symbolic link"));
        QVERIFY(!finish->quitScheduled());
        shot(app_->window(), "uninstall-finish-warnings");
        QTest::mouseClick(finish->finishButton(), Qt::LeftButton);
        QCOMPARE(quits_, 1);
    }

    // The only listed queue: Delete runs the full removal, then the progress
    // page, the finish page and the quit.
    void fullRemovalThroughTheOnlyQueue()
    {
        addQueues({{"xy10", "Kelmar XY10 Series"}, {"other", "Other Z1"}});
        launch();
        QCOMPARE(rows(), QStringList {"xy10"});
        app_->finishView()->setQuitDelay(std::chrono::milliseconds(50));
        page()->selectRowAt(0);
        QTest::mouseClick(page()->deleteOneBtn(), Qt::LeftButton);
        QTRY_VERIFY(app_->window()->contentView() == app_->progressView());
        QCOMPARE(privilege_->calls().size(), 1u);
        QVERIFY(cupsd_->queueNames() == std::vector<std::string> {"other"});
        auto progress = app_->progressView();
        QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseIgnore);
        QCOMPARE(progress->timer().interval(), 100);
        QCOMPARE(progress->progressValue(), 2); // the first tick at once
        // The window ignores its close button meanwhile.
        QVERIFY(!app_->window()->close());
        QVERIFY(app_->window()->isVisible());
        for (int i = 0; i < 24; ++i)
            progress->tick();
        QCOMPARE(progress->progressValue(), 50);
        shot(app_->window(), "uninstall-progress");
        for (int i = 0; i < 25; ++i)
            progress->tick();
        QCOMPARE(progress->progressValue(), 100);
        QVERIFY(app_->window()->contentView() == progress);
        progress->tick(); // the next tick moves on
        QVERIFY(app_->window()->contentView() == app_->finishView());
        QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseQuit);
        QVERIFY(!progress->timer().isActive());
        shot(app_->window(), "uninstall-finish");
        QCOMPARE(quits_, 0);
        QVERIFY(app_->finishView()->quitScheduled());
        QTRY_COMPARE(quits_, 1); // quits by itself after its delay
    }

    void finishPageQuitsAfterTenSecondsOrOnItsButton()
    {
        launch();
        auto finish = app_->finishView();
        QVERIFY(finish->quitDelay() == std::chrono::milliseconds(10000));
        QCOMPARE(finish->conLabel()->text(), QString::fromUtf8("恭喜，您已成功卸载驱动，感谢您的使用。"));
        app_->window()->setContentView(finish);
        QTest::mouseClick(finish->finishButton(), Qt::LeftButton);
        QCOMPARE(quits_, 1);
    }

    void closePolicy_data()
    {
        QTest::addColumn<qint64>("closeEnable");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("asks");
        QTest::newRow("0 asks") << qint64(kCloseAsk) << false << true;
        QTest::newRow("1 quits") << qint64(kCloseQuit) << true << false;
        QTest::newRow("2 ignores") << qint64(kCloseIgnore) << false << false;
    }
    void closePolicy()
    {
        QFETCH(qint64, closeEnable);
        QFETCH(bool, closes);
        QFETCH(bool, asks);
        launch();
        QMUninstallManager::shared().setCloseEnable(closeEnable);
        QCOMPARE(app_->window()->close(), closes);
        QCOMPARE(quits_, closes ? 1 : 0);
        QMessageBox *question = openQuestion();
        QCOMPARE(question != nullptr, asks);
        if (question) {
            QCOMPARE(question->informativeText(), QString::fromUtf8("您确定要退出驱动卸载向导吗？"));
            shot(question, "uninstall-quit-question");
            QTest::mouseClick(question->buttons().first(), Qt::LeftButton); // 确定
            QCOMPARE(quits_, 1);
        }
    }

    // A quit question opened while the busy check ran and confirmed once the
    // removal has begun quits nothing: the removal goes on to its pages.
    void quitConfirmedDuringTheRemovalWaits()
    {
        auto gated = std::make_shared<GatedPrivilege>();
        QMUninstallManager::shared().setPrivilege(gated);
        struct OpenAtEnd
        {
            GatedPrivilege &gate;
            ~OpenAtEnd() { gate.open(); }
        } openAtEnd {*gated};
        launch();
        page()->deleteAllAction();
        QVERIFY(!app_->window()->close()); // the busy check has not answered yet
        QMessageBox *question = openQuestion();
        QVERIFY(question);
        QTRY_VERIFY(gated->entered.load());
        QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseIgnore);
        QTest::mouseClick(question->buttons().first(), Qt::LeftButton); // 确定
        QCOMPARE(quits_, 0);
        QVERIFY(app_->window()->isVisible());
        gated->open();
        QTRY_VERIFY(app_->window()->contentView() == app_->progressView());
        QCOMPARE(quits_, 0);
    }

    // The uninstaller selects its own flavour of the kit's buttons: a
    // pointer colour set for the border also colours the title, outline
    // button or not.
    void buttonsAreTheUninstallersOwn()
    {
        qm::setKitFlavour(qm::KitFlavour::Installer);
        launch();
        QCOMPARE(qm::kitFlavour(), qm::KitFlavour::Uninstaller);
        qm::QMButton *all = page()->deleteAllBtn();
        const QColor hover(0x33, 0x66, 0xCC), press(0x22, 0x44, 0x88);
        all->hoverBorderColor = hover;
        all->pressBorderColor = press;
        const QPointF centre(all->width() / 2.0, all->height() / 2.0);
        QEnterEvent enter(centre, all->mapTo(all->window(), centre), all->mapToGlobal(centre));
        QApplication::sendEvent(all, &enter);
        QCOMPARE(all->currentTitleColor(), hover);
        QMouseEvent down(QEvent::MouseButtonPress, centre, all->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(all, &down);
        QCOMPARE(all->currentTitleColor(), press);
        QVERIFY(privilege_->calls().empty());
    }

    // Without the list nobody knows which queues there are: Delete all says
    // so, removes nothing (the suite would go and its queues stay) and asks
    // for the list again. CUPS stops for good here: this test comes last.
    void deleteAllAfterAFailedListingRemovesNothing()
    {
        cupsd_->stop();
        launch();
        QVERIFY(page()->list_printer().empty());
        QSignalSpy reloaded(page(), &QMUninstallView::tableReloaded);
        QTest::mouseClick(page()->deleteAllBtn(), Qt::LeftButton);
        QTRY_VERIFY(alertText(page()).startsWith(QString::fromUtf8("无法读取打印机列表，未删除任何内容：")));
        shot(page()->lastAlert, "uninstall-list-unreadable");
        QVERIFY(!reloaded.isEmpty() || reloaded.wait());
        QVERIFY(privilege_->calls().empty());
        QCOMPARE(QMUninstallManager::shared().closeEnable(), kCloseAsk);
        QCOMPARE(app_->window()->contentView().get(), static_cast<qm::QMView *>(page()));
        closeAlert(page());
    }
};

KIT_STALL_WATCH_MAIN(PagesTest)
#include "PagesTest.moc"
