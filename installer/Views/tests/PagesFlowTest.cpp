// The installer's pages driven offscreen under the stall watch: the welcome
// and licence pages, each routing row of the one-click page, the free-space
// alert, the close policy, installations end to end into a private cupsd
// (USB and wired network printers, a queue lpadmin refuses, a failing install
// script), the installing page's animation, and every page freed with the
// application. Screenshots of every page go to <build>/tests/artifacts/installer.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <atomic>
#include <filesystem>

#include "FakeQMCLibrary.h"
#include "PagesTestEnv.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMImageButton.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/testing/GifWriter.h"
#include "appkit/qt/testing/StallWatch.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Manager/QMScript.h"
#include "installer/Manager/tests/Printers.h"
#include "installer/Manager/tests/TestFiles.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMInstallPlayerView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMLicenseView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMSelectPrinterView.h"
#include "installer/Views/QMWelcomeView.h"
#include "installer/Views/QMWiFIConfigFailView.h"
#include "installer/Views/QMWiFiListView.h"
#include "installer/Views/QMWiFiPrinterFailPage.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/testing/fake_system.h"
#include "platform/wlan/testing/fake_client.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

using namespace installer;
using namespace installer::views;

namespace {

using test::closeAlerts;
using test::kWaitMs;
using test::openAlert;
using test::usbRecord;

void shot(QWidget *window, const QString &name) { test::shot(window, "installer", name); }

// The alert's message (its title is the kit's "温馨提示：").
QString alertMessage(QMessageBox *box) { return box ? box->informativeText() : QString(); }

std::shared_ptr<QMPrinter> netRecord(const std::string &sn, const std::string &name, const std::string &uri)
{
    auto p = test::netPrinter({name, "Kelmar kvt3190", "127.0.0.1", "", "", "kvt3190", sn, uri, ""});
    p->setIPAddrFamily(1);
    return QMPrinter::initWithQMCPrinter(p);
}

} // namespace

class PagesFlowTest : public QObject
{
    Q_OBJECT

    test::PagesEnv env_;
    std::unique_ptr<kelmar::testenv::PrivateCupsd> &cupsd_ = env_.cupsd;
    std::unique_ptr<test::TempDir> &resources_ = env_.resources;
    std::shared_ptr<platform::system::testing::FakeSystem> &system_ = env_.system;
    std::shared_ptr<platform::privilege::testing::FakePrivilege> &privilege_ = env_.privilege;
    std::shared_ptr<platform::wlan::testing::FakeClient> &wlan_ = env_.wlan;
    std::unique_ptr<AppDelegate> app_;
    std::atomic<int> quits_ {0};
    std::atomic<int> &searchStarts_ = env_.searchStarts, &searchStops_ = env_.searchStops;
    std::optional<uint64_t> freeBytes_ = 10'000'000'000ull;

    void feed(QMPrinterList wireless, QMPrinterList wire, QMPrinterList usb, QMPrinterList usbWiFi)
    {
        auto &source = QMPrinterDataSource::sharedManager();
        source.setList_wireless(std::move(wireless));
        source.setList_wire(std::move(wire));
        source.setList_USB(std::move(usb));
        source.setList_enableConfigWIFI(std::move(usbWiFi));
        std::thread([page = app_->autoInstallView] { page->qm_filterChannel(kChannelNet | kChannelUSB); }).join();
        QCoreApplication::processEvents();
    }
    void setWiFiPower(bool on)
    {
        auto lock = wlan_->lock();
        wlan_->interfaces = {{"wlan0", on, std::nullopt, {}, {}, {}}};
    }
    std::shared_ptr<qm::QMView> shown() const { return app_->window()->contentView(); }
    // From the welcome page to the one-click page.
    void toOneClick()
    {
        app_->window()->setContentView(app_->welcomeView);
        if (!app_->welcomeView->isSelectFlag)
            test::click(app_->welcomeView->tickBox());
        test::click(app_->welcomeView->installBtn());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
    }
    void writeInstallScript(const std::string &body) { env_.writeInstallScript(body); }
    // Waits until the page is the window's content.
    bool waitFor(const std::shared_ptr<qm::QMView> &page)
    {
        return QTest::qWaitFor([&] { return shown() == page; }, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        KELMAR_QREQUIRE_PEER(env_.setUp(), "a private cupsd could not be started");
        QMApp::shared().setTerminator([this] { ++quits_; });
        QMAutoInstallView::setFreeBytesSource([this] { return freeBytes_; });

        QVERIFY(test::PagesEnv::launch(app_, 560));
    }

    void cleanupTestCase() { test::PagesEnv::finish(app_); }

    void init()
    {
        freeBytes_ = 10'000'000'000ull;
        privilege_->setAnswer(std::nullopt);
        writeInstallScript("");
        setWiFiPower(true);
        feed({}, {}, {}, {});
        for (const auto &name : cupsd_->queueNames())
            QMScript::qm_deletePrinter(name);
    }
    void cleanup() { closeAlerts(); }

    void welcomeAndLicence()
    {
        auto &welcome = *app_->welcomeView;
        app_->window()->setContentView(app_->welcomeView);
        shot(app_->window(), "welcome");
        QCOMPARE(welcome.strArr,
            QStringList({QString::fromUtf8("《最终用户许可协议》"), QString::fromUtf8("《隐私政策》")}));
        // Unticked: the install button does nothing.
        if (welcome.isSelectFlag)
            test::click(welcome.tickBox());
        QVERIFY(welcome.installBtn()->disable());
        test::click(welcome.installBtn());
        test::act(&welcome, [&] { welcome.install(); });
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->welcomeView));
        test::click(welcome.tickBox());
        QVERIFY(!welcome.installBtn()->disable());
        shot(app_->window(), "welcome-ticked");
        test::click(welcome.tickBox());
        QVERIFY(welcome.installBtn()->disable());

