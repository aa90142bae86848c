// The tool's window driven offscreen against the simulated printer on the
// simulated USB bus: the USB way from the start page to the result pages,
// the manual page, the busy and unfit refusals, the WPS pages and the close
// policy. Every page is also drawn to <build>/tests/artifacts/lanyard.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FakeScheduler.h"
#include "PagesSupport.h"
#include "TestSupport.h"
#include "appkit/Bundle.h"
#include "appkit/QMLogSetup.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/testing/StallWatch.h"
#include "lanyard/Manager/QMApp.h"
#include "lanyard/Manager/QMBusy.h"
#include "lanyard/Manager/QMCommandRunner.h"
#include "lanyard/Manager/QMManager.h"
#include "lanyard/Views/QMInstallingView.h"
#include "lanyard/Views/QMNetworkPages.h"
#include "lanyard/Views/QMPages.h"
#include "lanyard/Views/QMResultViews.h"
#include "lanyard/Views/QMStartView.h"
#include "lanyard/Views/QMWPSViews.h"
#include "platform/log/log.h"
#include "platform/system/testing/fake_system.h"
#include "platform/usb/testing/sim_bus.h"
#include "platform/wlan/testing/fake_client.h"
#include "testenv/private_cupsd.h"

using namespace lanyard;

namespace {

constexpr int kWait = testing::kPageWaitMs;
constexpr const char *kPassword = "Zq7-Geheim";

QImage shot(QWidget *w, const QString &name) { return testing::shot(w, "lanyard", name); }

using testing::click;
using testing::closeAlerts;
using testing::openAlert;

} // namespace

class LanyardPagesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::PrivateRoot> root_;
    std::unique_ptr<platform::usb::testing::SimBus> bus_;
    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd_; // the busy test's print system
    std::unique_ptr<kelmar::testenv::TempDir> dir_;
    std::shared_ptr<platform::log::RollingFileSink> log_;
    std::shared_ptr<platform::wlan::testing::FakeClient> wlan_;
    std::shared_ptr<platform::system::testing::FakeSystem> system_;
    std::unique_ptr<QMPages> pages_;
    uint64_t printer_ = 0;
    int exits_ = 0;

    std::string transcript() const { return *dir_ / "transcript.jsonl"; }
    void plug(const std::string &wifi)
    {
        if (printer_)
            bus_->unplug(printer_);
        std::filesystem::remove(transcript());
        printer_ = bus_->plug("printer",
            "{\"product\": \"KP-3100DW\", \"serial\": \"KP0042\", \"transcript\": \"" + transcript()
                + "\", \"wifi\": " + wifi + "}");
        QVERIFY(printer_ != 0);
    }
    // A fresh window on the start page, its printer found.
    void freshWindow(bool findPrinter = true)
    {
        closeAlerts();
        pages_.reset();
        pages_ = std::make_unique<QMPages>();
        pages_->installing->setScheduler(std::make_shared<testing::FakeScheduler>(true));
        pages_->window->show();
        QMManager::shared().setCloseEnable(kCloseAsk);
        if (findPrinter)
            QTRY_COMPARE_WITH_TIMEOUT(pages_->start->printerChoice->count(), 1, kWait);
    }
    // Next on the start page, to the network page of the machine's Wi-Fi
    // state: the list (its three networks fetched) or the manual page.
    void openNetworkPage(bool wifiOn)
    {
        wlan_->interfaces[0].powerOn = wifiOn;
        freshWindow();
        click(pages_->start->netxtBtn);
        if (!wifiOn) {
            QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->manual.get(), kWait);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->wifiList.get(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(int(pages_->wifiList->list_WIFI.size()), 3, kWait);
    }
    qm::QMView *content() const { return pages_->window->contentView().get(); }
    int count(const std::string &needle) const
    {
        std::ifstream in(transcript());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(needle) != std::string::npos;
        return n;
    }

private slots:
    void initTestCase()
    {
        dir_ = std::make_unique<kelmar::testenv::TempDir>("lanyard-pages");
        root_ = std::make_unique<testing::PrivateRoot>(
            std::vector<std::string> {testing::entry("KP-3100DW", "-1", ", \"scaner_locker\": \"/tmp/kvt3100.locker\""),
                testing::entry("KP-3100DN", "0")});
        bus_ = std::make_unique<platform::usb::testing::SimBus>(std::vector<std::string> {LANYARD_PRINTER_SIM});
        QVERIFY2(bus_->running(), "the simulated USB bus could not be started");
        bus_->exportEnvironment();
        cupsd_ = std::make_unique<kelmar::testenv::PrivateCupsd>();
        QVERIFY2(cupsd_->running(), "a private cupsd could not be started");
        cupsd_->useInThisProcess();
        log_ = qm::startAppLogging({"lanyard-test", *dir_ / "logs", "Lanyard", false});
        QMManager::shared().setLogPath(*dir_ / "logs/QMCore-Lanyard.log");
        QMManager::shared().getInstallList();
        qm::Bundle::main().setResourcePath(LANYARD_RESOURCES);
        qm::Bundle::main().showLanguage(qgetenv("LANYARD_TEST_LANGUAGE").isEmpty()
                ? std::string("zh-Hans")
                : qgetenv("LANYARD_TEST_LANGUAGE").toStdString());
        qm::setKitFlavour(qm::KitFlavour::WifiTool);
        qm::installQtMainQueue();

        wlan_ = testing::homeWlan(kPassword);
        QMApp::shared().setWlan(wlan_);
        system_ = std::make_shared<platform::system::testing::FakeSystem>();
        setSystemServices(system_);
        QMApp::shared().setTerminate([this] { ++exits_; });
    }

    void cleanupTestCase()
    {
        closeAlerts();
        pages_.reset();
        QMManager::shared().qm_stopDiscoverPrinter();
        QMManager::shared().waitForDiscoveryCalls();
        qm::removeQtMainQueue();
        setSystemServices(nullptr);
        QMApp::shared().setWlan(nullptr);
        // No log holds the password of the machine's network, in any form.
        platform::log::facility()->flush();
        const std::string hexPassword = testing::hex(std::vector<uint8_t>(kPassword, kPassword + strlen(kPassword)));
        for (const auto &f : std::filesystem::recursive_directory_iterator(*dir_ / "logs")) {
            if (!f.is_regular_file())
                continue;
            const std::string text = kelmar::testenv::readFile(f.path());
            QVERIFY2(text.find(kPassword) == std::string::npos, f.path().c_str());
            QVERIFY2(text.find(hexPassword) == std::string::npos, f.path().c_str());
        }
        if (printer_)
            bus_->unplug(printer_);
        platform::log::removeSink(log_);
    }

    // The USB way: start page, network list (the machine's network first,
    // its saved password filled in), configuration, success with the address.
    void usbSuccess()
    {
        plug("{\"address\": \"192.168.7.20\", \"address_after\": 1}");
        freshWindow();
        shot(pages_->window.get(), "01-start");
        click(pages_->start->netxtBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->wifiList.get(), kWait);
        auto *list = pages_->wifiList.get();
        QTRY_COMPARE_WITH_TIMEOUT(int(list->list_WIFI.size()), 3, kWait);
        QCOMPARE(QString::fromStdString(list->list_WIFI[0].SSID), QStringLiteral("HomeNet"));
        QCOMPARE(list->ssidTextField->text(), QStringLiteral("HomeNet"));
        QCOMPARE(list->passwordTextField->text(), QString::fromLatin1(kPassword));
        shot(pages_->window.get(), "02-network-list");
        // Another row empties the password; row 0 fills it again.
        list->selectRow(1);
        QCOMPARE(list->passwordTextField->text(), QString());
        list->selectRow(0);
        QCOMPARE(list->passwordTextField->text(), QString::fromLatin1(kPassword));

        click(list->nextBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->complete.get(), kWait);
        QCOMPARE(pages_->installing->printer->ip, std::string("192.168.7.20"));
        QVERIFY(pages_->complete->address->text().contains(QStringLiteral("192.168.7.20")));
        QCOMPARE(QMManager::shared().closeEnable(), int64_t(kCloseQuit));
        QCOMPARE(count("\"cmd\": 65409"), 1); // asked first (supportWifi -1)
        QCOMPARE(count("\"op\": \"wifi_set\", \"ssid\": \"HomeNet\", \"separator\": 5"), 1);
        shot(pages_->window.get(), "04-complete");

        // Finish with the check button ticked: the printer set-up, then the end.
        const int before = exits_;
        click(pages_->complete->addPrinter);
        QVERIFY(pages_->complete->isSelectFlag);
        shot(pages_->window.get(), "04-complete-add-printer");
        click(pages_->complete->complateBtn);
        QTRY_COMPARE_WITH_TIMEOUT(exits_, before + 1, kWait);
        QCOMPARE(system_->calls().back(), std::string("openHelper 0"));
    }

    // The installing page drawn mid-way.
    void installingPageLook()
    {
        freshWindow(false);
        pages_->installing->setProgress(40);
        pages_->installing->resize(pages_->window->size());
        shot(pages_->installing.get(), "03-installing");
        QCOMPARE(pages_->installing->progress(), 40u);
    }

    // The printer refuses the settings: the retry page, whose Back returns to
    // the network page with its fields.
    void failedSetAndRetry()
    {
        plug("{\"set_result\": 65535}");
        openNetworkPage(true);
        click(pages_->wifiList->nextBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->configFailed.get(), kWait);
        QCOMPARE(QMManager::shared().closeEnable(), int64_t(kCloseAsk));
        shot(pages_->window.get(), "05-config-failed");
        click(pages_->configFailed->previous);
        QCOMPARE(content(), pages_->wifiList.get());
        QCOMPARE(pages_->wifiList->ssidTextField->text(), QStringLiteral("HomeNet"));
        QCOMPARE(pages_->wifiList->preView().get(), pages_->start.get());
    }

    // The failure page's texts for each reason.
    void failurePageTexts()
    {
        freshWindow(false);
        struct Case
        {
            QMFailure failure;
            const char *key;
            const char *shotName;
        };
        const Case cases[] = {
            {{false, true, 0}, "打印机配置失败，当前打印机Wi-Fi模块未装配，无法进行配网。", "06-failed-no-module"},
            {{false, true, 1}, "Wi-Fi故障，打印机配置失败。", "06-failed-wifi-fault"},
            {{false, true, 3}, "配网失败", "06-failed-capability-other"},
            {{true, false, 0}, "打印机配置失败，当前打印机网络未开启，无法进行配网。", "06-failed-network-off"},
            {{false, false, 0}, "配网失败", "06-failed-general"},
        };
        for (const auto &c : cases) {
            pages_->failed->failure = c.failure;
            pages_->window->setContentView(pages_->start);
            pages_->start->pushView(pages_->failed);
            QCOMPARE(pages_->failed->errorMessage->text(), qtext(c.key));
            shot(pages_->window.get(), c.shotName);
        }
    }

    // Capability answers over USB, each ending on its page.
    void capabilityAnswers()
    {
        struct Case
        {
            int capability;
            bool complete;
            const char *key;
        };
        const Case cases[] = {
            {0xFFFF, true, nullptr},
            {0xFFFB, false, "打印机配置失败，当前打印机网络未开启，无法进行配网。"},
            {0xFFFC, false, "配网失败"},
            {0xFFFD, false, "Wi-Fi故障，打印机配置失败。"},
            {0xFFFE, false, "打印机配置失败，当前打印机Wi-Fi模块未装配，无法进行配网。"},
        };
        for (const auto &c : cases) {
            plug("{\"capability\": " + std::to_string(c.capability) + "}");
            openNetworkPage(true);
            click(pages_->wifiList->nextBtn);
            QTRY_VERIFY_WITH_TIMEOUT(content() == pages_->complete.get() || content() == pages_->failed.get(), kWait);
            QCOMPARE(content() == pages_->complete.get(), c.complete);
            if (c.key) {
                QCOMPARE(pages_->failed->errorMessage->text(), qtext(c.key));
                QCOMPARE(QMManager::shared().closeEnable(), int64_t(kCloseQuit));
                QCOMPARE(count("\"op\": \"wifi_set\""), 0);
            }
        }
    }

    // The machine's Wi-Fi off: the manual page; the Wi-Fi page printed, then
    // the typed network configured.
    void manualPage()
    {
        plug("{}");
        openNetworkPage(false);
        auto *manual = pages_->manual.get();
        QVERIFY(manual->nextBtn->disable());
        shot(pages_->window.get(), "07-manual");
        click(manual->printWiFiHomePage);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert() != nullptr, kWait);
        QCOMPARE(openAlert()->informativeText(), qtext("已将无线网络信息页发送给打印机"));
        shot(openAlert(), "07-manual-printed");
        closeAlerts();
        QCOMPARE(count("\"cmd\": 65313"), 1);
        QCOMPARE(count("\"cmd\": 65412"), 1);

        // Typing rules: 33 characters cut to 32; "é" refused, "€" kept.
        QTest::keyClicks(manual->ssidTextField, QString(33, u's'));
        QCOMPARE(manual->ssidTextField->text().size(), 32);
        manual->ssidTextField->clear();
        QTest::keyClicks(manual->ssidTextField, QStringLiteral("Lab"));
        QVERIFY(!manual->nextBtn->disable());
        manual->passwordTextField->setFocus();
        QTest::keyClicks(manual->passwordTextField, QStringLiteral("ab"));
        // A key that types "é" (no ASCII key code for QTest).
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("é"));
        QCoreApplication::sendEvent(manual->passwordTextField, &press);
        QCOMPARE(manual->passwordTextField->text(), QStringLiteral("ab"));
        manual->passwordTextField->clear();
        QTest::keyClicks(manual->passwordTextField, QStringLiteral("lab-pass"));
        click(manual->nextBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->complete.get(), kWait);
        QCOMPARE(count("\"op\": \"wifi_set\", \"ssid\": \"Lab\""), 1);
    }

    // A password the printer's field cannot hold is refused with the reason.
    void unfitPasswordRefused()
    {
        plug("{}");
        openNetworkPage(false);
        auto *manual = pages_->manual.get();
        manual->ssidTextField->setText(QStringLiteral("Lab"));
        manual->passwordTextField->setText(QString(40, u'p'));
        manual->updateBtnNextStepState();
        click(manual->nextBtn);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert() != nullptr, kWait);
        QCOMPARE(openAlert()->informativeText(),
            qtext("无线网络密码超过31字节，打印机无法接收。请在路由器上设置较短的密码后重试。"));
        shot(openAlert(), "08-password-too-long");
        closeAlerts();
        QCOMPARE(content(), manual);
        QCOMPARE(count("\"cmd\": 65408"), 0);
    }

    // A scanner lock held by another process: the busy alert, nothing sent.
    void busyScannerRefused()
    {
        plug("{}");
        openNetworkPage(true);
        const std::string lock = platform::resolve("/tmp/kvt3100.locker");
        std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
        testing::LockHolder holder(lock);
        QVERIFY(holder.holding());
        click(pages_->wifiList->nextBtn);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert() != nullptr, kWait);
        QCOMPARE(openAlert()->informativeText(), qtext("打印端口被占用，无法配置打印机"));
        shot(openAlert(), "09-busy");
        closeAlerts();
        QCOMPARE(content(), pages_->wifiList.get());
        QCOMPARE(count("\"cmd\": 65408"), 0);
    }

    void noPrinterPage()
    {
        if (printer_)
            bus_->unplug(printer_);
        printer_ = 0;
        freshWindow(false);
        QTRY_COMPARE_WITH_TIMEOUT(int(QMManager::shared().printerList().size()), 0, kWait);
        click(pages_->start->netxtBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->unconnect.get(), kWait);
        shot(pages_->window.get(), "10-no-printer");
        // Back restarts the discovery: a printer plugged meanwhile is found.
        plug("{}");
        click(pages_->unconnect->previous);
        QCOMPARE(content(), pages_->start.get());
        QTRY_COMPARE_WITH_TIMEOUT(pages_->start->printerChoice->count(), 1, kWait);
    }

    // The WPS pages: choices, instructions, results; Finish only after success.
    void wpsPages()
    {
        plug("{}");
        freshWindow(false);
        auto *start = pages_->start.get();
        click(start->selectWPS);
        QVERIFY(start->selectWPS->isSelect() && !start->selectUSB->isSelect());
        shot(pages_->window.get(), "11-start-wps");
        click(start->netxtBtn);
        QCOMPARE(content(), pages_->wpsMethod.get());
        shot(pages_->window.get(), "12-wps-method");
        click(pages_->wpsMethod->nextBtn);
        QCOMPARE(content(), pages_->wpsButton.get());
        shot(pages_->window.get(), "13-wps-button");
        click(pages_->wpsButton->nextBtn);
        QCOMPARE(content(), pages_->wpsLightResult.get());
        auto *light = pages_->wpsLightResult.get();
        QVERIFY(!light->finishBtn->isEnabled());
        shot(pages_->window.get(), "14-wps-light-result");
        click(light->previous);
        click(pages_->wpsButton->previous);
        QCOMPARE(content(), pages_->wpsMethod.get());
        click(pages_->wpsMethod->secondTile);
        click(pages_->wpsMethod->nextBtn);
        QCOMPARE(content(), pages_->wpsMenu.get());
        shot(pages_->window.get(), "15-wps-menu");
        click(pages_->wpsMenu->nextBtn);
        QCOMPARE(content(), pages_->wpsPBC.get());
        shot(pages_->window.get(), "16-wps-pbc");
        click(pages_->wpsPBC->previous);
        click(pages_->wpsMenu->secondTile);
        click(pages_->wpsMenu->nextBtn);
        QCOMPARE(content(), pages_->wpsPIN.get());
        shot(pages_->window.get(), "17-wps-pin");
        click(pages_->wpsPIN->nextBtn);
        auto *link = pages_->wpsLinkResult.get();
        QCOMPARE(content(), link);
        click(link->failedView);
        QVERIFY(!link->finishBtn->isEnabled());
        click(link->successView);
        QVERIFY(link->finishBtn->isEnabled());
        click(link->failedView);
        QVERIFY(!link->finishBtn->isEnabled());
        click(link->successView);
        click(link->addPrinter);
        shot(pages_->window.get(), "18-wps-link-result");
        // Back and forth keeps the choices.
        click(link->previous);
        click(pages_->wpsPIN->nextBtn);
        QVERIFY(link->successView->isSelect() && link->isSelectFlag);
        const int before = exits_;
        const auto calls = system_->calls().size();
        click(link->finishBtn);
        QTRY_COMPARE_WITH_TIMEOUT(exits_, before + 1, kWait);
        QCOMPARE(system_->calls().size(), calls + 1);
        QCOMPARE(count("\"op\": \"acl\""), 0); // nothing reached the printer
    }

    // The close button by closeEnable.
    void closePolicy()
    {
        freshWindow(false);
        const int before = exits_;
        QMManager::shared().setCloseEnable(kCloseIgnore);
        pages_->window->close();
        QVERIFY(openAlert() == nullptr);
        QCOMPARE(exits_, before);
        QMManager::shared().setCloseEnable(kCloseAsk);
        pages_->window->close();
        QVERIFY(openAlert() != nullptr);
        QCOMPARE(openAlert()->informativeText(), qtext("是否退出Wi-Fi配置工具?"));
        shot(openAlert(), "19-close-ask");
        closeAlerts();
        QCOMPARE(exits_, before);
        QMManager::shared().setCloseEnable(kCloseQuit);
        pages_->window->close();
        QCOMPARE(exits_, before + 1);
    }
    // The fields' rules on both network pages for text pasted whole: the
    // password's characters over the whole text (a line end at its end
    // included) and its 64 characters; the network name's control characters
    // and its 32 characters. A refused paste leaves the field as it was.
    void networkFieldRules()
    {
        freshWindow(false);
        const QString a32(32, u'a'), a64(64, u'a');
        struct Case
        {
            const char *name;
            QString text, password, ssid;
        };
        const Case cases[] = {
            {"line feed at the end", QStringLiteral("abc\n"), QStringLiteral("prev"), QStringLiteral("Net")},
            {"line feed inside", QStringLiteral("a\nb"), QStringLiteral("prev"), QStringLiteral("Net")},
            {"e acute", QStringLiteral("é"), QStringLiteral("prev"), QStringLiteral("é")},
            {"euro sign", QStringLiteral("€"), QStringLiteral("€"), QStringLiteral("€")},
            {"64 characters", a64, a64, a32},
            {"65 characters", QString(65, u'a'), a64, a32},
        };
        const std::shared_ptr<QMNetworkPage> networkPages[] = {pages_->wifiList, pages_->manual};
        for (const auto &page : networkPages) {
            pages_->window->setContentView(pages_->start);
            pages_->start->pushView(page);
            for (const auto &c : cases) {
                for (QLineEdit *field : {static_cast<QLineEdit *>(page->ssidTextField),
                         static_cast<QLineEdit *>(page->passwordTextField)}) {
                    const bool password = field == page->passwordTextField;
                    field->clear();
                    QTest::keyClicks(field, password ? QStringLiteral("prev") : QStringLiteral("Net"));
                    QApplication::clipboard()->setText(c.text);
                    field->selectAll();
                    field->paste();
                    QVERIFY2(field->text() == (password ? c.password : c.ssid),
                        qPrintable(QStringLiteral("%1, %2 on %3: %4")
                                       .arg(c.name, password ? "password" : "name",
                                           page->metaObject()->className(), field->text())));
                }
            }
            // A name pasted with its line end leaves the field as it was.
            page->ssidTextField->clear();
            QTest::keyClicks(page->ssidTextField, QStringLiteral("Net"));
            QApplication::clipboard()->setText(QStringLiteral("Home\n"));
            page->ssidTextField->selectAll();
            page->ssidTextField->paste();
            QCOMPARE(page->ssidTextField->text(), QStringLiteral("Net"));
            shot(pages_->window.get(),
                page == pages_->manual ? "21-field-rules-manual" : "21-field-rules-network-list");
        }
    }

    // Stopping the USB search waits for its listener thread, which may be
    // reading a device's descriptors for seconds (a second printer whose
    // strings come slowly): Next on the start page does not wait for it on
    // the UI thread, and the network page follows once the search has stopped.
    void discoveryStopOffTheUIThread()
    {
        plug("{}");
        wlan_->interfaces[0].powerOn = true;
        freshWindow();
        const std::string slowTranscript = *dir_ / "slow-transcript.jsonl";
        std::filesystem::remove(slowTranscript);
        const uint64_t slow = bus_->plug("printer",
            "{\"product\": \"KP-3100DW\", \"serial\": \"KP0043\", \"slow_strings\": 700, \"transcript\": \""
                + slowTranscript + "\"}");
        QVERIFY(slow != 0);
        const std::shared_ptr<void> unplug(nullptr, [this, slow](void *) { bus_->unplug(slow); });
        QTRY_VERIFY_WITH_TIMEOUT(kelmar::testenv::readFile(slowTranscript).find("\"op\": \"string\"")
                != std::string::npos,
            kWait);
        auto *watch = qm::testing::StallWatchApplication::instance();
        watch->clearStalls();
        click(pages_->start->netxtBtn);
        QCOMPARE(watch->stalls(), QStringList());
        shot(pages_->window.get(), "22-start-next-while-stopping");
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->wifiList.get(), kWait);
        QCOMPARE(pages_->wifiList->printer->serialNumber, std::string("KP0042"));
    }

    // Back on the manual page drops the busy answer of a Next pressed before
    // it: the page shown again through the start page hands nothing on until
    // Next is pressed anew.
    void manualBackDropsLateBusyAnswer()
    {
        plug("{}");
        openNetworkPage(false);
        auto *manual = pages_->manual.get();
        std::vector<std::function<void(Busy)>> held;
        manual->setBusyCheck([&held](const std::string &, bool, bool, std::function<void(Busy)> done) {
            held.push_back(std::move(done));
        });
        const std::shared_ptr<void> restore(nullptr, [manual](void *) { manual->setBusyCheck(nullptr); });
        QTest::keyClicks(manual->ssidTextField, QStringLiteral("Lab"));
        click(manual->nextBtn);
        QCOMPARE(int(held.size()), 1);
        click(manual->previous);
        QCOMPARE(content(), pages_->start.get());
        QTRY_COMPARE_WITH_TIMEOUT(pages_->start->printerChoice->count(), 1, kWait);
        click(pages_->start->netxtBtn);
        QTRY_COMPARE_WITH_TIMEOUT(content(), manual, kWait);
        held.front()(Busy::idle);
        QCoreApplication::processEvents();
        QCOMPARE(content(), manual);
        QCOMPARE(count("\"op\": \"acl\""), 0);
        // Next pressed anew hands the printer on.
        click(manual->nextBtn);
        QCOMPARE(int(held.size()), 2);
        held.back()(Busy::idle);
        QCOMPARE(content(), pages_->installing.get());
        QTRY_COMPARE_WITH_TIMEOUT(content(), pages_->complete.get(), kWait);
    }

    // A print system that cannot be asked: the printer is not configured and
    // the alert says why (runs last: the private cupsd is stopped).
    void printSystemDownRefused()
    {
        plug("{}");
        openNetworkPage(true);
        cupsd_->stop();
        click(pages_->wifiList->nextBtn);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert() != nullptr, kWait);
        QCOMPARE(openAlert()->informativeText(), qtext(kPrintSystemErrorText));
        shot(openAlert(), "20-print-system-down");
        closeAlerts();
        QCOMPARE(content(), pages_->wifiList.get());
        QCOMPARE(count("\"cmd\": 65408"), 0);
    }
};

KIT_STALL_WATCH_MAIN(LanyardPagesTest)
#include "PagesTest.moc"
