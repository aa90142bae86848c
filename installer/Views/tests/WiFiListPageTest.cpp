// The Wi-Fi list page offscreen: the networks come from the framework over a
// scripted library, the machine's network and its saved password from a
// scripted Wi-Fi service. Rows and fields, the name and password rules, a
// revisit and Previous, the location gate (alert, settings pane, a late
// answer dropped), and Next into the configuration page, whose 0xFF80
// request reaches a simulated printer on a private USB bus. No log line
// holds the password. Screenshots go to <build>/tests/artifacts/installer-wifi.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <future>

#include "FakeQMCLibrary.h"
#include "FieldTyping.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/QMCServer.h"
#include "WiFiTestSupport.h"
#include "appkit/QMLogSetup.h"
#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMCheckBoxImageButton.h"
#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMSpinner.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMWifiTableviewCellView.h"
#include "appkit/qt/QMWindow.h"
#include "appkit/qt/testing/StallWatch.h"
#include "installer/Manager/QMApp.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMWiFIConfigFailView.h"
#include "installer/Views/QMWiFiListView.h"
#include "platform/log/log.h"
#include "platform/system/testing/fake_system.h"
#include "platform/usb/testing/sim_bus.h"
#include "platform/wlan/testing/fake_client.h"
#include "testenv/peer.h"
#include "testenv/temp_dir.h"

using namespace installer;
using installer::test::hex;
using installer::test::type;
using installer::test::usbPrinter;
using platform::location::Authorization;

namespace {

constexpr const char *kSavedPassword = "office-pass-1";

void shot(QWidget *w, const QString &name)
{
    QDir().mkpath(INSTALLER_ARTIFACTS);
    w->grab().save(QStringLiteral(INSTALLER_ARTIFACTS "/%1.png").arg(name));
}

_WIFI_Hotspot_st hotspot(const std::string &ssid, uint32_t quality, uint32_t securityCode)
{
    _WIFI_Hotspot_st h {};
    h.Size = sizeof h;
    std::snprintf(h.SSID, sizeof h.SSID, "%s", ssid.c_str());
    h.Quality = quality;
    h.Security = securityCode; // 9 WPA2 Personal, 1 Open
    return h;
}

// The scripted library; a scan can be held until the test lets it go.
struct HeldLibrary : qmc::test::FakeQMCLibrary
{
    std::shared_future<void> go;
    uint32_t wifiGetDeviceList(std::vector<_WNIC_Device_st> &devices) override
    {
        if (go.valid())
            go.wait();
        return FakeQMCLibrary::wifiGetDeviceList(devices);
    }
};

QMessageBox *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class WiFiListPageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<kelmar::testenv::TempDir> logs_;
    std::shared_ptr<platform::log::RollingFileSink> sink_;
    std::shared_ptr<HeldLibrary> library_;
    std::shared_ptr<platform::wlan::testing::FakeClient> wlan_;
    std::shared_ptr<platform::system::testing::FakeSystem> system_;
    std::unique_ptr<qm::QMWindow> window_;
    std::shared_ptr<qm::QMView> start_;
    std::shared_ptr<QMInstallInfoView> info_;
    std::shared_ptr<QMWiFIConfigFailView> configFail_;
    std::shared_ptr<QMWiFiListView> list_;
    std::vector<std::vector<uint8_t>> requests_;
    std::function<void(const QMPrinterList &)> discovered_;
    std::vector<std::shared_ptr<QMPrinter>> installed_;
    std::vector<std::shared_ptr<QMLocationPermissionChecker>> checkers_;
    Authorization authorization_ = Authorization::Authorized;

