// The tool's window offscreen with the printer played by the framework's
// fake: the start page over a USB search that first finds nothing, a
// capability answer that comes after another command's stale head, and a
// set-Wi-Fi command the printer never answers, whose 180 s pass on the fake's
// clock and end on the retry page; the manual page's Wi-Fi information page
// tip for each way the printer answers. Pages are drawn to
// <build>/tests/artifacts/lanyard-framework.
#include <QTest>
#include <cstring>

#include "PagesSupport.h"
#include "QMCOM/testing/FakeFramework.h"
#include "TestSupport.h"
#include "appkit/Bundle.h"
#include "appkit/QMCommand.h"
#include "appkit/QMLogSetup.h"
#include "appkit/QMWiFiPayload.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/testing/StallWatch.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMInstallingView.h"
#include "lanyard/Views/QMNetworkPages.h"
#include "lanyard/Views/QMPages.h"
#include "lanyard/Views/QMResultViews.h"
#include "lanyard/Views/QMStartView.h"
#include "platform/log/log.h"
#include "platform/system/testing/fake_system.h"
#include "platform/wlan/testing/fake_client.h"
#include "testenv/private_cupsd.h"

using namespace lanyard;
using qmc::testing::aclReplyHead;
using qmc::testing::FakeFramework;
using qmc::testing::Reply;
using qmc::testing::Request;

namespace {

constexpr int kWait = testing::kPageWaitMs;
constexpr const char *kPassword = "Zq7-Geheim";

void shot(QWidget *w, const QString &name) { testing::shot(w, "lanyard-framework", name); }

} // namespace

class LanyardFrameworkPagesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::PrivateRoot> root_;
    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd_; // the busy check's print system
    std::unique_ptr<kelmar::testenv::TempDir> dir_;
    std::shared_ptr<platform::log::RollingFileSink> log_;
    std::shared_ptr<platform::wlan::testing::FakeClient> wlan_;
    std::unique_ptr<FakeFramework> fake_;
    std::unique_ptr<QMPages> pages_;

    qm::QMView *content() const { return pages_->window->contentView().get(); }

    void setMachineWiFi(bool on)
    {
        auto lock = wlan_->lock();
        wlan_->interfaces[0].powerOn = on;
    }

    // A new window, the printer found, Next: the machine's Wi-Fi is off, so
    // the manual network page.
    void openManualPage()
    {
        testing::closeAlerts();
        setMachineWiFi(false);
        pages_.reset(); // the last window ends its search before the new one starts
        pages_ = std::make_unique<QMPages>();
        pages_->window->show();
        QVERIFY(QTest::qWaitFor([&] { return fake_->usbSearchRunning(); }, kWait));
        fake_->reportUSB({qmc::testing::usbPrinter("Kelmar", "KP-3100DW", "KP0042")});
        QTRY_COMPARE_WITH_TIMEOUT(pages_->start->printerChoice->count(), 1, kWait);
        testing::click(pages_->start->netxtBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->manual.get(), kWait);
    }