        struct Row
        {
            QString link;
            QString title;
        };
        const Row rows[] = {{welcome.strArr.value(0), QString::fromUtf8("最终用户许可协议")},
            {welcome.strArr.value(1), QString::fromUtf8("隐私政策")}};
        for (const auto &row : rows) {
            test::act(welcome.textView(), [&] { emit welcome.textView()->linkActivated(row.link); });
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->licenseView));
            const QString text = app_->licenseView->licenseView()->toPlainText();
            QCOMPARE(text.section('\n', 0, 0), row.title);
            QVERIFY(text.size() > 100);
            shot(app_->window(), row.title == rows[0].title ? "licence" : "privacy");
            test::click(app_->licenseView->backBtn());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->welcomeView));
        }

        // A language folder without the files: the page says which file is missing.
        test::TempDir bare;
        std::filesystem::create_directories(bare.path() + "/zh-Hans.lproj");
        qm::Bundle::main().setResourcePath(bare.path());
        welcome.openSecretAction();
        const QString missing = app_->licenseView->licenseView()->toPlainText();
        qm::Bundle::main().setResourcePath(KELMAR_SOURCE_DIR "/resources");
        qm::Bundle::main().showLanguage("zh-Hans");
        QVERIFY2(missing.contains("privacy.txt"), qPrintable(missing));
        shot(app_->window(), "licence-missing");
        app_->licenseView->backAction();
    }

    void oneClickRouting_data()
    {
        QTest::addColumn<int>("wireless"); // printers S1, S2 ... on Wi-Fi
        QTest::addColumn<int>("wired");
        QTest::addColumn<int>("usb");
        QTest::addColumn<int>("usbWiFi"); // USB printers S1, S3 ... that can join Wi-Fi
        QTest::addColumn<bool>("wifiOn");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("page"); // installing, select, wifilist, manual, stay
        QTest::addColumn<quint64>("installType");

        QTest::newRow("Wi-Fi: one wireless also on USB") << 1 << 0 << 0 << 1 << true << "wifi"
                                                         << "installing" << quint64(1);
        QTest::newRow("Wi-Fi: one wireless") << 1 << 0 << 0 << 0 << true << "wifi"
                                             << "installing" << quint64(1);
        QTest::newRow("Wi-Fi: two wireless") << 2 << 0 << 0 << 0 << true << "wifi"
                                             << "select" << quint64(0);
        QTest::newRow("Wi-Fi: wireless and another USB") << 1 << 0 << 0 << 2 << true << "wifi"
                                                         << "select" << quint64(0);
        QTest::newRow("Wi-Fi: one USB, Wi-Fi on") << 0 << 0 << 0 << -1 << true << "wifi"
                                                  << "wifilist" << quint64(0);
        QTest::newRow("Wi-Fi: one USB, Wi-Fi off") << 0 << 0 << 0 << -1 << false << "wifi"
                                                   << "manual" << quint64(0);
        QTest::newRow("USB: one") << 0 << 0 << 1 << 0 << true << "usb"
                                  << "installing" << quint64(2);
        QTest::newRow("USB: two") << 0 << 0 << 2 << 0 << true << "usb"
                                  << "select" << quint64(0);
        QTest::newRow("wired: one") << 0 << 1 << 0 << 0 << true << "wired"
                                    << "installing" << quint64(3);
        QTest::newRow("wired: two") << 0 << 2 << 0 << 0 << true << "wired"
                                    << "select" << quint64(0);
        QTest::newRow("more ways") << 0 << 0 << 0 << 0 << true << "more"
                                   << "select" << quint64(0);
        QTest::newRow("animation") << 0 << 0 << 0 << 0 << true << "play"
                                   << "animation" << quint64(0);
    }

    void oneClickRouting()
    {
        QFETCH(int, wireless);
        QFETCH(int, wired);
        QFETCH(int, usb);
        QFETCH(int, usbWiFi);
        QFETCH(bool, wifiOn);
        QFETCH(QString, choice);
        QFETCH(QString, page);
        QFETCH(quint64, installType);

        // The installation itself is refused here: the installing page goes back.
        privilege_->setAnswer(platform::privilege::AdminResult {false, -128, "cancelled", ""});
        setWiFiPower(wifiOn);
        toOneClick();
        QMPrinterList w, n, u, uw;
        for (int i = 0; i < wireless; ++i)
            w.push_back(netRecord(
                "S" + std::to_string(i + 1), "Office " + std::to_string(i + 1), "ipp://127.0.0.1:631/ipp/print"));
        for (int i = 0; i < wired; ++i)
            n.push_back(
                netRecord("N" + std::to_string(i + 1), "Hall " + std::to_string(i + 1), "socket://127.0.0.1:9100"));
        for (int i = 0; i < usb; ++i)
            u.push_back(usbRecord("U" + std::to_string(i + 1)));
        // usbWiFi: 1 the first wireless printer's own USB side, 2 it and another, -1 one of its own.
        if (usbWiFi >= 1)
            uw.push_back(usbRecord("S1"));
        if (usbWiFi >= 2)
            uw.push_back(usbRecord("S3"));
        if (usbWiFi == -1)
            uw.push_back(usbRecord("S3"));
        // Twins over IPv6 never count twice.
        if (wireless > 0) {
            auto twin = netRecord("S1", "Office 1", "ipp://[::1]:631/ipp/print");
            twin->m_net()->setIPAddrFamily(2);
            w.push_back(twin);
        }
        feed(w, n, u, uw);
        auto &view = *app_->autoInstallView;
        QCOMPARE(view.list_wireless().size(), std::size_t(wireless));
        QCOMPARE(view.wifiButton()->disable(), wireless == 0 && usbWiFi == 0);
        QCOMPARE(view.usbButton()->disable(), usb == 0);
        QCOMPARE(view.netButton()->disable(), wired == 0);
        shot(app_->window(),
            "one-click-" + QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "-"));

        const int stopsBefore = searchStops_;
        // The Wi-Fi list asks the framework for networks: a scripted library answers.
        auto library = std::make_shared<qmc::test::FakeQMCLibrary>();
        _WNIC_Device_st device {};
        device.Size = sizeof device;
        std::snprintf(device.Name, sizeof device.Name, "wlan0");
        library->wifiDevices = {device};
        _WIFI_Hotspot_st office {};
        office.Size = sizeof office;
        std::snprintf(office.SSID, sizeof office.SSID, "Office");
        office.Security = 9;
        library->wifiHotspots["wlan0"] = {0, {office}};
        qmc::QMCCommon::shared().setLibrary(library);
        QSignalSpy listed(app_->wifiListView.get(), &QMWiFiListView::listUpdated);
        if (choice == "wifi")
            test::click(view.wifiButton());
        else if (choice == "usb")
            test::click(view.usbButton());
        else if (choice == "wired")
            test::click(view.netButton());
        else if (choice == "more")
            test::act(view.moreInstallMessage(), [&] { emit view.moreInstallMessage()->linkActivated("x"); });
        else
            test::click(view.wifiAnimationBtn());

        std::shared_ptr<qm::QMView> expected;
        if (page == "installing")
            expected = app_->installingView;
        else if (page == "select")
            expected = app_->selectPrinterView;
        else if (page == "wifilist")
            expected = app_->wifiListView;
        else if (page == "manual")
            expected = app_->networkWithManualAddition;
        else
            expected = app_->installAnimationView;
        QVERIFY(waitFor(expected));
        QVERIFY(searchStops_ > stopsBefore);
        if (page == "installing") {
            QCOMPARE(app_->installingView->printers.size(), std::size_t(1));
            QCOMPARE(app_->installingView->printers[0]->type_install(), installType);
            QVERIFY(!app_->installingView->isOfflineFlag);
            // The refused script leads back, asking again before quitting.
            QVERIFY(waitFor(app_->autoInstallView));
            QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAsk));
        } else if (page == "manual") {
            // The manual network page configures the route's USB printer.
            auto manual = app_->networkWithManualAddition;
            QVERIFY(manual->printer());
            QCOMPARE(manual->printer(), view.lastRoute().printer);
            shot(app_->window(), "manual-network");
            const int startsBefore = searchStarts_;
            test::click(manual->previousBtn());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
            QVERIFY(searchStarts_ > startsBefore);
        } else if (page == "wifilist") {
            // The list page configures the route's USB printer.
            auto list = app_->wifiListView;
            QCOMPARE(list->printer, view.lastRoute().printer);
            QVERIFY(listed.wait(kWaitMs));
            QCOMPARE(list->ssidTextField()->text(), QString("Office"));
            shot(app_->window(), "wifi-list");
            const int startsBefore = searchStarts_;
            test::click(list->proviousBtn());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
            QVERIFY(searchStarts_ > startsBefore);
        } else if (page == "animation") {
            QCOMPARE(app_->installAnimationView->playType, uint64_t(2));
            test::click(app_->installAnimationView->backBtn());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
        } else if (page == "select") {
            // The selection page takes the route's settings; Previous leads back.
            auto select = app_->selectPrinterView;
            const Route &r = view.lastRoute();
            QCOMPARE(select->enterType, r.enterType);
            QCOMPARE(select->wifiConfig, r.wifiConfig);
            QCOMPARE(select->selectMethod, r.selectMethod);
            const int startsBefore = searchStarts_;
            test::click(select->previousBtn());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
            QVERIFY(searchStarts_ > startsBefore);
        } else {
            QFAIL(qPrintable("no checks for page " + page));
        }
        if (page == "select") {
            const Route &r = view.lastRoute();
            QCOMPARE(r.kind, RouteKind::SelectPrinter);
        }
        qmc::QMCCommon::shared().setLibrary(nullptr);
    }

    // The play buttons open the animation of their kind; it starts on way 1
    // on each visit.
    void installAnimation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint64>("playType");
        QTest::addColumn<QString>("step2"); // empty: hidden, with no way buttons
        QTest::addColumn<QString>("way1Image");
        QTest::addColumn<QString>("way2Image");
        QTest::newRow("wired") << "wired" << quint64(1) << QString::fromUtf8("2、请使用网线连接打印机到同一路由器")
                               << "illustration_net1_step1"
                               << "illustration_net2_step1";
        QTest::newRow("wifi") << "wifi" << quint64(2)
                              << QString::fromUtf8("2、请使用USB线连接计算机和打印机，用于配置打印机Wi-Fi")
                              << "illustration_wifi1_step1"
                              << "illustration_wifi2_step1";
        QTest::newRow("usb") << "usb" << quint64(3) << QString() << "illustration_usb_step1" << QString();
    }

    void installAnimation()
    {
        QFETCH(QString, kind);
        QFETCH(quint64, playType);
        QFETCH(QString, step2);
        QFETCH(QString, way1Image);
        QFETCH(QString, way2Image);
        toOneClick();
        auto &view = *app_->autoInstallView;
        auto player = app_->installAnimationView;
        qm::QMImageButton *play = kind == "wired" ? view.netAnimationBtn()
            : kind == "wifi"                      ? view.wifiAnimationBtn()
                                                  : view.usbAnimationBtn();
        for (int visit = 0; visit < 2; ++visit) {
            test::click(play);
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(player));
            QCOMPARE(player->playType, playType);
            QVERIFY(player->firstWay());
            QCOMPARE(player->shownImageName(), way1Image);
            QVERIFY(!player->animationImageView()->pixmap().isNull());
            QCOMPARE(player->step2()->isVisible(), !step2.isEmpty());
            QCOMPARE(player->buttonBackImage()->isVisible(), !step2.isEmpty());
            QVERIFY(!player->step1()->text().isEmpty());
            if (step2.isEmpty()) {
                QVERIFY(player->step1()->text().contains("USB"));
                if (visit == 0)
                    shot(app_->window(), "animation-" + kind);
            } else {
                QCOMPARE(player->step2()->text(), step2);
                if (visit == 0)
                    shot(app_->window(), "animation-" + kind + "-way1");
                // Way 2 for this visit only.
                test::click(player->way2());
                QVERIFY(!player->firstWay());
                QCOMPARE(player->shownImageName(), way2Image);
                QVERIFY(!player->animationImageView()->pixmap().isNull());
                // A click on the page shows the same picture again.
                QTest::mouseClick(player.get(), Qt::LeftButton, {}, QPoint(5, 5));
                QCOMPARE(player->shownImageName(), way2Image);
                if (visit == 0)
                    shot(app_->window(), "animation-" + kind + "-way2");
            }
            test::click(player->backBtn());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
        }
    }

    void freeSpaceAlert()
    {
        toOneClick();
        feed({netRecord("S1", "Office", "ipp://127.0.0.1:631/ipp/print")},
            {netRecord("N1", "Hall", "socket://127.0.0.1:9100")}, {usbRecord("U1")}, {});
        freeBytes_ = 150'000'000;
        auto &view = *app_->autoInstallView;
        const int stopsBefore = searchStops_;
        const std::function<void()> choices[] = {[&] { test::click(view.wifiButton()); },
            [&] { test::click(view.usbButton()); }, [&] { test::click(view.netButton()); },
            [&] { test::act(view.moreInstallMessage(), [&] { emit view.moreInstallMessage()->linkActivated("x"); }); }};
        for (const auto &choose : choices) {
            choose();
            QCoreApplication::processEvents();
            QMessageBox *alert = openAlert();
            QVERIFY(alert);
            QVERIFY2(alertMessage(alert).contains(QString::fromUtf8("200M")), qPrintable(alertMessage(alert)));
            shot(alert, "free-space-alert");
            closeAlerts();
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
        }
        QCOMPARE(int(searchStops_), stopsBefore);
        // Exactly 200 MB is still too little; the play buttons need no space.
        freeBytes_ = 200'000'000;
        QVERIFY(!view.checkEnoughSpace());
        closeAlerts();
        test::click(view.usbAnimationBtn());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installAnimationView));
        QCOMPARE(view.lastPlayType(), uint64_t(3));
    }

    void closePolicy_data()
    {
        QTest::addColumn<quint64>("status");
        QTest::addColumn<int>("answer"); // button of the quit question; -1 none asked
        QTest::addColumn<int>("quits");
        QTest::newRow("ask, OK") << quint64(2) << 0 << 1;
        QTest::newRow("ask, Cancel") << quint64(2) << 1 << 0;
        QTest::newRow("installing") << quint64(1) << -1 << 0;
        QTest::newRow("other value") << quint64(7) << -1 << 0;
        QTest::newRow("finished") << quint64(0) << -1 << 1;
    }

    void closePolicy()
    {
        QFETCH(quint64, status);
        QFETCH(int, answer);
        QFETCH(int, quits);
        app_->window()->setContentView(app_->welcomeView);
        QMApp::shared().setStatus_quit(status);
        quits_ = 0;
        app_->window()->close();
        QCoreApplication::processEvents();
        QVERIFY(app_->window()->isVisible());
        QMessageBox *alert = openAlert();
        QCOMPARE(alert != nullptr, answer >= 0);
        if (alert) {
            QCOMPARE(alertMessage(alert), QString::fromUtf8("是否退出安装工具？"));
            shot(alert, "quit-question");
            QAbstractButton *ok = nullptr, *cancel = nullptr;
            for (auto *b : alert->buttons())
                (b->text() == QString::fromUtf8("确定") ? ok : cancel) = b;
            QVERIFY(ok && cancel);
            test::click(answer == 0 ? ok : cancel);
            QCoreApplication::processEvents();
        }
        QCOMPARE(int(quits_), quits);
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->welcomeView));
        QMApp::shared().setStatus_quit(kQuitAsk);
    }

    void installEndToEnd_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("info");
        QTest::newRow("USB printer") << "usb"
                                     << "Kelmar_kvt3190_S1"
                                     << "usb://Kelmar/kvt3190?serial=S1"
                                     << "Kelmar kvt3190 S1";
        QTest::newRow("wired network printer") << "wired"
                                               << "Front_Desk"
                                               << "socket://127.0.0.1:9100"
                                               << "Front Desk";
    }

    void installEndToEnd()
    {
        QFETCH(QString, kind);
        QFETCH(QString, queue);
        QFETCH(QString, uri);
        QFETCH(QString, info);
        toOneClick();
        auto &view = *app_->autoInstallView;
        const auto callsBefore = system_->calls().size();
        if (kind == "usb") {
            feed({}, {}, {usbRecord("S1")}, {});
            test::click(view.usbButton());
        } else {
            feed({}, {netRecord("N1", "Front Desk", uri.toStdString())}, {}, {});
            test::click(view.netButton());
        }
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitIgnored));
        shot(app_->window(), "installing-" + kind);
        QVERIFY(waitFor(app_->completeView));
        shot(app_->window(), "complete-" + kind);

        // The queue as cupsd lists it, with the installer's PPD.
        const auto names = cupsd_->queueNames();
        QVERIFY2(names == std::vector<std::string> {queue.toStdString()},
            qPrintable(QString::fromStdString((names.empty() ? "(none)" : names.front()) + " / "
                + (app_->installingView->outcomes().empty() ? "" : app_->installingView->outcomes()[0].error))));
        auto attrs = cupsd_->printer(queue.toStdString());
        QCOMPARE(QString::fromStdString(attrs["device-uri"]), uri);
        QCOMPARE(QString::fromStdString(attrs["printer-info"]), info);
        QCOMPARE(QString::fromStdString(attrs["printer-make-and-model"]), QString("Kelmar kvt3190"));
        QVERIFY(test::readFile(cupsd_->ppdPath(queue.toStdString())).find("MDL:kvt3190 Series") != std::string::npos);

        // The completion page: congratulation, default printer offer, test page.
        auto &done = *app_->completeView;
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAtOnce));
        QVERIFY(done.comTitle()->text().contains(info));
        QVERIFY(done.failureLine()->isHidden());
        QVERIFY(!done.addPrinterBtn()->isHidden());
        QVERIFY(!done.testPrintBtn()->isHidden());
        // The printers' settings were opened after the queue was added.
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto calls = system_->calls();
                return std::any_of(calls.begin() + callsBefore, calls.end(),
                    [](const std::string &c) { return c.rfind("openSettings", 0) == 0; });
            },
            kWaitMs));
        test::click(done.testPrintBtn());
        QVERIFY(QTest::qWaitFor([] { return openAlert() != nullptr; }, kWaitMs));
        QCOMPARE(alertMessage(openAlert()), QString::fromUtf8("已将测试页发送给打印机"));
        shot(openAlert(), "test-page-sent");
        closeAlerts();
        // Queued for real: the job is on the queue.
        auto jobs = cupsd_->client({"/usr/bin/lpstat", "-W", "all", "-o", queue.toStdString()});
        QVERIFY2(jobs.out.find(queue.toStdString()) != std::string::npos, jobs.out.c_str());

        // A queue that went away meanwhile: the test page is shown as failed.
        QMScript::qm_deletePrinter(queue.toStdString());
        test::click(done.testPrintBtn());
        QVERIFY(QTest::qWaitFor([] { return openAlert() != nullptr; }, kWaitMs));
        QVERIFY(alertMessage(openAlert()).contains(QString::fromUtf8("测试页发送失败")));
        QVERIFY(!alertMessage(openAlert()).contains(QString::fromUtf8("已将测试页发送给打印机")));
        shot(openAlert(), "test-page-failed");
        closeAlerts();

        // Finishing with the box ticked makes the one printer the default.
        QMScript::qm_addPrinter(queue.toStdString(), info.toStdString(), uri.toStdString(),
            resources_->path() + "/Projects/a-series/PPDs/kvt3190.ppd");
        quits_ = 0;
        test::click(done.addPrinterBtn());
        QVERIFY(done.isSelectFlag);
        test::click(done.completeBtn());
        QVERIFY(QTest::qWaitFor([this] { return quits_ == 1; }, kWaitMs));
        auto def = cupsd_->client({"/usr/bin/lpstat", "-d"});
        QVERIFY2(def.out.find(queue.toStdString()) != std::string::npos, def.out.c_str());
    }

    void failingLpadminShown()
    {
        toOneClick();
        auto bad = usbRecord("S9");
        bad->setURI("nosuchscheme://printer");
        feed({}, {}, {bad}, {});
        test::click(app_->autoInstallView->usbButton());
        QVERIFY(waitFor(app_->completeView));
        auto &done = *app_->completeView;
        QVERIFY(cupsd_->queueNames().empty());
        QCOMPARE(app_->installingView->outcomes().size(), std::size_t(1));
        QVERIFY(!app_->installingView->outcomes()[0].ok);
        QVERIFY(!done.failureLine()->isHidden());
        QVERIFY(done.failureLine()->text().contains(QString::fromUtf8("Kelmar kvt3190 S9")));
        QVERIFY(done.printers.empty());
        QVERIFY(done.testPrintBtn()->isHidden());
        QVERIFY(done.addPrinterBtn()->isHidden());
        shot(app_->window(), "complete-lpadmin-failed");
    }

    void failingInstallScriptGoesBack()
    {
        writeInstallScript("echo broken >&2; exit 1");
        toOneClick();
        feed({}, {}, {usbRecord("S1")}, {});
        test::click(app_->autoInstallView->usbButton());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
        QVERIFY(waitFor(app_->autoInstallView));
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAsk));
        QVERIFY(cupsd_->queueNames().empty());
        QVERIFY(openAlert() == nullptr);
    }

    // One run with administrator rights per installation, whoever runs the
    // installer: a user is asked once (pkexec, which runs install.sh itself,
    // without its text agent, and install.sh makes the queue), root never.
    // Nothing of CUPS is reloaded or restarted. After a cancelled prompt or
    // a failed script nothing is reloaded and the page goes back at once.
    void oneAdministratorRunPerInstallation_data()
    {
        QTest::addColumn<unsigned>("euid");
        QTest::addColumn<QString>("road"); // succeeds, fails, cancelled
        QTest::newRow("a user, the script succeeds") << 1000u << "succeeds";
        QTest::newRow("a user, the script fails") << 1000u << "fails";
        QTest::newRow("a user cancels the prompt") << 1000u << "cancelled";
        QTest::newRow("root, the script succeeds") << 0u << "succeeds";
        QTest::newRow("root, the script fails") << 0u << "fails";
    }

    void oneAdministratorRunPerInstallation()
    {
        QFETCH(unsigned, euid);
        QFETCH(QString, road);
        // pkexec's stand-in notes every request; it dismisses the prompt as
        // pkexec does (126), or runs the program it is given.
        test::TempDir dir;
        const std::string asked = dir.path() + "/asked", ran = dir.path() + "/ran";
        test::writeFile(dir.path() + "/pkexec",
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + asked + "'\n"
                + (road == "cancelled" ? std::string("exit 126\n") : std::string("shift\nexec \"$@\"\n")),
            0755);
        writeInstallScript("echo run >> '" + ran + "'" + (road == "fails" ? "; exit 1" : ""));
        auto &app = QMApp::shared();
        app.setPrivilege(nullptr);
        app.setIdentity(QMApp::Identity {euid, dir.path() + "/pkexec"});
        const auto callsBefore = system_->calls().size();

        toOneClick();
        feed({}, {}, {usbRecord("S1")}, {});
        test::click(app_->autoInstallView->usbButton());
        QVERIFY(waitFor(road == "succeeds" ? std::static_pointer_cast<qm::QMView>(app_->completeView)
                                           : std::static_pointer_cast<qm::QMView>(app_->autoInstallView)));
        app.setIdentity(std::nullopt);
        app.setPrivilege(privilege_);

        const std::string requests = test::readFile(asked);
        QCOMPARE(std::count(requests.begin(), requests.end(), '\n'), euid == 0 ? 0 : 1);
        if (euid != 0)
            QVERIFY2(
                requests.rfind(
                    "--disable-internal-agent " + resources_->path() + "/install.sh " + resources_->path() + " ", 0)
                    == 0,
                requests.c_str());
        const std::string runs = test::readFile(ran);
        QCOMPARE(std::count(runs.begin(), runs.end(), '\n'), road == "cancelled" ? 0 : 1);
        const auto calls = system_->calls();
        const std::vector<std::string> since(calls.begin() + callsBefore, calls.end());
        QVERIFY2(std::none_of(since.begin(), since.end(),
                     [](const std::string &c) { return c.rfind("restartService", 0) == 0; }),
            qPrintable(QString::fromStdString(since.empty() ? "" : since.back())));
        QCOMPARE(cupsd_->queueNames().size(), std::size_t(road == "succeeds" ? 1 : 0));
    }

    // A refused prompt is told: no authentication agent and not authorised
    // each in words of their own on the installing page, with a button back;
    // a cancelled prompt goes back without a word.
    void refusedPromptIsTold_data()
    {
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("text"); // empty: back at once, nothing told
        QTest::newRow("no authentication agent")
            << platform::privilege::kNoAuthenticationAgent
            << QString::fromUtf8("无法请求管理员权限：当前会话中没有身份验证代理。");
        QTest::newRow("not authorised") << platform::privilege::kNotAuthorised
                                        << QString::fromUtf8("未获得管理员权限：此用户不能以管理员身份安装驱动。");
        QTest::newRow("cancelled") << platform::privilege::kUserCancelled << QString();
    }

    void refusedPromptIsTold()
    {
        QFETCH(int, errorNumber);
        QFETCH(QString, text);
        privilege_->setAnswer(platform::privilege::AdminResult {false, errorNumber, "pkexec's words", ""});
        toOneClick();
        feed({}, {}, {usbRecord("S1")}, {});
        test::click(app_->autoInstallView->usbButton());
        auto &installing = *app_->installingView;
        if (text.isEmpty()) {
            QVERIFY(waitFor(app_->autoInstallView));
            QVERIFY(openAlert() == nullptr);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return installing.statusLine()->text().startsWith(text); }, kWaitMs));
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
            QVERIFY(!installing.backButton()->isHidden());
            shot(app_->window(), QStringLiteral("refused-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
            test::click(installing.backButton());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
        }
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAsk));
        QVERIFY(cupsd_->queueNames().empty());
    }

    // While the prompt waits, the window's close is not ignored: it asks,
    // and quitting ends the prompt (the run comes back cancelled).
    void closingTheWindowEndsAWaitingPrompt()
    {
        const std::string waiting = resources_->path() + "/waiting";
        std::filesystem::remove(waiting);
        // The privileged run waits as an unanswered prompt does.
        writeInstallScript(": > '" + waiting + "'; exec sleep 60");
        toOneClick();
        feed({}, {}, {usbRecord("S1")}, {});
        test::click(app_->autoInstallView->usbButton());
        QVERIFY(QTest::qWaitFor([&] { return std::filesystem::exists(waiting); }, kWaitMs));
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitIgnored));
        quits_ = 0;
        app_->window()->close();
        QCoreApplication::processEvents();
        QMessageBox *alert = openAlert();
        QVERIFY2(alert, "the close was ignored while the prompt waited");
        QCOMPARE(alertMessage(alert), QString::fromUtf8("是否退出安装工具？"));
        shot(alert, "close-while-prompt-waits");
        QAbstractButton *ok = nullptr;
        for (auto *b : alert->buttons())
            if (b->text() == QString::fromUtf8("确定"))
                ok = b;
        QVERIFY(ok);
        test::click(ok);
        QVERIFY(QTest::qWaitFor([this] { return quits_ == 1; }, kWaitMs));
        // The run came back: the page went back, nothing was installed.
        QVERIFY(waitFor(app_->autoInstallView));
        QVERIFY(!QMApp::shared().privilegedRunPending());
        QCOMPARE(app_->installingView->failure().kind, InstallFailure::cancelled);
        QVERIFY(cupsd_->queueNames().empty());
    }

    // The installing page keeps one loading animation: each run starts it and
    // its end stops it, so nothing decodes behind the page that follows.
    void loadingAnimation()
    {
        // Resources with a loading animation, the source tree's string tables beside it.
        test::TempDir bundle;
        std::filesystem::create_directory_symlink(
            KELMAR_SOURCE_DIR "/resources/zh-Hans.lproj", bundle.path() + "/zh-Hans.lproj");
        const QByteArray gif = qm::testing::writeGif({{qm::testing::solidImage(24, 24, Qt::red), 10},
            {qm::testing::solidImage(24, 24, Qt::green), 10}, {qm::testing::solidImage(24, 24, Qt::blue), 10}});
        QVERIFY(!gif.isEmpty());
        test::writeFile(bundle.path() + "/loading.gif", gif.toStdString());
        qm::Bundle::main().setResourcePath(bundle.path());
        qm::Bundle::main().showLanguage("zh-Hans");
        auto &installing = *app_->installingView;
        auto movieState = [&installing] {
            QMovie *movie = installing.installingLoadview()->movie();
            return movie ? movie->state() : QMovie::NotRunning;
        };

        // Two runs whose prompt is cancelled lead back; a third, offline, to the completion page.
        privilege_->setAnswer(platform::privilege::AdminResult {false, -128, "cancelled", ""});
        for (int run = 0; run < 2; ++run) {
            toOneClick();
            feed({}, {}, {usbRecord("S1")}, {});
            test::click(app_->autoInstallView->usbButton());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
            QCOMPARE(movieState(), QMovie::Running);
            if (run == 0)
                shot(app_->window(), "installing-animation");
            QVERIFY(waitFor(app_->autoInstallView));
            QCOMPARE(movieState(), QMovie::NotRunning);
        }
        privilege_->setAnswer(std::nullopt);
        installing.printers = {};
        installing.isOfflineFlag = true;
        app_->autoInstallView->pushView(app_->installingView);
        QCOMPARE(movieState(), QMovie::Running);
        QVERIFY(waitFor(app_->completeView));
        installing.isOfflineFlag = false;
        qm::Bundle::main().setResourcePath(KELMAR_SOURCE_DIR "/resources");
        qm::Bundle::main().showLanguage("zh-Hans");

        QCOMPARE(movieState(), QMovie::NotRunning);
        QCOMPARE(installing.findChildren<QMovie *>().size(), 1);
    }

    // Each run shows its own status: after a run that told why it came
    // back, the next run's line reads "installing the driver" again and
    // the way back is hidden.
    void statusLineOfEachRun()
    {
        auto &installing = *app_->installingView;
        for (int run = 0; run < 2; ++run) {
            privilege_->setAnswer(run == 0 ? std::optional(platform::privilege::AdminResult {
                                      false, platform::privilege::kNoAuthenticationAgent, "no agent", ""})
                                           : std::nullopt);
            toOneClick();
            feed({}, {}, {usbRecord("S1")}, {});
            test::click(app_->autoInstallView->usbButton());
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
            QCOMPARE(installing.statusLine()->text(), QString::fromUtf8("正在安装驱动，请稍候……"));
            QVERIFY(installing.backButton()->isHidden());
            // Drawn before the run moves on (no event is handled in between).
            if (run == 1)
                app_->window()->grab().save(test::artifactDir("installer") + "/installing-second-run.png");
            if (run == 0) {
                QVERIFY(QTest::qWaitFor([&] { return !installing.backButton()->isHidden(); }, kWaitMs));
                test::click(installing.backButton());
            } else {
                QVERIFY(waitFor(app_->completeView));
            }
        }
    }

    // Every page goes with the application: no two pages hold each other
    // (the Wi-Fi road's pages link back to the pages that opened them).
    void pagesGoWithTheApplication_data()
    {
        QTest::addColumn<bool>("manual"); // else the Wi-Fi list
        QTest::newRow("manual network page to the configuration failure page") << true;
        QTest::newRow("Wi-Fi list to the printer failure page") << false;
    }

    void pagesGoWithTheApplication()
    {
        QFETCH(bool, manual);
        auto app = std::make_unique<AppDelegate>();
        app->applicationDidFinishLaunching(false);
        auto info = app->installInfoView;
        info->setFailDelay(std::chrono::milliseconds(0));
        const auto result = manual ? WiFiConfigResult::failed : WiFiConfigResult::interfaceOff;
        info->setSender([result](const std::string &, const std::vector<uint8_t> &, auto done) { done(result); });
        app->window()->setContentView(app->welcomeView);
        if (manual) {
            auto page = app->networkWithManualAddition;
            page->setPrinter(usbRecord("S1"));
            app->welcomeView->pushView(page);
            QTest::keyClicks(page->ssidTextField(), "Kelmar-Lab");
            QTest::mouseClick(page->nextBtn(), Qt::LeftButton);
        } else {
            auto page = app->wifiListView;
            page->printer = usbRecord("S1");
            app->welcomeView->pushView(page);
            QTest::keyClicks(page->ssidTextField(), "Kelmar-Lab");
            QTest::mouseClick(page->btn_nextStep(), Qt::LeftButton);
        }
        std::shared_ptr<qm::QMView> failure = manual ? std::static_pointer_cast<qm::QMView>(info->wifiConfigFailView())
                                                     : std::static_pointer_cast<qm::QMView>(info->failePage());
        QVERIFY(failure);
        QVERIFY(QTest::qWaitFor([&] { return app->window()->contentView() == failure; }, kWaitMs));
        const std::vector<std::weak_ptr<qm::QMView>> pages
            = {app->welcomeView, app->licenseView, app->autoInstallView, app->installingView, app->completeView,
                app->networkWithManualAddition, app->installInfoView, app->wifiListView, app->installAnimationView,
                app->selectPrinterView, info->failePage(), info->wifiConfigFailView()};
        failure.reset();
        info.reset();
        app.reset();
        // A page nobody holds is deleted from the event loop, and lets go of
        // its previous page then: one round per link of the chain.
        for (std::size_t round = 0; round < pages.size(); ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QString alive;
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (!pages[i].expired())
                alive += QString(" %1(%2)").arg(i).arg(pages[i].use_count());
        QVERIFY2(alive.isEmpty(), qPrintable("pages outlived the application:" + alive));
        QMApp::shared().setStatus_quit(kQuitAsk);
    }

    void offlineCompletion()
    {
        auto &done = *app_->completeView;
        done.isOfflineFlag = true;
        done.setOutcomes({});
        // Shown afresh, whatever an earlier test left on the window.
        app_->window()->setContentView(app_->welcomeView);
        app_->window()->setContentView(app_->completeView);
        QVERIFY(done.testPrintBtn()->isHidden());
        QVERIFY(!done.addPrinterBtn()->isHidden());
        shot(app_->window(), "complete-offline");
        const auto before = system_->calls().size();
        quits_ = 0;
        test::click(done.addPrinterBtn());
        test::click(done.completeBtn());
        QVERIFY(QTest::qWaitFor([this] { return quits_ == 1; }, kWaitMs));
        auto calls = system_->calls();
        QCOMPARE(std::count(calls.begin() + before, calls.end(), "openHelper 0"), 1);
        done.isOfflineFlag = false;
    }

    // No queue list, no queue: the page says so, and nothing is asked for
    // (no prompt, the wanted name never used blindly). Last: it ends the
    // test's cupsd.
    void queueListUnreadableIsTold()
    {
        toOneClick();
        feed({}, {}, {usbRecord("S1")}, {});
        const std::size_t calls = privilege_->calls().size();
        cupsd_->stop();
        test::click(app_->autoInstallView->usbButton());
        auto &installing = *app_->installingView;
        const QString told = QString::fromUtf8("无法读取打印机列表，未添加打印机：");
        QVERIFY2(QTest::qWaitFor([&] { return installing.statusLine()->text().startsWith(told); }, kWaitMs),
            qPrintable(installing.statusLine()->text()));
        shot(app_->window(), "queue-list-unreadable");
        QCOMPARE(privilege_->calls().size(), calls);
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAsk));
        test::click(installing.backButton());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
    }
};

KIT_STALL_WATCH_MAIN(PagesFlowTest)
#include "PagesFlowTest.moc"
