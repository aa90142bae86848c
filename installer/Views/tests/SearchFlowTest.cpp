// The one-click page offscreen, under the stall watch, over the framework's
// searches and USB exchanges, with the printers played by the framework's fake: the page
// starts both searches, USB reports are cut to the supported models, each
// new USB printer is asked for its Wi-Fi capability (0xFF81) and the choices
// light up once every answer is in, a printer that never answers included
// (its 20 s pass on the fake clock). Screenshots go to
// <build>/tests/artifacts/installer-search.
#include <QApplication>
#include <QDir>
#include <QTest>

#include "QMCOM/testing/FakeFramework.h"
#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/testing/StallWatch.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Manager/tests/TestFiles.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMAutoInstallView.h"
#include "installer/Views/QMWelcomeView.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/testing/fake_system.h"

using namespace installer;
using namespace installer::views;
using qmc::testing::FakeFramework;
using qmc::testing::Reply;
using qmc::testing::Request;

namespace {

constexpr int kWaitMs = 30000; // upper bound of an event wait; tests end at the event
constexpr uint16_t kCapability = 0xFF81;

void shot(QWidget *window, const QString &name)
{
    const QString dir = QStringLiteral(INSTALLER_ARTIFACTS);
    QDir().mkpath(dir);
    window->grab().save(dir + "/" + name + ".png");
}

// A printer of the supported model as the USB search reports it.
std::shared_ptr<qmc::QMCUSBPrinter> usb(const std::string &sn)
{
    return qmc::testing::usbPrinter("Kelmar", "kvt3190 Series", sn);
}

qmc::Bytes capabilityHead(uint16_t result) { return qmc::testing::aclReplyHead(kCapability, result); }

} // namespace

class SearchFlowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDir> resources_;
    std::unique_ptr<AppDelegate> app_;
    std::unique_ptr<FakeFramework> fake_;

    QMAutoInstallView &page() { return *app_->autoInstallView; }
    bool waitAsked(uint16_t command, std::size_t count)
    {
        return QTest::qWaitFor([&] { return fake_->asked(Request::Kind::USBACL, command) >= count; }, kWaitMs);
    }
    std::size_t usbSearchStarts() const { return fake_->asked(Request::Kind::USBSearchStart); }

private slots:
    void initTestCase()
    {
        qm::appLog();
        test::privateTmpDir();
        qm::setKitFlavour(qm::KitFlavour::Installer);
        qm::installQtMainQueue();
        qm::Bundle::main().setResourcePath(KELMAR_SOURCE_DIR "/resources");
        qm::Bundle::main().showLanguage("zh-Hans");

        // One supported model whose Wi-Fi capability only the printer can tell.
        resources_ = std::make_unique<test::TempDir>();
        test::writeFile(
            resources_->path() + "/Projects/a-series/" + test::kProjectCfg, test::productCfg("kvt3190", "9346", 2));
        auto &app = QMApp::shared();
        app.setPath_resources(resources_->path());
        app.setSystem(std::make_shared<platform::system::testing::FakeSystem>());
        app.setPrivilege(std::make_shared<platform::privilege::testing::FakePrivilege>());
        QMAutoInstallView::setFreeBytesSource([] { return std::optional<uint64_t>(10'000'000'000ull); });
        QMAutoInstallView::setLocalIPTypeSource([] { return uint64_t(kLocalIPv4); });

        fake_ = std::make_unique<FakeFramework>();
        // Unexpected requests are read in cleanup() (QtTest has no failures from other threads).
        fake_->setFailureReporter([](const std::string &) {});
        app_ = std::make_unique<AppDelegate>();
        app_->window()->resize(820, 560);
        // The framework is configured as at start-up: the manager becomes its delegate.
        app_->applicationDidFinishLaunching(true);
        QVERIFY(QTest::qWaitForWindowExposed(app_->window()));
    }

    void cleanupTestCase()
    {
        app_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fake_.reset();
        qm::removeQtMainQueue();
    }

    void cleanup()
    {
        for (const auto &what : fake_->unexpected())
            QFAIL(what.c_str());
        for (const auto &left : fake_->unused())
            QFAIL(("scripted but never asked: " + left).c_str());
    }

    void choicesFollowTheSearchAndTheCapabilityAnswers()
    {
        app_->window()->setContentView(app_->autoInstallView);
        QVERIFY(QTest::qWaitFor([&] { return fake_->usbSearchRunning() && fake_->netSearchRunning(); }, kWaitMs));
        QCOMPARE(fake_->transcriptText(),
            std::vector<std::string>({"net.search.start bonjour+slp", "usb.search.start 0x34fa:*"}));

        // SN1 can join Wi-Fi; SN2 never answers; the other model is not supported.
        fake_->scriptUSBACL(kCapability, Reply::head(capabilityHead(0x0001)), "serial=SN1");
        fake_->scriptUSBACL(kCapability, Reply::silent(), "serial=SN2");
        fake_->reportNet({});
        fake_->reportUSB({usb("SN1"), usb("SN2"), qmc::testing::usbPrinter("Kelmar", "kx900 Series", "SN9")});
        QVERIFY(waitAsked(kCapability, 2));
        QCOMPARE(fake_->transcript().back().timeoutMs, QMPrinterDataSource::kProbeTimeoutMs);

        // The USB choices wait for SN2's answer, which only its time-out gives.
        QVERIFY(page().usbButton()->disable());
        QVERIFY(page().wifiButton()->disable());
        fake_->advance(QMPrinterDataSource::kProbeTimeoutMs);
        QVERIFY(QTest::qWaitFor([&] { return !page().usbButton()->disable(); }, kWaitMs));
        QCOMPARE(page().list_USB().size(), std::size_t(2));
        QCOMPARE(page().list_USBEnableConfigWIFI().size(), std::size_t(1));
        QCOMPARE(page().list_USBEnableConfigWIFI().front()->SN(), std::string("SN1"));
        QVERIFY(!page().wifiButton()->disable());
        // The network search found nothing: no wired choice.
        QVERIFY(page().netButton()->disable());
        shot(app_->window(), "one-click-usb-found");

        // The page shown again searches again; printers whose answers are
        // known are not asked again, a new one is (it cannot be opened: no Wi-Fi).
        app_->window()->setContentView(app_->welcomeView);
        app_->window()->setContentView(app_->autoInstallView);
        QVERIFY(QTest::qWaitFor([&] { return usbSearchStarts() == 2; }, kWaitMs));
        fake_->scriptUSBACL(kCapability, Reply::error(qmc::testing::kOpenDeviceFailed), "serial=SN3");
        fake_->reportUSB({usb("SN1"), usb("SN2"), usb("SN3")});
        QVERIFY(waitAsked(kCapability, 3));
        QVERIFY(QTest::qWaitFor([&] { return page().list_USB().size() == 3; }, kWaitMs));
        QCOMPARE(page().list_USBEnableConfigWIFI().size(), std::size_t(1));
        QCOMPARE(fake_->asked(Request::Kind::USBACL, kCapability), std::size_t(3));

        // The last printer unplugged: the USB search reports an empty list.
        fake_->reportUSB({});
        QVERIFY(QTest::qWaitFor([&] { return page().usbButton()->disable(); }, kWaitMs));
        QVERIFY(page().wifiButton()->disable());
        shot(app_->window(), "one-click-nothing-found");

        // Every choice stops both searches first.
        page().qm_stopDiscoveryPrinter();
        QVERIFY(!fake_->usbSearchRunning());
        QVERIFY(!fake_->netSearchRunning());
    }
};

KIT_STALL_WATCH_MAIN(SearchFlowTest)
#include "SearchFlowTest.moc"