private slots:
    void initTestCase()
    {
        dir_ = std::make_unique<kelmar::testenv::TempDir>("lanyard-framework");
        root_ = std::make_unique<testing::PrivateRoot>(std::vector<std::string> {testing::entry("KP-3100DW", "-1")});
        cupsd_ = std::make_unique<kelmar::testenv::PrivateCupsd>();
        QVERIFY2(cupsd_->running(), "a private cupsd could not be started");
        cupsd_->useInThisProcess();
        log_ = qm::startAppLogging({"lanyard-framework-test", *dir_ / "logs", "Lanyard", false});
        QMManager::shared().setLogPath(*dir_ / "logs/QMCore-Lanyard.log");
        QMManager::shared().getInstallList();
        qm::Bundle::main().setResourcePath(LANYARD_RESOURCES);
        qm::Bundle::main().showLanguage("zh-Hans");
        qm::setKitFlavour(qm::KitFlavour::WifiTool);
        qm::installQtMainQueue();

        wlan_ = testing::machineWiFi(
            {platform::wlan::testing::FakeClient::network("HomeNet", -45, platform::wlan::Security::WPA2Personal)},
            kPassword);
        QMApp::shared().setWlan(wlan_);
        setSystemServices(std::make_shared<platform::system::testing::FakeSystem>());

        fake_ = std::make_unique<FakeFramework>();
        // Unexpected requests are read in cleanup() (QtTest has no failures from other threads).
        fake_->setFailureReporter([](const std::string &) {});
    }

    void cleanupTestCase()
    {
        testing::closeAlerts();
        pages_.reset();
        QMManager::shared().qm_stopDiscoverPrinter();
        QMManager::shared().waitForDiscoveryCalls();
        fake_.reset();
        qm::removeQtMainQueue();
        setSystemServices(nullptr);
        QMApp::shared().setWlan(nullptr);
        platform::log::removeSink(log_);
    }

    void init() { setMachineWiFi(true); }

    void cleanup()
    {
        for (const auto &what : fake_->unexpected())
            QFAIL(what.c_str());
        for (const auto &left : fake_->unused())
            QFAIL(("scripted but never asked: " + left).c_str());
    }

    void setWiFiNeverAnswered()
    {
        pages_ = std::make_unique<QMPages>();
        pages_->window->show();
        QMManager::shared().setCloseEnable(kCloseAsk);
        QVERIFY(QTest::qWaitFor([&] { return fake_->usbSearchRunning(); }, kWait));
        QCOMPARE(fake_->transcriptText().back(), std::string("usb.search.start 0x34fa:*"));

        // Nothing on the bus at first; then the printer is plugged in.
        fake_->reportUSB({});
        QTRY_COMPARE_WITH_TIMEOUT(int(QMManager::shared().printerList().size()), 0, kWait);
        QCOMPARE(pages_->start->printerChoice->count(), 0);
        fake_->reportUSB({qmc::testing::usbPrinter("Kelmar", "KP-3100DW", "KP0042")});
        QTRY_COMPARE_WITH_TIMEOUT(pages_->start->printerChoice->count(), 1, kWait);
        shot(pages_->window.get(), "01-start");

        // The printer is woken; the model asks first, and the printer's
        // answer follows a stale head of the wake command, which the tool
        // drops. Then the settings go out and no answer ever comes.
        fake_->scriptUSBACL(qm::kACLWake, Reply::head(aclReplyHead(qm::kACLWake, 0)));
        fake_->scriptUSBACL(qm::kACLWiFiCapability,
            Reply::head(aclReplyHead(qm::kACLWiFiCapability, 1)).afterHead(aclReplyHead(qm::kACLWake, 0)));
        fake_->scriptUSBACL(qm::kACLSetWiFi, Reply::silent());
        testing::click(pages_->start->netxtBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->wifiList.get(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(pages_->wifiList->passwordTextField->text(), QString::fromLatin1(kPassword), kWait);
        testing::click(pages_->wifiList->nextBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->installing.get(), kWait);
        QVERIFY(QTest::qWaitFor([&] { return fake_->asked(Request::Kind::USBACL, qm::kACLSetWiFi) == 1; }, kWait));
        QCOMPARE(QMManager::shared().closeEnable(), int64_t(kCloseIgnore));

        // The request: the printer's URI, 180 s, the network's name, the
        // separator 5 and the password in the 208-byte payload.
        const Request set = fake_->transcript().back();
        QCOMPARE(set.target, std::string("usb://Kelmar/KP-3100DW?serial=KP0042"));
        QCOMPARE(set.timeoutMs, kSetWiFiTimeoutMs);
        QCOMPARE(set.payload.size(), qm::kACLSetWiFiPayloadSize);
        const std::string payload(set.payload.begin(), set.payload.end());
        QCOMPARE(payload.substr(0, 8), std::string("HomeNet", 8));
        QCOMPARE(int(payload[33]), int(qm::kWiFiSeparatorLanyard));
        QCOMPARE(payload.substr(34, strlen(kPassword) + 1), std::string(kPassword, strlen(kPassword) + 1));

        // A moment before the time-out the page still waits; then the retry page.
        fake_->advance(kSetWiFiTimeoutMs - 1);
        fake_->settle();
        QCoreApplication::processEvents();
        QCOMPARE(content(), pages_->installing.get());
        fake_->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->configFailed.get(), kWait);
        QCOMPARE(QMManager::shared().closeEnable(), int64_t(kCloseAsk));
        shot(pages_->window.get(), "02-set-timed-out");
        // The search ended when the start page handed the printer on.
        QCOMPARE(fake_->transcriptText(),
            std::vector<std::string>({"usb.search.start 0x34fa:*", "usb.search.stop",
                "usb.acl 0xFF21 usb://Kelmar/KP-3100DW?serial=KP0042 6000ms",
                "usb.acl 0xFF81 usb://Kelmar/KP-3100DW?serial=KP0042 60000ms",
                "usb.acl 0xFF80 usb://Kelmar/KP-3100DW?serial=KP0042 180000ms"}));
    }

    // The manual page's Wi-Fi information page: the printer is woken, then
    // asked to print; the tip says sent only when it answered the request.
    // The button waits for the answer, at most the request's 60 s.
    void wifiPageTip_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = qmc::testing::aclAnswerCases(qm::kACLPrintWiFiPage);
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void wifiPageTip()
    {
        QFETCH(int, row);
        const auto c = qmc::testing::aclAnswerCases(qm::kACLPrintWiFiPage).at(row);
        openManualPage();
        if (QTest::currentTestFailed())
            return;
        // A printer that is gone does not take the wake either.
        const bool gone = c.reply.code == qmc::testing::kNotInitialized;
        fake_->scriptUSBACL(qm::kACLWake, gone ? c.reply : Reply::head(aclReplyHead(qm::kACLWake, 0)));
        fake_->scriptUSBACL(qm::kACLPrintWiFiPage, c.reply);
        const std::size_t before = fake_->asked(Request::Kind::USBACL, qm::kACLPrintWiFiPage);
        auto *print = pages_->manual->printWiFiHomePage;
        testing::click(print);
        QVERIFY(QTest::qWaitFor(
            [&] { return fake_->asked(Request::Kind::USBACL, qm::kACLPrintWiFiPage) == before + 1; }, kWait));
        const Request asked = fake_->transcript().back();
        QCOMPARE(asked.target, std::string("usb://Kelmar/KP-3100DW?serial=KP0042"));
        QCOMPARE(asked.timeoutMs, kPrintPageTimeoutMs);
        if (c.silent) {
            // A moment before the time-out the page still waits.
            fake_->advance(kPrintPageTimeoutMs - 1);
            fake_->settle();
            QCoreApplication::processEvents();
            QVERIFY(testing::openAlert() == nullptr);
            QVERIFY(!print->isEnabled());
            shot(pages_->window.get(), "manual-waiting-for-the-printer");
            fake_->advance(1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(testing::openAlert() != nullptr, kWait);
        QCOMPARE(testing::openAlert()->informativeText(),
            qtext(c.answered ? "已将无线网络信息页发送给打印机"
                       : "无线网络信息页发送失败，请确认打印机已通过USB连接并开机后重试。"));
        QVERIFY(print->isEnabled());
        shot(testing::openAlert(), QStringLiteral("wifi-page-tip-%1").arg(row));
        testing::closeAlerts();
    }
};

KIT_STALL_WATCH_MAIN(LanyardFrameworkPagesTest)
#include "FrameworkPagesTest.moc"
