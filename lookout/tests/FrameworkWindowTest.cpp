// A network printer polled through the framework's status request, the
// printer played by the framework's fake, its messages shown in the status
// window offscreen: a paper jam, then two requests the printer never answers
// (each 6 s on the fake's clock) bring the disconnected message, and the next
// answer closes the window. Screenshots go to <build>/tests/artifacts/lookout.
#include <QDir>
#include <QTest>

#include "LookoutFixtures.h"
#include "QMCOM/testing/FakeFramework.h"
#include "appkit/qt/QMAppShell.h"
#include "appkit/qt/testing/StallWatch.h"
#include "lookout/FrameworkRequests.h"
#include "lookout/qt/StatusWindow.h"

using namespace lookout;
using qmc::testing::FakeFramework;
using qmc::testing::Reply;
using qmc::testing::Request;

namespace {

constexpr int kWaitMs = 30000; // upper bound of an event wait; tests end at the event
const std::string kJam = R"({"status_list": [{"status_id": "0x30100010", "seq": 1}]})";
const std::string kIdle = R"({"status_list": [{"status_id": "0x10101005", "seq": 1}]})";

void shot(QWidget *window, const QString &name)
{
    const QString dir = QStringLiteral(LOOKOUT_ARTIFACTS);
    QDir().mkpath(dir);
    window->grab().save(dir + "/" + name + ".png");
}

} // namespace

class FrameworkWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qm::QMAppShell::installOnApplication(); }
    void cleanupTestCase() { qm::QMAppShell::removeFromApplication(); }

    void networkStatusThroughTheFramework()
    {
        FakeFramework fake;
        fake.setFailureReporter([](const std::string &) {});
        test::ModelFolder models;
        StatusWindow window([](const std::string &) {}, "https://shop.example/");
        auto runtime = std::make_shared<test::FakeRuntime>();
        PrinterContext context;
        context.app = std::make_shared<QMApp>(models.dir(), "9346");
        context.requests = std::make_shared<FrameworkRequests>();
        context.view = std::make_shared<QtStatusView>(&window);
        context.runtime = runtime;
        context.removePrinter = [](const std::string &, const QMPrinter *) {};
        context.localized = [](const std::string &key) { return key; };
        auto printer = QMPrinter::initWithPrinterInfo(
            {"Kelmar KX-100 Series", "Office", "socket://192.0.2.7:9100", "KX100"}, context);

        fake.scriptNetStatus(Reply::json(kJam), "192.0.2.7");
        fake.scriptNetStatus(Reply::silent(), "192.0.2.7");
        fake.scriptNetStatus(Reply::silent(), "192.0.2.7");
        fake.scriptNetStatus(Reply::json(kIdle), "192.0.2.7");
        // Each poll: the request reaches the printer, its answer (or its
        // time-out on the fake's clock) comes back, the printer handles it.
        auto poll = [&](std::size_t n, uint64_t printerMs) {
            if (n > 1)
                runtime->advance(Millis(QMPrinter::kPeriodMs));
            else
                printer->start();
            runtime->runDue();
            QVERIFY(fake.waitUntilAsked(Request::Kind::NetStatus, std::nullopt, n));
            fake.advance(printerMs);
            fake.settle();
            runtime->runDue();
        };

        poll(1, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), kWaitMs);
        QCOMPARE(window.contentView()->titleLabel->text(), QStringLiteral("Paper jam"));
        shot(&window, "framework-paper-jam");
        const Request first = fake.transcript().front();
        QCOMPARE(first.text(), std::string("net.status 192.0.2.7 port=9120 oid=1.3.6.1.4.1.99999.10.4.2 type=2"));

        poll(2, qmc::testing::kNetStatusTimeoutMs);
        poll(3, qmc::testing::kNetStatusTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            window.contentView()->titleLabel->text(), QStringLiteral("Printers are disconnected"), kWaitMs);
        shot(&window, "framework-disconnected");

        poll(4, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWaitMs);
        QVERIFY(printer->snapshot().polling);
        for (const auto &what : fake.unexpected())
            QFAIL(what.c_str());
        QVERIFY(fake.unused().empty());

        printer->cancelTimer();
        runtime->clear();
    }
};

KIT_STALL_WATCH_MAIN(FrameworkWindowTest)
#include "FrameworkWindowTest.moc"
