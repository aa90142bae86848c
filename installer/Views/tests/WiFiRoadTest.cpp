// The Wi-Fi road end to end, offscreen, in a network namespace of the test's
// own (a loopback only): the simulated printer on the simulated USB bus is
// found by the framework's USB search, given a network on the manual network
// page (0xFF80, read back from the printer's transcript), found again by the
// installer's serial-number search through avahi-daemon once it announces
// itself at a loopback address, and installed as a network queue of a
// private cupsd. Also the page's Wi-Fi information page button (0xFF84 in
// both framings, and nothing sent while a queue of the model prints).
// Screenshots go to <build>/tests/artifacts/installer-wifi-road.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <fstream>
#include <mutex>

#include "LoopbackNetwork.h"
#include "WiFiTestSupport.h"
#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/testing/StallWatch.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMCommonUtils.h"
#include "installer/Manager/QMPrinterDataSource.h"
#include "installer/Manager/QMPrinterManager.h"
#include "installer/Manager/tests/TestFiles.h"
#include "installer/Views/AppDelegate.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMWelcomeView.h"
#include "installer/Views/QMWiFiPrinterFailPage.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/system/testing/fake_system.h"
#include "platform/usb/testing/sim_bus.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

using namespace installer;
using namespace installer::views;

namespace {

constexpr int kWaitMs = 60000; // upper bound of an event wait; tests end at the event
const std::string kUUID = "6f2a9c1e-0b7d-4e55-9a3c-1d2e3f405162";

void shot(QWidget *w, const QString &name)
{
    QDir().mkpath(INSTALLER_ARTIFACTS);
    w->grab().save(QStringLiteral(INSTALLER_ARTIFACTS "/%1.png").arg(name));
}

// The printer's transcript lines of one ACL command.
std::vector<std::string> aclLines(const std::string &transcript, uint16_t command)
{
    std::vector<std::string> lines;
    std::ifstream in(transcript);
    const std::string key = "\"cmd\": " + std::to_string(command) + ",";
    for (std::string line; std::getline(in, line);)
        if (line.find("\"op\": \"acl\"") != std::string::npos && line.find(key) != std::string::npos)
            lines.push_back(line);
    return lines;
}

} // namespace

class WiFiRoadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::LoopbackNetwork> net_;
    std::unique_ptr<platform::usb::testing::SimBus> bus_;
    std::unique_ptr<kelmar::testenv::PrivateCupsd> cupsd_;
    std::unique_ptr<test::TempDir> files_;
    std::unique_ptr<AppDelegate> app_;
    std::shared_ptr<platform::privilege::testing::FakePrivilege> privilege_;
    std::shared_ptr<platform::system::testing::FakeSystem> system_;
    std::string wifiTranscript_, oldTranscript_;

    std::shared_ptr<qm::QMView> shown() const { return app_->window()->contentView(); }

    // The USB printer with this serial number, as the framework's USB search reports it.
    std::shared_ptr<QMPrinter> findUSB(const std::string &sn)
    {
        auto found = std::make_shared<std::pair<std::mutex, std::shared_ptr<QMPrinter>>>();
        QMPrinterDataSource::qm_startSearchPrinters(kChannelUSB, [found, sn](uint64_t, const QMPrinterList &list) {
            for (const auto &p : list)
                if (p->SN() == sn) {
                    std::lock_guard lock(found->first);
                    found->second = p;
                }
        });
        std::shared_ptr<QMPrinter> printer;
        (void)QTest::qWaitFor(
            [&] {
                std::lock_guard lock(found->first);
                return (printer = found->second) != nullptr;
            },
            kWaitMs);
        QMPrinterDataSource::qm_stopSearchPrinter(kChannelUSB);
        return printer;
    }

    // The manual network page with the printer, opened from the welcome page.
    std::shared_ptr<QMNetworkWithManualAddition> openManual(std::shared_ptr<QMPrinter> printer)
    {
        auto manual = app_->networkWithManualAddition;
        manual->setPrinter(std::move(printer));
        app_->window()->setContentView(app_->welcomeView);
        app_->welcomeView->pushView(manual);
        return manual;
    }