    // Scans seen by the library; read once their answers reached the page.
    int scans() const { return int(library_->wifiHotspotCalls.size()); }
    QString ssid() const { return list_->ssidTextField()->text(); }
    QString password() const { return list_->passwordTextField()->text(); }
    bool nextEnabled() const { return !list_->btn_nextStep()->disable(); }
    // Pushes the page as an opener does and waits for the list.
    void open()
    {
        QSignalSpy updated(list_.get(), &QMWiFiListView::listUpdated);
        start_->pushView(list_);
        list_->ff_discoverPrinterAndUpdataWIFIList();
        QVERIFY(updated.wait(10000));
        QCOMPARE(list_->wifiListView()->tableView()->count(), 5);
    }
    void clickRow(int row)
    {
        auto *table = list_->wifiListView()->tableView();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row)).center());
    }
    static std::string allLogs()
    {
        platform::log::facility()->flush();
        std::string all;
        for (const auto &f : std::filesystem::recursive_directory_iterator(logs_dir()))
            if (f.is_regular_file()) {
                std::ifstream in(f.path(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
    static std::string &logs_dir()
    {
        static std::string dir;
        return dir;
    }

private slots:
    void initTestCase()
    {
        qm::installQtMainQueue();
        logs_ = std::make_unique<kelmar::testenv::TempDir>("installer-wifi-list-logs");
        logs_dir() = logs_->path();
        sink_ = qm::startAppLogging({"installer-test", logs_->path(), "installer-test", false});
        qmc::QMCServer::shared().setLogFilePath(logs_->path() + "/QMCore-Installer.log", 255);
        system_ = std::make_shared<platform::system::testing::FakeSystem>();
        QMApp::shared().setSystem(system_);
    }

    void cleanupTestCase()
    {
        // Every flow above handled the saved password: no log holds it.
        const std::string logs = allLogs();
        QVERIFY(logs.find("select row") != std::string::npos); // the logs were written
        QVERIFY(logs.find(kSavedPassword) == std::string::npos);
        QVERIFY(logs.find(hex(std::string(kSavedPassword))) == std::string::npos);
        window_.reset();
        list_.reset();
        info_.reset();
        configFail_.reset();
        start_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qmc::QMCCommon::shared().setLibrary(nullptr);
        qmc::QMCServer::shared().setLogLevel(0);
        platform::log::removeSink(sink_);
        qm::removeQtMainQueue();
    }

    void init()
    {
        // The machine is on "Office"; the framework sees five networks.
        wlan_ = std::make_shared<platform::wlan::testing::FakeClient>();
        wlan_->interfaces = {{"wlan0", true, "Office", {}, {}, {}}};
        wlan_->passwords["Office"]
            = {platform::wlan::SavedPassword::Status::Found, platform::Secret(kSavedPassword), ""};
        QMApp::shared().setWlan(wlan_);
        QMApp::shared().qm_checkPCNetState();
        library_ = std::make_shared<HeldLibrary>();
        _WNIC_Device_st device {};
        device.Size = sizeof device;
        std::snprintf(device.Name, sizeof device.Name, "wlan0");
        library_->wifiDevices = {device};
        library_->wifiHotspots["wlan0"] = {0,
            {hotspot("Cafe", 90, 1), hotspot("Lab", 80, 9), hotspot("Office", 70, 9), hotspot("Shop", 60, 9),
                hotspot("Hall", 50, 9)}};
        qmc::QMCCommon::shared().setLibrary(library_);

        requests_.clear();
        discovered_ = nullptr;
        installed_.clear();
        checkers_.clear();
        authorization_ = Authorization::Authorized;
        window_ = std::make_unique<qm::QMWindow>();
        window_->resize(820, 560);
        start_ = qm::QMView::create<qm::QMView>();
        info_ = qm::QMView::create<QMInstallInfoView>([this](auto p) { installed_.push_back(p); },
            QMSNSearch::Discovery {[this](auto report) { discovered_ = std::move(report); }, [] {}});
        configFail_ = qm::QMView::create<QMWiFIConfigFailView>();
        info_->setWifiConfigFailView(configFail_);
        info_->setFailDelay(std::chrono::milliseconds(0));
        // The configuration page's exchange is held unanswered (the USB flow sends for real).
        info_->setSender(
            [this](const std::string &, const std::vector<uint8_t> &request, auto) { requests_.push_back(request); });
        list_ = qm::QMView::create<QMWiFiListView>(info_);
        list_->printer = usbPrinter();
        list_->setCheckerFactory([this] {
            checkers_.push_back(std::make_shared<QMLocationPermissionChecker>(authorization_));
            return checkers_.back();
        });
        window_->setContentView(start_);
        window_->show();
    }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->done(0);
        window_->setContentView(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void rowsAndSavedPassword()
    {
        open();
        // The machine's network first, with its saved password (hidden).
        auto *first = qobject_cast<qm::QMWifiTableviewCellView *>(
            list_->wifiListView()->tableView()->itemWidget(list_->wifiListView()->tableView()->item(0)));
        QVERIFY(first && first->isSelect());
        QCOMPARE(first->label1()->text(), QString("Office"));
        QCOMPARE(ssid(), QString("Office"));
        QCOMPARE(password(), QString(kSavedPassword));
        QCOMPARE(list_->currentSSID(), std::string("Office"));
        QVERIFY(!list_->passwordTextField()->showPassword());
        QVERIFY(nextEnabled());
        QVERIFY(!list_->activeView()->isVisible());
        shot(window_.get(), "wifi-list-password-hidden");
        QTest::mouseClick(list_->btn_showPwd(), Qt::LeftButton);
        QVERIFY(list_->passwordTextField()->showPassword());
        shot(window_.get(), "wifi-list-password-shown");

        // Any other row starts with an empty password (and a WPA2 network needs one).
        clickRow(2);
        QCOMPARE(list_->selectRow(), 2);
        QCOMPARE(ssid(), QString("Lab"));
        QCOMPARE(password(), QString());
        QVERIFY(!nextEnabled());
        QCOMPARE(list_->selectedWiFi().ssid, std::string("Lab"));
        QCOMPARE(list_->selectedWiFi().authMode, uint64_t(7));
        // The open network needs none.
        clickRow(1);
        QCOMPARE(ssid(), QString("Cafe"));
        QVERIFY(nextEnabled());
        clickRow(0);
        QCOMPARE(password(), QString(kSavedPassword));
    }

    void typedNameThenRowClick()
    {
        open();
        clickRow(2);
        list_->ssidTextField()->clear();
        type(list_->ssidTextField(), "Guest");
        QVERIFY(list_->editedSSID());
        type(list_->passwordTextField(), "guestpw1");
        const QMWiFi &typed = list_->selectedWiFi();
        QCOMPARE(typed.ssid, std::string("Guest"));
        QCOMPARE(typed.password.reveal(), std::string("guestpw1"));
        QCOMPARE(typed.authMode, uint64_t(0));
        QVERIFY(nextEnabled());
        // A row click discards the typed name.
        clickRow(4);
        QVERIFY(!list_->editedSSID());
        QCOMPARE(ssid(), QString("Hall"));
        QCOMPARE(list_->selectedWiFi().ssid, std::string("Hall"));
    }

    void nameAndPasswordRules()
    {
        open();
        auto *name = list_->ssidTextField();
        auto *pwd = list_->passwordTextField();
        // 33 characters typed: 32 stay.
        name->clear();
        type(name, QString(33, 'n'));
        QCOMPARE(name->text(), QString(32, 'n'));
        pwd->clear();
        QVERIFY(nextEnabled()); // a typed network counts as mode 0: no password needed
        // A pasted name is cut to 32 characters as well.
        QApplication::clipboard()->setText(QString(40, 'm'));
        name->selectAll();
        name->paste();
        QCOMPARE(name->text(), QString(32, 'm'));
        // 32 characters but 96 bytes: the printer cannot take it; the hint says why.
        name->clear();
        type(name, QString(32, QChar(0x7F51)));
        QCOMPARE(name->text().size(), 32);
        QVERIFY(!nextEnabled());
        QVERIFY(list_->hintLabel()->text().contains("32"));
        shot(window_.get(), "wifi-list-name-too-long");

        name->clear();
        type(name, "Kelmar-Lab");
        installer::test::checkPasswordRules(
            pwd, [this] { return nextEnabled(); }, list_->hintLabel());
    }

    void revisitAndPrevious()
    {
        open();
        QCOMPARE(scans(), 1);
        clickRow(3);
        type(list_->passwordTextField(), "labpass99");
        QTest::mouseClick(list_->btn_nextStep(), Qt::LeftButton);
        QCOMPARE(window_->contentView(), info_);
        QCOMPARE(info_->stepValue(), 2);
        info_->backPreviousView();
        QCOMPARE(window_->contentView(), list_);
        // Opened again with row 3 chosen: kept, and not fetched again.
        list_->ff_discoverPrinterAndUpdataWIFIList();
        QCoreApplication::processEvents();
        QCOMPARE(list_->selectRow(), 3);
        QCOMPARE(ssid(), QString("Shop"));
        QCOMPARE(scans(), 1);
        QVERIFY(!list_->locationChecker());
        // Previous resets: back on the opener, row 0, fields empty.
        QTest::mouseClick(list_->proviousBtn(), Qt::LeftButton);
        QCOMPARE(window_->contentView(), start_);
        QCOMPARE(list_->selectRow(), 0);
        QVERIFY(ssid().isEmpty() && password().isEmpty());
        open();
        QCOMPARE(scans(), 2);
        QCOMPARE(ssid(), QString("Office"));
        // Refresh asks again and fetches again.
        QSignalSpy updated(list_.get(), &QMWiFiListView::listUpdated);
        QTest::mouseClick(list_->updateButton(), Qt::LeftButton);
        QVERIFY(updated.wait(10000));
        QCOMPARE(scans(), 3);
        QCOMPARE(int(checkers_.size()), 3);
    }

    // While a scan runs the spinner turns and the refresh button is refused; a
    // failed scan keeps the list and stops the spinner.
    void refreshWhileLoadingThenFailedScan()
    {
        open();
        std::promise<void> release;
        library_->go = release.get_future().share();
        library_->wifiDeviceResult = 5;
        QTest::mouseClick(list_->updateButton(), Qt::LeftButton);
        QTRY_VERIFY(list_->activeView()->isVisible());
        QVERIFY(list_->activeView()->isAnimating());
        QVERIFY(!list_->enableRefresh());
        QVERIFY(list_->updateButton()->title().trimmed().isEmpty()); // the kit pads titles with blanks
        shot(window_.get(), "wifi-list-refreshing");
        const std::size_t asked = checkers_.size();
        list_->updateWifiList();
        QCOMPARE(checkers_.size(), asked);
        QSignalSpy updated(list_.get(), &QMWiFiListView::listUpdated);
        release.set_value();
        QVERIFY(updated.wait(10000));
        QVERIFY(!list_->activeView()->isVisible());
        QVERIFY(list_->enableRefresh());
        QCOMPARE(list_->wifiListView()->tableView()->count(), 5);
        QCOMPARE(ssid(), QString("Office"));
    }

    // Next pressed while a scan runs: the scan's answer is dropped, and the
    // page found again (through the configuration failure page, or when a
    // cancelled installation leads back) has its spinner stopped and refresh
    // allowed.
    void nextDuringScan_data()
    {
        QTest::addColumn<bool>("throughFailurePage");
        QTest::newRow("configuration failure page") << true;
        QTest::newRow("installation cancelled") << false;
    }

    void nextDuringScan()
    {
        QFETCH(bool, throughFailurePage);
        open();
        std::promise<void> release;
        library_->go = release.get_future().share();
        QTest::mouseClick(list_->updateButton(), Qt::LeftButton);
        QTRY_VERIFY(list_->activeView()->isAnimating());
        QVERIFY(nextEnabled()); // the fields of the list shown
        if (throughFailurePage)
            info_->setSender(
                [](const std::string &, const std::vector<uint8_t> &, auto done) { done(WiFiConfigResult::failed); });
        QTest::mouseClick(list_->btn_nextStep(), Qt::LeftButton);
        QCOMPARE(window_->contentView(), info_);
        if (throughFailurePage) {
            QTRY_COMPARE(window_->contentView(), std::static_pointer_cast<qm::QMView>(configFail_));
            QTest::mouseClick(configFail_->previousButton(), Qt::LeftButton);
        } else {
            info_->backPreviousView();
        }
        QCOMPARE(window_->contentView(), list_);
        QVERIFY(!list_->activeView()->isAnimating());
        QVERIFY(!list_->activeView()->isVisible());
        QVERIFY(list_->enableRefresh());
        QCOMPARE(list_->updateButton()->title().trimmed(), QString::fromUtf8("刷新"));
        shot(window_.get(), QStringLiteral("wifi-list-back-after-next-%1").arg(throughFailurePage ? "fail" : "cancel"));

        // The held scan ends unseen; the refresh button fetches again.
        QSignalSpy updated(list_.get(), &QMWiFiListView::listUpdated);
        release.set_value();
        QTest::mouseClick(list_->updateButton(), Qt::LeftButton);
        QVERIFY(updated.wait(10000));
        QVERIFY(!list_->activeView()->isAnimating());
        QCOMPARE(list_->wifiListView()->tableView()->count(), 5);
    }

    void locationRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("answer"); // the alert's button (1000 first); 0: no alert expected
        QTest::addColumn<bool>("paneOpened");
        QTest::newRow("denied, go to settings") << int(Authorization::Denied) << 1000 << true;
        QTest::newRow("denied, cancel") << int(Authorization::Denied) << 1001 << false;
        QTest::newRow("restricted: the list") << int(Authorization::Restricted) << 0 << false;
    }

    void locationRefused()
    {
        QFETCH(int, status);
        QFETCH(int, answer);
        QFETCH(bool, paneOpened);
        authorization_ = Authorization(status);
        const auto callsBefore = system_->calls().size();
        start_->pushView(list_);
        list_->ff_discoverPrinterAndUpdataWIFIList();
        if (!answer) {
            QSignalSpy updated(list_.get(), &QMWiFiListView::listUpdated);
            QVERIFY(updated.wait(10000));
            QCOMPARE(window_->contentView(), list_);
            return;
        }
        QTRY_VERIFY(list_->lastAlert);
        QVERIFY(list_->lastAlert->informativeText().contains(QString::fromUtf8("定位服务")));
        QVERIFY(!list_->activeView()->isVisible());
        QCOMPARE(scans(), 0);
        shot(window_.get(), "wifi-list-location-alert-page");
        shot(list_->lastAlert, "wifi-list-location-alert");
        const auto buttons = list_->lastAlert->buttons();
        const QString title = QString::fromUtf8(answer == 1000 ? "前往设置" : "取消");
        auto it = std::find_if(buttons.begin(), buttons.end(), [&](auto *b) { return b->text() == title; });
        QVERIFY(it != buttons.end());
        (*it)->click();
        QTRY_COMPARE(window_->contentView(), start_);
        if (paneOpened)
            QTRY_COMPARE(system_->calls().size(), callsBefore + 1);
        QCoreApplication::processEvents();
        QCOMPARE(system_->calls().size(), callsBefore + (paneOpened ? 1 : 0));
        if (paneOpened)
            QCOMPARE(system_->calls().back(), std::string("openSettings ") + std::to_string(0));
    }

    void lateLocationAnswerDropped()
    {
        start_->pushView(list_);
        list_->ff_discoverPrinterAndUpdataWIFIList();
        QCOMPARE(int(checkers_.size()), 1);
        // The user leaves before the answer is delivered.
        QTest::mouseClick(list_->proviousBtn(), Qt::LeftButton);
        QCOMPARE(window_->contentView(), start_);
        QVERIFY(!list_->locationChecker());
        // The queued report and a later change both find the question closed.
        QCoreApplication::processEvents();
        checkers_[0]->locationManagerDidChangeAuthorization(Authorization::Denied);
        checkers_[0]->locationManagerDidChangeAuthorization(Authorization::Authorized);
        QCoreApplication::processEvents();
        QCOMPARE(window_->contentView(), start_);
        QVERIFY(!openAlert());
        QCOMPARE(scans(), 0);
        QCOMPARE(list_->wifiListView()->tableView()->count(), 0);
        // Shown again, the page has a new question: the old checker's answer is still stale.
        open();
        checkers_[0]->locationManagerDidChangeAuthorization(Authorization::Denied);
        QCoreApplication::processEvents();
        QVERIFY(!openAlert());
        QCOMPARE(window_->contentView(), list_);
        QCOMPARE(scans(), 1);
    }

    // From the list into the configuration page, whose request goes over the
    // simulated USB bus; the printer found on the network is installed.
    void nextToConfigurationOverUSB()
    {
        platform::usb::testing::SimBus bus({KELMAR_PRINTER_SIM});
        KELMAR_QREQUIRE_PEER(bus.running(), "the simulated USB bus could not be started");
        bus.exportEnvironment();
        kelmar::testenv::TempDir dir;
        const std::string transcript = dir.path() + "/transcript.jsonl";
        const uint64_t id = bus.plug("printer",
            "{\"transcript\": \"" + transcript
                + "\", \"acl\": [{\"cmd\": 65408, \"head\": \"00acff80000100020000000000000000\", "
                  "\"data\": \"0102\"}]}");
        QVERIFY(id != 0);
        open();
        shot(window_.get(), "wifi-list");
        // The framework talks to the real printer from here on.
        qmc::QMCCommon::shared().setLibrary(nullptr);
        info_->setSender(sendSetWiFi);
        QTest::mouseClick(list_->btn_nextStep(), Qt::LeftButton);
        QCOMPARE(window_->contentView(), info_);
        QCOMPARE(info_->printer(), list_->printer);
        QTRY_VERIFY_WITH_TIMEOUT(info_->search().running(), 60000);
        discovered_({test::netPrinter("KP0001", "uuid-1")});
        QCOMPARE(installed_.size(), std::size_t(1));
        // The printer received the chosen network with the saved password.
        std::vector<uint8_t> payload(208, 0);
        std::copy_n("Office", 6, payload.begin());
        payload[33] = 0xFF;
        std::copy_n(kSavedPassword, std::strlen(kSavedPassword), payload.begin() + 34);
        std::ifstream in(transcript);
        std::string line, seen;
        while (std::getline(in, line))
            if (line.find("\"cmd\": 65408") != std::string::npos)
                seen = line;
        QVERIFY2(seen.find(hex(std::string(payload.begin(), payload.end()))) != std::string::npos, seen.c_str());
        bus.unplug(id);
    }
};

KIT_STALL_WATCH_MAIN(WiFiListPageTest)
#include "WiFiListPageTest.moc"
