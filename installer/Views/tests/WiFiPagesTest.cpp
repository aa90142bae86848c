// The Wi-Fi road's pages offscreen: the manual network page's field rules,
// hand-over and Wi-Fi information page tip, the configuration page's results
// (retries on a wrong echo, the failure pages, the 60-second search on a fake
// clock, late answers dropped), and the 0xFF80 bytes the simulated printer
// receives over the simulated USB bus. Every page is drawn to PNG.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "FieldTyping.h"
#include "QMCOM/testing/FakeFramework.h"
#include "WiFiTestSupport.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMCheckBoxImageButton.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMWindow.h"
#include "appkit/qt/testing/StallWatch.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMWiFIConfigFailView.h"
#include "installer/Views/QMWiFiPrinterFailPage.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/temp_dir.h"

using namespace installer;
using R = WiFiConfigResult;
using installer::test::netPrinter;
using installer::test::type;
using installer::test::usbPrinter;

namespace {

constexpr uint16_t kPrintPage = 0xFF84;

void shot(QWidget *w, const QString &name)
{
    QDir().mkpath(INSTALLER_ARTIFACTS);
    w->grab().save(QStringLiteral(INSTALLER_ARTIFACTS "/%1.png").arg(name));
}

} // namespace

class WiFiPagesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qm::QMWindow> window_;
    std::shared_ptr<qm::QMView> start_;
    std::shared_ptr<QMInstallInfoView> info_;
    std::shared_ptr<QMNetworkWithManualAddition> manual_;
    std::shared_ptr<QMWiFiPrinterFailPage> printerFail_;
    std::shared_ptr<QMWiFIConfigFailView> configFail_;
    // The scripted exchange: each send takes the next answer; a send with
    // none left keeps its completion in `held`.
    std::vector<std::optional<R>> answers_;
    std::vector<std::vector<uint8_t>> requests_;
    std::function<void(std::optional<R>)> held_;
    std::function<void(const QMPrinterList &)> discovered_;
    int discoveryStops_ = 0;
    std::vector<std::shared_ptr<QMPrinter>> installed_;
    int quits_ = 0;
    std::unique_ptr<kelmar::testenv::TempDir> cupsDir_;

    void build()
    {
        window_ = std::make_unique<qm::QMWindow>();
        window_->resize(760, 520);
        start_ = qm::QMView::create<qm::QMView>();
        info_ = qm::QMView::create<QMInstallInfoView>([this](auto p) { installed_.push_back(p); },
            QMSNSearch::Discovery {
                [this](auto report) { discovered_ = std::move(report); }, [this] { ++discoveryStops_; }});
        printerFail_ = qm::QMView::create<QMWiFiPrinterFailPage>([this] { ++quits_; });
        configFail_ = qm::QMView::create<QMWiFIConfigFailView>();
        info_->setFailePage(printerFail_);
        info_->setWifiConfigFailView(configFail_);
        info_->setFailDelay(std::chrono::milliseconds(0));
        info_->setSender([this](const std::string &, const std::vector<uint8_t> &request, auto done) {
            requests_.push_back(request);
            if (answers_.empty()) {
                held_ = std::move(done);
                return;
            }
            auto answer = answers_.front();
            answers_.erase(answers_.begin());
            done(answer);
        });
        manual_ = qm::QMView::create<QMNetworkWithManualAddition>(info_);
        manual_->setPrinter(usbPrinter());
        window_->setContentView(start_);
        window_->show();
        start_->pushView(manual_);
        QCOMPARE(window_->contentView(), manual_);
    }

    void fillAndNext(const QString &ssid, const QString &password)
    {
        manual_->ssidTextField()->clear();
        manual_->passwordTextField()->clear();
        type(manual_->ssidTextField(), ssid);
        type(manual_->passwordTextField(), password);
        QVERIFY(manual_->nextBtn()->isEnabled());
        QTest::mouseClick(manual_->nextBtn(), Qt::LeftButton);
        QCOMPARE(window_->contentView(), info_);
    }