private slots:
    void initTestCase()
    {
        qm::appLog();
        // cupsd's folder in the machine's temporary folder, which the
        // backends it runs as "lp" can reach; everything else in a private one.
        kelmar::testenv::CupsdOptions options;
        cupsd_ = std::make_unique<kelmar::testenv::PrivateCupsd>(options);
        KELMAR_QREQUIRE_PEER(cupsd_->running(), "a private cupsd could not be started");
        cupsd_->useInThisProcess();
        test::privateTmpDir();
        net_ = std::make_unique<test::LoopbackNetwork>(std::vector<std::string> {"127.0.0.23", "127.0.0.24"});
        KELMAR_QREQUIRE_PEER(net_->problem().empty(), net_->problem().c_str());

        files_ = std::make_unique<test::TempDir>();
        wifiTranscript_ = files_->path() + "/kw0007.jsonl";
        oldTranscript_ = files_->path() + "/ko0003.jsonl";
        bus_ = std::make_unique<platform::usb::testing::SimBus>(
            std::vector<std::string> {KELMAR_SOURCE_DIR "/tools/sim/printer.py"});
        KELMAR_QREQUIRE_PEER(bus_->running(), "the simulated USB bus could not be started");
        bus_->exportEnvironment();
        // Two printers that can join a network: 0x3100 and 0x3150.
        auto plug = [this](const std::string &product, int productId, const std::string &sn, const std::string &file) {
            return bus_->plug("printer",
                "{\"product\": \"" + product + "\", \"product_id\": " + std::to_string(productId) + ", \"serial\": \""
                    + sn + "\", \"wifi\": {}, \"transcript\": \"" + file + "\"}");
        };
        QVERIFY(plug("KP3100DW", 0x3100, "KW0007", wifiTranscript_));
        QVERIFY(plug("KM3150DNW", 0x3150, "KO0003", oldTranscript_));

        qm::setKitFlavour(qm::KitFlavour::Installer);
        qm::installQtMainQueue();
        qm::Bundle::main().setResourcePath(KELMAR_SOURCE_DIR "/resources");
        qm::Bundle::main().showLanguage("zh-Hans");

        // The bundle: an install script, one project with the Wi-Fi model's PPD.
        const std::string cfg
            = "{\"printer_info\":["
              "{\"device_name\":\"KP3100DW\",\"series_name\":\"9346\",\"supportWifi\":1,\"isOldACL\":0},"
              "{\"device_name\":\"KM3150DNW\",\"series_name\":\"9346\",\"supportWifi\":1,\"isOldACL\":1}],"
              "\"usb_printer\":{\"vid_pids\":{\"0x34fa\":[\"0x3100\",\"0x3150\"]}}}";
        const std::string project = files_->path() + "/resources/Projects/w-series";
        test::writeFile(project + "/PPDs/KP3100DW.ppd", test::ppdText("KP3100DW", "Kelmar KP3100DW", true));
        test::writeFile(project + "/" + test::kProjectCfg, cfg);
        test::writeFile(
            files_->path() + "/resources/install.sh", test::installScriptText(files_->path() + "/resources"), 0755);
        test::writeFile(files_->path() + "/product.cfg", cfg);
        auto &app = QMApp::shared();
        app.setPath_resources(files_->path() + "/resources");
        system_ = std::make_shared<platform::system::testing::FakeSystem>();
        app.setSystem(system_);
        privilege_ = std::make_shared<platform::privilege::testing::FakePrivilege>();
        app.setPrivilege(privilege_);
        app.setTerminator([] {});
        QMPrinterManager::sharedManager().setPath_CFG(files_->path() + "/product.cfg");
        QMInstallingView::setTimings(std::chrono::milliseconds(1), std::chrono::milliseconds(1));

        app_ = std::make_unique<AppDelegate>();
        app_->window()->resize(820, 560);
        app_->applicationDidFinishLaunching(true); // the framework's real searches
        QVERIFY(QTest::qWaitForWindowExposed(app_->window()));
    }

    void cleanupTestCase()
    {
        QMPrinterManager::sharedManager().qm_stopDiscoveryPrinter(kChannelNet | kChannelUSB);
        app_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qm::removeQtMainQueue();
    }

    // USB printer → 0xFF80 → found on the network by its serial number →
    // installed as a network queue.
    void usbPrinterJoinsWiFiAndIsInstalled()
    {
        // Another printer of the model already on the network: not the one configured.
        QVERIFY(net_->announce("Kelmar KP3100DW (2nd floor)", "127.0.0.24", "Kelmar KP3100DW", "KW0099",
            "0d1e2f30-4152-6374-8596-a7b8c9d0e1f2"));
        auto usb = findUSB("KW0007");
        QVERIFY2(usb, "the framework's USB search did not report the simulated printer");
        auto manual = openManual(usb);
        QTest::keyClicks(manual->ssidTextField(), "Kelmar-Lab");
        QTest::keyClicks(manual->passwordTextField(), "secret12");
        QVERIFY(manual->nextBtn()->isEnabled());
        shot(app_->window(), "1-manual-network");
        QTest::mouseClick(manual->nextBtn(), Qt::LeftButton);
        auto info = app_->installInfoView;
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(info));

        // The printer took the network: the search by serial number runs.
        QVERIFY(QTest::qWaitFor([&] { return info->search().running(); }, kWaitMs));
        shot(app_->window(), "2-searching-the-network");
        const auto sets = aclLines(wifiTranscript_, 0xFF80);
        QCOMPARE(sets.size(), std::size_t(1));
        const auto payload = test::setWiFiPayload("Kelmar-Lab", "secret12");
        QVERIFY2(sets[0].find("\"payload\": \"" + test::hex(payload) + "\"") != std::string::npos, sets[0].c_str());

        // It joins and announces itself at a loopback address.
        QVERIFY(net_->announce("Kelmar KP3100DW", "127.0.0.23", "Kelmar KP3100DW", "KW0007", kUUID));
        QVERIFY2(QTest::qWaitFor([&] { return shown() == app_->completeView; }, kWaitMs),
            qPrintable(shown()->objectName() + " is shown; avahi: " + QString::fromStdString(net_->log("avahi.log"))));
        shot(app_->window(), "3-complete");

        const auto found = info->wifiPrinter();
        QVERIFY(found && found->m_net());
        QCOMPARE(found->m_net()->IP(), std::string("127.0.0.23"));
        QCOMPARE(found->SN(), std::string("KW0007"));
        QCOMPARE(found->UUID(), kUUID);
        QCOMPARE(found->type_install(), uint64_t(kInstallWiFi));
        const auto &outcomes = app_->installingView->outcomes();
        QCOMPARE(outcomes.size(), std::size_t(1));
        QVERIFY2(outcomes[0].ok, outcomes[0].error.c_str());
        QCOMPARE(outcomes[0].printer, found);

        // cupsd lists the queue with the printer's network URI.
        const std::string queue = found->realDest();
        const auto lpstat = cupsd_->client({"/usr/bin/lpstat", "-v", queue});
        QVERIFY2(lpstat.succeeded(), lpstat.err.c_str());
        QVERIFY2(found->URI().rfind("dnssd://Kelmar%20KP3100DW._ipp._tcp.local./?uuid=" + kUUID, 0) == 0,
            found->URI().c_str());
        QVERIFY2(lpstat.out.find(found->URI()) != std::string::npos, lpstat.out.c_str());
        QCOMPARE(cupsd_->printer(queue, {"device-uri"})["device-uri"], found->URI());
        const std::string ppd = test::readFile(cupsd_->ppdPath(queue));
        QVERIFY(ppd.find(kUUID) != std::string::npos);
        QVERIFY(app_->completeView->comTitle()->text().contains(QString::fromStdString(found->realDesc())));
    }

    // The install script of the Wi-Fi road ends without success: a cancelled
    // prompt returns to the page where the network was typed, a failure
    // shows the printer failure page; rights that could not be had are told
    // on the installing page and again on the configuration page, each with
    // the way back. None leaves the configuration page shown with nothing
    // to do.
    void installScriptEnds_data()
    {
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("told"); // empty: nothing told
        QTest::newRow("prompt cancelled") << platform::privilege::kUserCancelled << QString();
        QTest::newRow("script failed") << 1 << QString();
        QTest::newRow("no authentication agent")
            << platform::privilege::kNoAuthenticationAgent << QString::fromUtf8("无法请求管理员权限：");
        QTest::newRow("not authorised") << platform::privilege::kNotAuthorised
                                        << QString::fromUtf8("未获得管理员权限：");
    }

    void installScriptEnds()
    {
        QFETCH(int, errorNumber);
        QFETCH(QString, told);
        privilege_->setAnswer(platform::privilege::AdminResult {false, errorNumber, "", ""});
        auto usb = findUSB("KW0007");
        QVERIFY(usb);
        auto manual = openManual(usb);
        QVERIFY(manual->nextBtn()->isEnabled()); // the fields as they were left
        const std::size_t calls = privilege_->calls().size();
        const std::size_t systemCalls = system_->calls().size();
        QTest::mouseClick(manual->nextBtn(), Qt::LeftButton);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '-');
        auto info = app_->installInfoView;
        if (!told.isEmpty()) {
            // Told on the installing page, then, once back, on the configuration page.
            auto &installing = *app_->installingView;
            QVERIFY(QTest::qWaitFor(
                [&] { return shown() == app_->installingView && !installing.backButton()->isHidden(); }, kWaitMs));
            QVERIFY2(installing.statusLine()->text().startsWith(told), qPrintable(installing.statusLine()->text()));
            shot(app_->window(), "install-" + tag + "-installing");
            QTest::mouseClick(installing.backButton(), Qt::LeftButton);
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(info));
            QVERIFY2(info->statusLabel()->text().startsWith(told), qPrintable(info->statusLabel()->text()));
            QVERIFY(!info->previousButton()->isHidden());
            shot(app_->window(), "install-" + tag);
            QTest::mouseClick(info->previousButton(), Qt::LeftButton);
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(manual));
        }
        // The printer announced earlier is found again, the script runs and ends.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return privilege_->calls().size() > calls && shown() != app_->installingView
                    && shown() != app_->installInfoView;
            },
            kWaitMs));
        privilege_->setAnswer(std::nullopt);
        // The one privileged run was the script's; nothing was reloaded or restarted after it.
        QCOMPARE(privilege_->calls().size(), calls + 1);
        QCOMPARE(system_->calls().size(), systemCalls);
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAsk));
        if (!told.isEmpty())
            return;
        if (errorNumber == platform::privilege::kUserCancelled) {
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(manual));
            QCOMPARE(manual->preView(), std::static_pointer_cast<qm::QMView>(app_->welcomeView));
        } else {
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installInfoView->failePage()));
            QVERIFY(!app_->installInfoView->failePage()->showInterfaceError);
        }
        shot(app_->window(), "install-" + tag);
    }

    void printWiFiPage_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("payload"); // of the request the printer read
        QTest::newRow("new framing") << "KP3100DW"
                                     << "KW0007" << false << "";
        QTest::newRow("old framing") << "KM3150DNW"
                                     << "KO0003" << false << "0002";
        QTest::newRow("a queue of the model prints") << "KP3100DW"
                                                     << "KW0007" << true << "";
    }

    void printWiFiPage()
    {
        QFETCH(QString, model);
        QFETCH(QString, sn);
        QFETCH(bool, busy);
        QFETCH(QString, payload);
        const std::string transcript = sn == "KW0007" ? wifiTranscript_ : oldTranscript_;
        auto usb = findUSB(sn.toStdString());
        QVERIFY(usb);
        QCOMPARE(QString::fromStdString(usb->printerType()), model);

        // A busy printer: a job held by a printer that takes it and never ends.
        QTcpServer holder;
        std::vector<QTcpSocket *> held;
        const std::string queue = model.toStdString() + "_busy";
        if (busy) {
            QVERIFY(holder.listen(QHostAddress::LocalHost));
            connect(&holder, &QTcpServer::newConnection, [&] { held.push_back(holder.nextPendingConnection()); });
            QVERIFY(cupsd_
                        ->client({"/usr/sbin/lpadmin", "-p", queue, "-E", "-v",
                            "socket://127.0.0.1:" + std::to_string(holder.serverPort())})
                        .succeeded());
            test::writeFile(files_->path() + "/job.txt", "a page\f");
            QVERIFY(cupsd_->client({"/usr/bin/lp", "-d", queue, "-o", "raw", files_->path() + "/job.txt"}).succeeded());
            QVERIFY2(
                QTest::qWaitFor([&] { return QMCommonUtils::qm_isPrinterWorkingBy(model.toStdString()); }, kWaitMs),
                cupsd_->jobLog().c_str());
        }

        const std::size_t before = aclLines(transcript, 0xFF84).size();
        auto manual = openManual(usb);
        QSignalSpy handled(manual.get(), &QMNetworkWithManualAddition::printHandled);
        QTest::mouseClick(manual->printWiFiHomePage(), Qt::LeftButton);
        QVERIFY(handled.wait(kWaitMs));
        QCOMPARE(handled.at(0).at(0).toBool(), !busy);
        QVERIFY(manual->lastAlert);
        shot(app_->window(), QStringLiteral("print-wifi-page-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        QCOMPARE(manual->lastAlert->informativeText(),
            QString::fromUtf8(busy ? "打印端口被占用，无法打印无线网络信息页。" : "已将无线网络信息页发送给打印机"));
        manual->lastAlert->done(0);

        if (busy) {
            cupsd_->client({"/usr/sbin/lpadmin", "-x", queue});
            for (auto *s : held)
                s->close();
            // Asked again once the queue is gone, the request goes out: one request in all.
            QVERIFY(!QMCommonUtils::qm_isPrinterWorkingBy(model.toStdString()));
            QTest::mouseClick(manual->printWiFiHomePage(), Qt::LeftButton);
            QVERIFY(handled.wait(kWaitMs));
            manual->lastAlert->done(0);
        }
        QVERIFY(QTest::qWaitFor([&] { return aclLines(transcript, 0xFF84).size() == before + 1; }, kWaitMs));
        const std::string line = aclLines(transcript, 0xFF84).back();
        QVERIFY2(line.find("\"param\": \"0002\"") != std::string::npos, line.c_str());
        QVERIFY2(line.find("\"payload\": \"" + payload.toStdString() + "\"") != std::string::npos, line.c_str());
    }
};

int main(int argc, char **argv)
{
    // Before any thread: the whole test lives in its own network.
    if (const std::string problem = installer::test::LoopbackNetwork::enter(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return kelmar::testenv::UnderCi() ? 1 : KELMAR_SKIP_CODE;
    }
    qm::testing::StallWatchApplication app(argc, argv);
    WiFiRoadTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return app.finish(QTest::qExec(&tc, argc, argv));
}

#include "WiFiRoadTest.moc"