private slots:
    void initTestCase()
    {
        qm::installQtMainQueue();
        // The busy test of the Wi-Fi information page finds no cupsd here
        // (never the machine's own).
        cupsDir_ = std::make_unique<kelmar::testenv::TempDir>("installer-wifi-pages-cups");
        setenv("CUPS_SERVER", (cupsDir_->path() + "/no-cupsd.sock").c_str(), 1);
    }

    void init()
    {
        answers_.clear();
        requests_.clear();
        held_ = nullptr;
        discovered_ = nullptr;
        discoveryStops_ = 0;
        installed_.clear();
        quits_ = 0;
        build();
    }

    void manualFieldRules()
    {
        auto *ssid = manual_->ssidTextField();
        auto *pwd = manual_->passwordTextField();
        shot(window_.get(), "manual-network-empty");
        QVERIFY(!manual_->nextBtn()->isEnabled());
        type(ssid, "   ");
        QVERIFY(!manual_->nextBtn()->isEnabled());
        ssid->clear();
        type(ssid, QString::fromUtf8("无线网络名称测试一二三")); // 33 bytes
        QCOMPARE(ssid->text().size(), 11);
        QVERIFY(!manual_->nextBtn()->isEnabled());
        QVERIFY(manual_->hintLabel()->text().contains("32"));
        shot(window_.get(), "manual-network-ssid-too-long");
        ssid->clear();
        type(ssid, "Kelmar-Lab");
        QVERIFY(manual_->nextBtn()->isEnabled()); // an open network
        installer::test::checkPasswordRules(
            pwd, [this] { return manual_->nextBtn()->isEnabled(); }, manual_->hintLabel(),
            [this] { shot(window_.get(), "manual-network-password-too-long"); });
        if (QTest::currentTestFailed())
            return;
        // The show-password button starts off on each appearance.
        QTest::mouseClick(manual_->showPwdBtn(), Qt::LeftButton);
        QVERIFY(pwd->showPassword());
        manual_->backPreviousView();
        start_->pushView(manual_);
        QVERIFY(!pwd->showPassword());
        QCOMPARE(ssid->text(), QString("Kelmar-Lab")); // fields kept
    }

    void retriesOnWrongEchoThenFound()
    {
        answers_ = {R::wrongEcho, R::wrongEcho, std::nullopt};
        fillAndNext("Kelmar-Lab", "secret12");
        QTRY_VERIFY(discovered_);
        QCOMPARE(requests_.size(), 3u);
        QCOMPARE(info_->retryTime_configWiFi(), 2u);
        QVERIFY(info_->search().running());
        QVERIFY(info_->statusLabel()->text().contains("59"));
        shot(window_.get(), "configuration-searching");
        discovered_({netPrinter("KP0001", "")});
        QVERIFY(installed_.empty());
        discovered_({netPrinter("KP0001", "uuid-1")});
        QCOMPARE(installed_.size(), 1u);
        QCOMPARE(installed_[0]->UUID(), std::string("uuid-1"));
        QCOMPARE(info_->stepValue(), 3);
        QCOMPARE(discoveryStops_, 1);
        shot(window_.get(), "configuration-found");
    }

    void failures_data()
    {
        QTest::addColumn<QList<int>>("answers"); // -1: accepted
        QTest::addColumn<int>("ticks"); // search ticks after acceptance
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("interfaceError");
        QTest::addColumn<int>("sends");
        QTest::newRow("third wrong echo") << QList<int> {5, 5, 5} << 0 << "QMWiFIConfigFailView" << false << 3;
        QTest::newRow("no usable head") << QList<int> {1} << 0 << "QMWiFIConfigFailView" << false << 1;
        QTest::newRow("network off") << QList<int> {4} << 0 << "QMWiFiPrinterFailPage" << true << 1;
        QTest::newRow("not found in 60 s") << QList<int> {-1} << 60 << "QMWiFiPrinterFailPage" << false << 1;
    }

    void failures()
    {
        QFETCH(QList<int>, answers);
        QFETCH(int, ticks);
        QFETCH(QString, page);
        QFETCH(bool, interfaceError);
        QFETCH(int, sends);
        for (int a : answers)
            answers_.push_back(a < 0 ? std::nullopt : std::optional<R>(R(a)));
        fillAndNext("Kelmar-Lab", "secret12");
        if (ticks) {
            QTRY_VERIFY(info_->search().running());
            for (int i = 1; i < ticks; ++i)
                info_->searchTick(); // the fake clock: 59 s after the immediate first tick
            QCOMPARE(window_->contentView(), info_);
            info_->searchTick();
        }
        QTRY_COMPARE(window_->contentView()->objectName(), page);
        QCOMPARE(int(requests_.size()), sends);
        QVERIFY(installed_.empty());
        shot(window_.get(), QString(QTest::currentDataTag()).replace(' ', '-') + QStringLiteral("-page"));
        if (page == "QMWiFiPrinterFailPage") {
            QCOMPARE(info_->failePage()->showInterfaceError, interfaceError);
            QTest::mouseClick(info_->failePage()->complateBtn(), Qt::LeftButton);
            QCOMPARE(quits_, 1);
        } else {
            // Back to the page where the network was typed, fields as left.
            QTest::mouseClick(info_->wifiConfigFailView()->previousButton(), Qt::LeftButton);
            QCOMPARE(window_->contentView(), manual_);
            QCOMPARE(manual_->ssidTextField()->text(), QString("Kelmar-Lab"));
            QCOMPARE(manual_->preView(), start_);
            // Shown again, the retries count afresh.
            answers_ = {R::wrongEcho, R::wrongEcho, std::nullopt};
            QTest::mouseClick(manual_->nextBtn(), Qt::LeftButton);
            QTRY_VERIFY(info_->search().running());
            QCOMPARE(info_->retryTime_configWiFi(), 2u);
        }
    }

    // The Wi-Fi information page's tip tells what the printer answered (the
    // printer played by the framework's fake; cupsd is out of reach, so no
    // queue of the model counts as printing). The button waits for the answer.
    void wifiPageTip_data()
    {
        QTest::addColumn<int>("row");
        const auto cases = qmc::testing::aclAnswerCases(kPrintPage);
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void wifiPageTip()
    {
        QFETCH(int, row);
        const auto c = qmc::testing::aclAnswerCases(kPrintPage).at(row);
        const bool sent = c.answered;
        qmc::testing::FakeFramework fake;
        fake.setFailureReporter([](const std::string &) {}); // read from unexpected() below
        fake.scriptUSBACL(kPrintPage, c.reply, "serial=KP0001");

        QSignalSpy handled(manual_.get(), &QMNetworkWithManualAddition::printHandled);
        QTest::mouseClick(manual_->printWiFiHomePage(), Qt::LeftButton);
        QVERIFY(!manual_->printWiFiHomePage()->isEnabled());
        // The request goes out from the main queue, once the busy test answered.
        QTRY_COMPARE(fake.asked(qmc::testing::Request::Kind::USBACL, kPrintPage), std::size_t(1));
        QCOMPARE(fake.transcript().back().timeoutMs, QMNetworkWithManualAddition::kPrintWiFiPageTimeoutMs);
        if (c.silent) {
            fake.settle();
            QCoreApplication::processEvents();
            QCOMPARE(handled.count(), 0);
            QVERIFY(!manual_->printWiFiHomePage()->isEnabled());
            fake.advance(QMNetworkWithManualAddition::kPrintWiFiPageTimeoutMs);
        }
        QTRY_COMPARE(handled.count(), 1);
        QCOMPARE(handled.at(0).at(0).toBool(), sent);
        QVERIFY(manual_->lastAlert);
        QCOMPARE(manual_->lastAlert->informativeText(),
            QString::fromUtf8(sent ? "已将无线网络信息页发送给打印机"
                                   : "无线网络信息页发送失败，请确认打印机已通过USB连接并开机后重试。"));
        QVERIFY(manual_->printWiFiHomePage()->isEnabled());
        shot(manual_->lastAlert, QStringLiteral("wifi-page-tip-%1").arg(row));
        manual_->lastAlert->done(0);
        fake.settle();
        for (const auto &what : fake.unexpected())
            QFAIL(what.c_str());
    }

    void lateAnswerIsDropped()
    {
        fillAndNext("Kelmar-Lab", "secret12");
        QTRY_VERIFY(held_);
        info_->backPreviousView(); // the user went back
        held_(std::nullopt); // the printer accepted after all
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(window_->contentView(), manual_);
        QVERIFY(!info_->search().running());
        QVERIFY(!discovered_);
    }
};

KIT_STALL_WATCH_MAIN(WiFiPagesTest)
#include "WiFiPagesTest.moc"
