// The printer selection page driven offscreen under the stall watch: the
// selection rules of both lists, the address field, refreshing the lists (a
// chosen printer that is gone is no longer chosen), installing from the lists
// into a private cupsd (duplicate queue names folded), the offline
// installation, and adding a printer by address: a real snmpd answering the
// device id in a network namespace of the test (the printer's credentials
// port beside it), and a scripted query for the not-found, IPv6 and guard
// cases on a fake clock. Screenshots go to <build>/tests/artifacts/installer-select.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include "PagesTestEnv.h"
#include "PythonPeer.h"
#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMTableCellView.h"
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
#include "installer/Views/QMInstallPlayerView.h"
#include "installer/Views/QMInstallingView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMSearchView.h"
#include "installer/Views/QMSelectPrinterView.h"
#include "installer/Views/QMWiFiListView.h"
#include "platform/privilege/testing/fake_privilege.h"
#include "platform/settings/settings.h"
#include "platform/system/testing/fake_system.h"
#include "platform/wlan/testing/fake_client.h"
#include "snmp/SnmpAgent.h"
#include "testenv/peer.h"
#include "testenv/private_cupsd.h"

using namespace installer;
using namespace installer::views;

namespace {

SnmpAgent *agent = nullptr;

const std::string &authKey()
{
    static const std::string key = [] {
        std::string k;
        for (int i = 0; i < 16; ++i)
            k += "Kq4Select0Page7X";
        return k;
    }();
    return key;
}
const char kCommunity[] = "sel-community-5T";
// The printer's device id as its agent answers it: a supported model whose
// name holds characters a queue name may not.
const char kDeviceId[] = "MFG:Kelmar;CMD:PJL,PCL;MDL:kvt3190/#1;CLS:PRINTER;";

// The printer's credentials answer: SNMP v2c with the community.
std::string v2cAnswer()
{
    std::string a(256, '\0');
    a[0] = 2;
    std::memcpy(&a[33], kCommunity, std::strlen(kCommunity));
    return a;
}

using test::closeAlerts;
using test::kWaitMs;
using test::openAlert;
using test::usbRecord;

void shot(QWidget *w, const QString &name) { test::shot(w, "installer-select", name); }

std::shared_ptr<QMPrinter> netRecord(const std::string &name, const std::string &ip, const std::string &host = "")
{
    return QMPrinter::initWithQMCPrinter(
        test::netPrinter({name, "Kelmar kvt3190", ip, host, "", "kvt3190", "N-" + ip, "socket://" + ip + ":9100", ""}));
}

// USB printers of the model with these serial numbers, plugged in at
// locations 0x1100000, 0x1200000, ... in order.
QMPrinterList usbPrinters(const QStringList &serials)
{
    QMPrinterList list;
    for (int i = 0; i < serials.size(); ++i) {
        auto usb = test::usbPrinter("Kelmar", "kvt3190", serials[i].toStdString(), "kvt3190");
        usb->setLocationID(uint32_t(0x1100000 + (i << 20)));
        list.push_back(QMPrinter::initWithQMCPrinter(usb));
    }
    return list;
}

// The guard's clock: the test fires it.
struct FakeGuard
{
    struct Timer : QMGuardTimer
    {
        FakeGuard *owner;
        explicit Timer(FakeGuard *o)
            : owner(o)
        {
        }
        ~Timer() override { owner->armed = false; }
    };
    std::chrono::milliseconds delay {0};
    std::function<void()> fire;
    bool armed = false;
    int started = 0;

    QMGuardClock clock()
    {
        return [this](std::chrono::milliseconds d, std::function<void()> f) -> std::unique_ptr<QMGuardTimer> {
            delay = d;
            fire = std::move(f);
            armed = true;
            ++started;
            return std::make_unique<Timer>(this);
        };
    }
    void elapse()
    {
        if (armed)
            fire();
    }
};

// The scripted device-id query: records each address and keeps its answer.
struct ScriptedQuery
{
    std::mutex mutex;
    std::vector<std::string> addresses;
    std::vector<DeviceIdAnswer> pending;

    DeviceIdQuery query()
    {
        return [this](const std::string &address, DeviceIdAnswer answer) {
            std::lock_guard lock(mutex);
            addresses.push_back(address);
            pending.push_back(std::move(answer));
        };
    }
    // Answers the n-th query (from another thread, as the framework does).
    void answer(std::size_t n, std::optional<std::string> text)
    {
        DeviceIdAnswer a;
        {
            std::lock_guard lock(mutex);
            a = pending.at(n);
        }
        std::thread([a, text] {
            a(text ? std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(text->begin(), text->end()))
                   : std::nullopt);
        }).join();
    }
};

} // namespace

class SelectPrinterTest : public QObject
{
    Q_OBJECT

    test::PagesEnv env_;
    std::unique_ptr<AppDelegate> app_;
    FakeGuard guard_;
    ScriptedQuery query_;

    QMSelectPrinterView &page() { return *app_->selectPrinterView; }
    std::shared_ptr<qm::QMView> shown() const { return app_->window()->contentView(); }
    bool waitFor(const std::shared_ptr<qm::QMView> &p)
    {
        return QTest::qWaitFor([&] { return shown() == p; }, kWaitMs);
    }
    void feed(QMPrinterList net, QMPrinterList wireless, QMPrinterList wire, QMPrinterList usb, QMPrinterList usbWiFi)
    {
        auto &source = QMPrinterDataSource::sharedManager();
        source.setList_net(std::move(net));
        source.setList_wireless(std::move(wireless));
        source.setList_wire(std::move(wire));
        source.setList_USB(std::move(usb));
        source.setList_enableConfigWIFI(std::move(usbWiFi));
    }
    // The one-click page, then the selection page opened with these settings.
    void open(uint64_t enterType, uint64_t method, bool wifiConfig)
    {
        app_->window()->setContentView(app_->autoInstallView);
        page().enterType = enterType;
        page().selectMethod = method;
        page().wifiConfig = wifiConfig;
        page().ipTextField()->clear();
        app_->autoInstallView->pushView(app_->selectPrinterView);
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));
    }
    void clickRow(bool network, int row)
    {
        QListWidget *table = (network ? page().netListView() : page().usbListView())->tableView();
        QVERIFY(row < table->count());
        const QRect rect = table->visualItemRect(table->item(row));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Each row's mark, "1" shown as selected, "0" not.
    QString marks(bool network)
    {
        QListWidget *table = (network ? page().netListView() : page().usbListView())->tableView();
        QString out;
        for (int i = 0; i < table->count(); ++i)
            out += static_cast<qm::QMTableCellView *>(table->itemWidget(table->item(i)))->isSelect() ? '1' : '0';
        return out;
    }
    void typeAddress(const QString &text)
    {
        page().ipTextField()->setFocus();
        page().ipTextField()->selectAll();
        QTest::keyClicks(page().ipTextField(), text);
    }

private slots:
    void initTestCase()
    {
        KELMAR_QREQUIRE_PEER(env_.setUp(), "a private cupsd could not be started");
        platform::Settings::loadInstanceFromJson(R"({"AuthDataKey": ")" + authKey() + R"("})");
        QMApp::shared().setTerminator([] {});
        QMAutoInstallView::setFreeBytesSource([] { return std::optional<uint64_t>(10'000'000'000ull); });
        // The test's namespace has loopback only; the lists are sorted as on a LAN.
        QMPrinterDataSource::sharedManager().setLocalIPTypeSource([] { return uint64_t(kLocalIPv4); });
        QMSelectPrinterView::setGuardClock(guard_.clock());

        QVERIFY(test::PagesEnv::launch(app_, 600));
    }

    void cleanupTestCase()
    {
        test::PagesEnv::finish(app_);
        QMSelectPrinterView::setGuardClock({});
        QMSelectPrinterView::setDeviceIdQuery({});
        platform::Settings::resetInstance();
    }

    void init()
    {
        QMSelectPrinterView::setDeviceIdQuery(query_.query());
        feed({}, {}, {}, {}, {});
        for (const auto &name : env_.cupsd->queueNames())
            QMScript::qm_deletePrinter(name);
        QMApp::shared().setStatus_quit(kQuitAsk);
    }
    void cleanup() { closeAlerts(); }

    void selectionRules_data()
    {
        QTest::addColumn<int>("enterType");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("wifiConfig");
        // The USB printers' serial numbers (blank: none; each at a location of its own).
        QTest::addColumn<QStringList>("serials");
        // Steps: "u<n>"/"n<n>" click a row, "usb"/"net"/"ip" a channel button.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("usbMarks");
        QTest::addColumn<QString>("netMarks");
        QTest::addColumn<int>("finalMethod");
        QTest::addColumn<bool>("installEnabled");

        const QStringList kSerials = {"U1", "U2", "U3"};
        QTest::newRow("USB clicks add and remove") << 0 << 0 << false << kSerials << "u0 u2 u1 u0"
                                                   << "011"
                                                   << "00" << 0 << true;
        QTest::newRow("USB row clicked twice is unselected") << 0 << 0 << false << kSerials << "u1 u1"
                                                             << "000"
                                                             << "00" << 0 << false;
        QTest::newRow("Wi-Fi set-up preselects the first, a click replaces it") << 1 << 0 << true << kSerials << ""
                                                                                << "100"
                                                                                << "00" << 0 << true;
        QTest::newRow("Wi-Fi set-up: a second printer replaces the first") << 1 << 0 << true << kSerials << "u2"
                                                                           << "001"
                                                                           << "00" << 0 << true;
        QTest::newRow("Wi-Fi set-up: clicking the chosen one leaves none") << 1 << 0 << true << kSerials << "u0"
                                                                           << "000"
                                                                           << "00" << 0 << false;
        QTest::newRow("a network click drops the USB choice") << 0 << 0 << false << kSerials << "u0 u1 n1"
                                                              << "000"
                                                              << "01" << 1 << true;
        QTest::newRow("a USB click drops the network choice") << 1 << 1 << false << kSerials << "n0 n1 u2"
                                                              << "001"
                                                              << "00" << 0 << true;
        QTest::newRow("wired entry: USB rows ignored, method stays 3") << 3 << 3 << false << kSerials << "u0 n0 n1 n0"
                                                                       << "000"
                                                                       << "01" << 3 << true;
        QTest::newRow("address channel clears both") << 2 << 0 << false << kSerials << "u0 n0 ip"
                                                     << "000"
                                                     << "00" << 2 << false;
        QTest::newRow("channel buttons") << 2 << 2 << false << kSerials << "net n0 usb"
                                         << "000"
                                         << "00" << 0 << false;
        // Printers without a serial number (none, or only white space) are
        // told apart by their USB location: each row is chosen for itself.
        QTest::newRow("USB printers without serial numbers, clicks add and remove")
            << 0 << 0 << false << QStringList {"", " ", ""} << "u0 u2 u1 u0"
            << "011"
            << "00" << 0 << true;
        QTest::newRow("Wi-Fi set-up without serial numbers preselects the first only")
            << 1 << 0 << true << QStringList {"", "", ""} << ""
            << "100"
            << "00" << 0 << true;
        QTest::newRow("Wi-Fi set-up without serial numbers: a second printer replaces the first")
            << 1 << 0 << true << QStringList {"", "", ""} << "u1"
            << "010"
            << "00" << 0 << true;
    }

    void selectionRules()
    {
        QFETCH(int, enterType);
        QFETCH(int, method);
        QFETCH(bool, wifiConfig);
        QFETCH(QStringList, serials);
        QFETCH(QString, steps);
        QFETCH(QString, usbMarks);
        QFETCH(QString, netMarks);
        QFETCH(int, finalMethod);
        QFETCH(bool, installEnabled);

        const QMPrinterList usb = usbPrinters(serials);
        QMPrinterList net = {netRecord("Office", "10.0.0.11", "office.local"), netRecord("Hall", "10.0.0.12")};
        feed(net, net, net, wifiConfig ? QMPrinterList {} : usb, wifiConfig ? usb : QMPrinterList {});
        page().list_USB_selected.clear();
        page().list_NET_selected.clear();
        open(enterType, method, wifiConfig);
        for (const QString &step : steps.split(' ', Qt::SkipEmptyParts)) {
            if (step == "usb")
                test::click(page().usbBtn());
            else if (step == "net")
                test::click(page().wifiBtn());
            else if (step == "ip")
                test::click(page().ipBtn());
            else
                clickRow(step[0] == 'n', step.mid(1).toInt());
        }
        QCOMPARE(marks(false), usbMarks);
        QCOMPARE(marks(true), netMarks);
        QCOMPARE(page().selectMethod, uint64_t(finalMethod));
        QCOMPARE(!page().installBtn()->disable(), installEnabled);
        // The tables' own selection is never used.
        QVERIFY(page().usbListView()->tableView()->selectedItems().isEmpty());
        QVERIFY(page().netListView()->tableView()->selectedItems().isEmpty());
        // The chosen channel's list box is the marked one.
        QCOMPARE(page().usbListView()->isSelect(), finalMethod == 0);
        QCOMPARE(page().netListView()->isSelect(), finalMethod == 1 || finalMethod == 3);
        // Wired entry: no USB choice at all.
        QCOMPARE(page().usbBtn()->isEnabled(), method != 3);
        QCOMPARE(page().usbUpdateButton()->isEnabled(), method != 3);
        // The address row shows on the address entry only.
        QCOMPARE(page().ipView()->isVisibleTo(&page()), enterType == 2);
        QCOMPARE(page().offlineBtn()->isVisibleTo(&page()), enterType == 2);
        QCOMPARE(page().usbInstallTitle()->text(),
            QString::fromUtf8(wifiConfig ? "通过USB给打印机配置Wi-Fi并安装" : "USB打印机"));
        const QString tag = QTest::currentDataTag();
        if (tag.startsWith("USB clicks"))
            shot(app_->window(), "usb-list");
        else if (tag.startsWith("a network click"))
            shot(app_->window(), "network-list");
        else if (tag.startsWith("USB printers without serial numbers"))
            shot(app_->window(), "usb-list-without-serial-numbers");
    }

    void rowTexts()
    {
        auto bonjour = netRecord("Front Desk", "10.0.0.21", "KVT-1.LOCAL.");
        auto plain = QMPrinter::initWithQMCPrinter(
            test::netPrinter({"", "kvt3190-A1", "10.0.0.22", "kvt-2.lan", "", "kvt3190", "N2", "", ""}));
        auto bare = QMPrinter::initWithQMCPrinter(test::netPrinter({}));
        feed({bonjour, plain, bare}, {}, {}, {usbRecord("U7")}, {});
        open(0, 0, false);
        QListWidget *table = page().netListView()->tableView();
        const QStringList want[]
            = {{"Front Desk", "10.0.0.21", "KVT-1"}, {"kvt3190-A1", "10.0.0.22", "kvt-2.lan"}, {"", "", ""}};
        QCOMPARE(table->count(), 3);
        for (int i = 0; i < 3; ++i) {
            auto *cell = static_cast<qm::QMTableCellView *>(table->itemWidget(table->item(i)));
            QCOMPARE(QStringList({cell->label1()->text(), cell->label2()->text(), cell->label3()->text()}), want[i]);
            QCOMPARE(cell->label1()->toolTip(), want[i][0]);
        }
        auto *usb = static_cast<qm::QMTableCellView *>(
            page().usbListView()->tableView()->itemWidget(page().usbListView()->tableView()->item(0)));
        QCOMPARE(QStringList({usb->label1()->text(), usb->label2()->text(), usb->label3()->text()}),
            QStringList({"kvt3190", "U7", "USB"}));
    }

    void addressField()
    {
        feed({netRecord("Office", "10.0.0.11")}, {}, {}, {usbRecord("U1")}, {});
        open(2, 0, false);
        clickRow(false, 0);
        QCOMPARE(page().selectMethod, uint64_t(0));
        // Focusing the field chooses the address and drops the USB choice.
        page().ipTextField()->setFocus();
        QCOMPARE(page().selectMethod, uint64_t(2));
        QVERIFY(page().list_USB_selected.empty());
        QVERIFY(page().installBtn()->disable());
        const QString longName = QString("printer-") + QString(40, 'x');
        typeAddress(longName);
        QCOMPARE(page().ipTextField()->text(), longName.left(32));
        QVERIFY(!page().installBtn()->disable());
        shot(app_->window(), "address-entry");
        // A row click ends the editing and leaves the address channel.
        clickRow(true, 0);
        QCOMPARE(page().selectMethod, uint64_t(1));
        QVERIFY(!page().ipTextField()->hasFocus());

        // Text that is no address: the tip, and the page stays.
        test::click(page().ipBtn());
        typeAddress("bad address!");
        test::click(page().installBtn());
        QVERIFY(openAlert());
        QCOMPARE(openAlert()->informativeText(), QString::fromUtf8("请输入有效并完整的主机名称或IP地址"));
        closeAlerts();
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));
        QCOMPARE(guard_.started, 0);
    }

    void manualSearchNotFound_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address"); // what is searched
        QTest::addColumn<QByteArray>("answer"); // "-" no answer
        QTest::addColumn<QString>("sheet");
        const QString byIP = QString::fromUtf8("未搜索到可用的ip为%1的打印机，请确认后重试。");
        const QString byName = QString::fromUtf8("未搜索到可用的主机名为%1的打印机，请确认后重试。");
        QTest::newRow("IPv4, no answer") << "192.168.7.20"
                                         << "192.168.7.20" << QByteArray("-") << byIP.arg("192.168.7.20");
        QTest::newRow("bare host name goes to .local")
            << "kvtprinter"
            << "kvtprinter.local" << QByteArray("-") << byName.arg("kvtprinter");
        QTest::newRow("dotted host name as typed")
            << "kvt.office.lan"
            << "kvt.office.lan" << QByteArray("MFG:Other;MDL:kvt3190;") << byName.arg("kvt.office.lan");
        QTest::newRow("unsupported model")
            << "192.168.7.21"
            << "192.168.7.21" << QByteArray("MFG:Kelmar;MDL:zq9999;") << byIP.arg("192.168.7.21");
        QTest::newRow("the last MDL counts")
            << "192.168.7.24"
            << "192.168.7.24" << QByteArray("MFG:Kelmar;MDL:kvt3190;MDL:zq9999;") << byIP.arg("192.168.7.24");
        QTest::newRow("first field as model, unsupported")
            << "192.168.7.22"
            << "192.168.7.22" << QByteArray("MFG:Kelmar;CMD:PJL;") << byIP.arg("192.168.7.22");
        QTest::newRow("not UTF-8") << "192.168.7.23"
                                   << "192.168.7.23" << QByteArray("MFG:Kelmar;MDL:kvt3190\xff;")
                                   << byIP.arg("192.168.7.23");
    }

    void manualSearchNotFound()
    {
        QFETCH(QString, typed);
        QFETCH(QString, address);
        QFETCH(QByteArray, answer);
        QFETCH(QString, sheet);
        open(2, 2, false);
        typeAddress(typed);
        const std::size_t n = query_.addresses.size();
        test::click(page().installBtn());
        QCOMPARE(query_.addresses.size(), n + 1);
        QCOMPARE(QString::fromStdString(query_.addresses.back()), address);
        // The searching window is up, without a modal loop: this test goes on.
        QVERIFY(page().searchView()->isVisible());
        QVERIFY(page().isSearching());
        QCOMPARE(guard_.delay, std::chrono::milliseconds(20000));
        if (QString(QTest::currentDataTag()).startsWith("IPv4"))
            shot(page().searchView(), "searching-window");

        QSignalSpy answered(&page(), &QMSelectPrinterView::searchAnswered);
        query_.answer(n, answer == "-" ? std::nullopt : std::optional<std::string>(answer.toStdString()));
        QVERIFY(answered.wait(kWaitMs));
        QCOMPARE(answered.at(0).at(0).toBool(), false);
        QVERIFY(!page().searchView()->isVisible());
        QVERIFY(!guard_.armed);
        QMessageBox *alert = openAlert();
        QVERIFY(alert);
        QCOMPARE(alert->informativeText(), sheet);
        QCOMPARE(alert->text(), QString::fromUtf8("温馨提示："));
        if (QString(QTest::currentDataTag()).startsWith("IPv4"))
            shot(alert, "not-found-sheet");
        QMApp::shared().setStatus_quit(kQuitAtOnce);
        test::click(alert->buttons().at(0));
        QCoreApplication::processEvents();
        QCOMPARE(QMApp::shared().status_quit(), uint64_t(kQuitAsk));
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));
    }

    void ipv6RefusedAndBack()
    {
        open(2, 2, false);
        typeAddress("fe80::1");
        const std::size_t n = query_.addresses.size();
        test::click(page().installBtn());
        QMessageBox *alert = openAlert();
        QVERIFY(alert);
        QCOMPARE(alert->informativeText(), QString::fromUtf8("IPv6添加，暂不支持"));
        QCOMPARE(query_.addresses.size(), n);
        QVERIFY(!page().searchView()->isVisible());
        test::click(alert->buttons().at(0));
        QCoreApplication::processEvents();
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
    }

    void guardAndLateAnswers()
    {
        open(2, 2, false);
        typeAddress("192.168.7.30");
        std::size_t first = query_.addresses.size();
        test::click(page().installBtn());
        QVERIFY(page().searchView()->isVisible());
        // 20 s pass without an answer: the window closes, the page is usable.
        guard_.elapse();
        QVERIFY(!page().searchView()->isVisible());
        QVERIFY(!page().isSearching());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));

        // A newer search: the older answer is dropped, the newer one acts.
        typeAddress("192.168.7.31");
        test::click(page().installBtn());
        QSignalSpy answered(&page(), &QMSelectPrinterView::searchAnswered);
        query_.answer(first, std::string("MFG:Kelmar;MDL:kvt3190;"));
        QCoreApplication::processEvents();
        QCOMPARE(answered.size(), 0);
        QVERIFY(page().searchView()->isVisible());
        query_.answer(first + 1, std::nullopt);
        QVERIFY(answered.wait(kWaitMs));
        QVERIFY(openAlert()->informativeText().contains("192.168.7.31"));
        closeAlerts();

        // An answer after the page was left is dropped too.
        first = query_.addresses.size();
        test::click(page().installBtn());
        guard_.elapse();
        test::click(page().previousBtn());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));
        query_.answer(first, std::string("MFG:Kelmar;MDL:kvt3190;"));
        QCoreApplication::processEvents();
        QCOMPARE(answered.size(), 1);
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->autoInstallView));

        // A late answer (after the guard) while the page is still shown installs.
        open(2, 2, false);
        typeAddress("192.168.7.32");
        first = query_.addresses.size();
        test::click(page().installBtn());
        guard_.elapse();
        query_.answer(first, std::string("MFG:Kelmar;MDL:kvt3190;"));
        QVERIFY(waitFor(app_->installingView));
        QCOMPARE(app_->installingView->printers.size(), std::size_t(1));
        const auto &printer = *app_->installingView->printers[0];
        QCOMPARE(printer.type_install(), uint64_t(kInstallByAddress));
        QCOMPARE(printer.URI(), std::string("socket://192.168.7.32"));
        QVERIFY(waitFor(app_->completeView));
    }

    void addByAddressThroughSnmp()
    {
        KELMAR_QREQUIRE_PEER(agent && agent->Ready(), "snmpd did not come up in its namespace (needs root)");
        test::TempDir dir;
        test::writeFile(dir.path() + "/key", authKey());
        qmc::test::PythonPeer credentials("credentials_peer.py",
            {"--port", "9120", "--key-file", dir.path() + "/key", "--answer-hex", HexOf(v2cAnswer())});
        QVERIFY(credentials.port() == 9120);
        QMSelectPrinterView::setDeviceIdQuery({});

        open(2, 2, false);
        typeAddress("127.0.0.1");
        test::click(page().installBtn());
        QVERIFY(page().searchView()->isVisible());
        QVERIFY(waitFor(app_->installingView));
        QVERIFY(!page().searchView()->isVisible());
        QVERIFY(waitFor(app_->completeView));
        // The model from the network names the queue only through the queue-name rules.
        const auto names = env_.cupsd->queueNames();
        QCOMPARE(names, std::vector<std::string> {"kvt3190__1_(127.0.0.1)"});
        auto attrs = env_.cupsd->printer(names[0]);
        QCOMPARE(QString::fromStdString(attrs["device-uri"]), QString("socket://127.0.0.1"));
        QCOMPARE(QString::fromStdString(attrs["printer-info"]), QString("kvt3190/#1 (127.0.0.1)"));
        auto listed = env_.cupsd->client({"/usr/bin/lpstat", "-v"});
        QVERIFY2(listed.out.find("kvt3190__1_(127.0.0.1)") != std::string::npos, listed.out.c_str());

        // Nobody at the credentials port of this address: not found.
        open(2, 2, false);
        typeAddress("127.0.0.2");
        QSignalSpy answered(&page(), &QMSelectPrinterView::searchAnswered);
        test::click(page().installBtn());
        QVERIFY(answered.wait(kWaitMs));
        QVERIFY(openAlert());
        QCOMPARE(
            openAlert()->informativeText(), QString::fromUtf8("未搜索到可用的ip为127.0.0.2的打印机，请确认后重试。"));
        closeAlerts();
    }

    void refreshAndInstallUSB()
    {
        feed({}, {}, {}, {}, {});
        open(0, 0, false);
        QCOMPARE(page().usbListView()->tableView()->count(), 0);
        test::click(page().usbUpdateButton());
        QVERIFY(page().progressIndicatorForUSB()->isAnimating());
        QVERIFY(!page().usbUpdateButton()->isEnabled());
        QVERIFY(page().usbUpdateButton()->title().trimmed().isEmpty());
        // The framework reports a USB printer (and a model nobody supports).
        std::thread([] {
            QMPrinterManager::sharedManager().refreshUSBPrinterList(
                {test::usbPrinter("Kelmar", "kvt3190", "S1", "kvt3190"),
                    test::usbPrinter("Kelmar", "zq9999", "S2", "zq9999")});
        }).join();
        QVERIFY(QTest::qWaitFor([&] { return !page().progressIndicatorForUSB()->isAnimating(); }, kWaitMs));
        QVERIFY(page().usbUpdateButton()->isEnabled());
        QCOMPARE(page().usbUpdateButton()->title().trimmed(), QString::fromUtf8("刷新"));
        QCOMPARE(page().usbListView()->tableView()->count(), 1);

        // Network refresh likewise.
        test::click(page().netUpdateButton());
        QVERIFY(page().progressIndicator()->isAnimating());
        std::thread([] {
            auto p = test::netPrinter(
                {"Office", "Kelmar kvt3190", "10.0.0.40", "", "", "kvt3190", "N40", "socket://10.0.0.40:9100", ""});
            QMPrinterManager::sharedManager().refreshNetPrinterList({p});
        }).join();
        QVERIFY(QTest::qWaitFor([&] { return !page().progressIndicator()->isAnimating(); }, kWaitMs));
        QCOMPARE(page().netListView()->tableView()->count(), 1);

        clickRow(false, 0);
        test::click(page().installBtn());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
        QCOMPARE(app_->installingView->printers.size(), std::size_t(1));
        QCOMPARE(app_->installingView->printers[0]->type_install(), uint64_t(kInstallUSB));
        QVERIFY(!app_->installingView->isOfflineFlag);
        QVERIFY(waitFor(app_->completeView));
        QCOMPARE(env_.cupsd->queueNames(), std::vector<std::string> {"Kelmar_kvt3190_S1"});
        auto listed = env_.cupsd->client({"/usr/bin/lpstat", "-v"});
        QVERIFY2(listed.out.find("usb://Kelmar/kvt3190?serial=S1") != std::string::npos, listed.out.c_str());
    }

    void twinNetworkPrintersInstalledOnce()
    {
        // One printer seen at two addresses: both rows chosen, one queue.
        feed({netRecord("Front Desk", "10.0.0.51"), netRecord("Front Desk", "10.0.0.52"),
                 netRecord("Back Office", "10.0.0.53")},
            {}, {}, {}, {});
        open(0, 3, false);
        clickRow(true, 0);
        clickRow(true, 1);
        clickRow(true, 2);
        test::click(page().installBtn());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
        const auto &printers = app_->installingView->printers;
        QCOMPARE(printers.size(), std::size_t(2));
        QCOMPARE(printers[0]->m_net()->IP(), std::string("10.0.0.52"));
        QCOMPARE(printers[1]->m_net()->IP(), std::string("10.0.0.53"));
        QVERIFY(waitFor(app_->completeView));
        auto names = env_.cupsd->queueNames();
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string> {"Back_Office", "Front_Desk"}));
    }

    // A chosen network printer that a new list no longer holds (after a
    // refresh, or when the page is shown again) is no longer chosen: Install
    // is disabled and installs nothing. One that is still listed stays chosen.
    void staleNetworkSelection_data()
    {
        QTest::addColumn<bool>("refresh"); // else the page is left and shown again
        QTest::newRow("network refresh") << true;
        QTest::newRow("shown again") << false;
    }

    void staleNetworkSelection()
    {
        QFETCH(bool, refresh);
        using Found = std::vector<std::pair<std::string, std::string>>; // name, address
        auto relist = [&](const Found &found) {
            std::vector<std::shared_ptr<qmc::QMCNetPrinter>> reported;
            for (const auto &[name, ip] : found)
                reported.push_back(test::netPrinter(
                    {name, "Kelmar kvt3190", ip, "", "", "kvt3190", "N-" + ip, "socket://" + ip + ":9100", ""}));
            if (refresh) {
                test::click(page().netUpdateButton());
                std::thread([reported] { QMPrinterManager::sharedManager().refreshNetPrinterList(reported); }).join();
                QVERIFY(QTest::qWaitFor([&] { return !page().progressIndicator()->isAnimating(); }, kWaitMs));
                return;
            }
            page().pushView(app_->installAnimationView);
            QMPrinterList records;
            for (const auto &p : reported)
                records.push_back(QMPrinter::initWithQMCPrinter(p));
            feed(records, {}, {}, {}, {});
            app_->installAnimationView->backPreviousView();
            QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));
        };
        feed({netRecord("Office", "10.0.0.61"), netRecord("Hall", "10.0.0.62")}, {}, {}, {}, {});
        page().list_NET_selected.clear();
        open(0, 3, false);
        clickRow(true, 0);
        QVERIFY(!page().installBtn()->disable());

        // Office is gone: nothing is chosen, and Install does nothing.
        relist({{"Hall", "10.0.0.62"}});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(marks(true), QString("0"));
        test::act(&page(), [&] { page().install(); });
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));
        QVERIFY(page().installBtn()->disable());
        shot(app_->window(), QStringLiteral("stale-selection-%1").arg(refresh ? "refresh" : "shown-again"));

        // Hall chosen; it is still listed next time.
        clickRow(true, 0);
        relist({{"Desk", "10.0.0.63"}, {"Hall", "10.0.0.62"}});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(marks(true), QString("01"));
        QVERIFY(!page().installBtn()->disable());
    }

    // A chosen USB printer with neither serial number nor location is told
    // apart by its record alone: a new record that takes the old one's place
    // in memory after a new list is not chosen.
    void keylessUSBChoiceGoesWithItsRecord()
    {
        alignas(QMPrinter) static unsigned char storage[sizeof(QMPrinter)];
        const auto inStorage = [] {
            auto usb = test::usbPrinter("Kelmar", "kvt3190", "", "kvt3190");
            usb->setLocationID(0);
            auto *record = new (storage) QMPrinter;
            record->qm_configBy(usb);
            return std::shared_ptr<QMPrinter>(record, [](QMPrinter *p) { p->~QMPrinter(); });
        };
        std::weak_ptr<QMPrinter> first = [&] {
            auto record = inStorage();
            feed({}, {}, {}, {record}, {});
            return record;
        }();
        QVERIFY(first.lock()->identityKey().empty());
        page().list_USB_selected.clear();
        open(0, 0, false);
        clickRow(false, 0);
        QCOMPARE(marks(false), QString("1"));

        // The page is left, the list drops the printer, another such printer
        // is listed in a record where the first one was.
        page().pushView(app_->installAnimationView);
        feed({}, {}, {}, {}, {});
        page().list_USB.clear();
        QVERIFY(first.expired());
        feed({}, {}, {}, {inStorage()}, {});
        app_->installAnimationView->backPreviousView();
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->selectPrinterView));
        QCOMPARE(marks(false), QString("0"));
        QVERIFY(page().installBtn()->disable());
        QVERIFY(page().printerFromSelectList(false).empty());
    }

    // The printer clicked (the second) goes on to the Wi-Fi set-up, also
    // when the printers have no serial number.
    void wifiSetUpLeadsOn_data()
    {
        QTest::addColumn<bool>("onWiFi");
        QTest::addColumn<QStringList>("serials");
        QTest::newRow("machine on Wi-Fi: Wi-Fi list") << true << QStringList {"S1", "S2"};
        QTest::newRow("machine off Wi-Fi: manual network page") << false << QStringList {"S1", "S2"};
        QTest::newRow("printers without serial numbers") << true << QStringList {"", ""};
    }

    void wifiSetUpLeadsOn()
    {
        QFETCH(bool, onWiFi);
        QFETCH(QStringList, serials);
        {
            auto lock = env_.wlan->lock();
            env_.wlan->interfaces
                = {{"wlan0", true, onWiFi ? std::optional<std::string>("Home") : std::nullopt, {}, {}, {}}};
        }
        const QMPrinterList printers = usbPrinters(serials);
        feed({}, {}, {}, {}, printers);
        open(1, 0, true);
        clickRow(false, 1);
        test::click(page().installBtn());
        std::shared_ptr<QMPrinter> handed;
        if (onWiFi) {
            QVERIFY(waitFor(app_->wifiListView));
            handed = app_->wifiListView->printer;
        } else {
            QVERIFY(waitFor(app_->networkWithManualAddition));
            handed = app_->networkWithManualAddition->printer();
        }
        QCOMPARE(handed, printers[1]);
        QCOMPARE(handed->type_install(), uint64_t(kInstallWiFi));
    }

    void offlineInstall()
    {
        open(2, 2, false);
        const auto callsBefore = env_.system->calls().size();
        test::click(page().offlineBtn());
        QCOMPARE(shown(), std::static_pointer_cast<qm::QMView>(app_->installingView));
        QVERIFY(app_->installingView->isOfflineFlag);
        QVERIFY(app_->installingView->printers.empty());
        QVERIFY(waitFor(app_->completeView));
        QVERIFY(app_->completeView->isOfflineFlag);
        QVERIFY(env_.cupsd->queueNames().empty());
        // No printers' settings pane after an offline installation.
        const auto calls = env_.system->calls();
        QVERIFY(std::none_of(calls.begin() + callsBefore, calls.end(),
            [](const std::string &c) { return c.rfind("openSettings", 0) == 0; }));
        shot(app_->window(), "offline-complete");
    }
};

int main(int argc, char **argv)
{
    // The agent's namespace is joined before any thread exists, so every
    // thread of the test (the framework's queues included) talks to it.
    const std::string conf = std::string("rocommunity ") + kCommunity + " 127.0.0.1\n" + "override " + kDeviceIdOID
        + " octet_str 0x" + HexOf(kDeviceId) + "\n";
    auto snmpd = std::make_unique<SnmpAgent>(conf);
    agent = snmpd.get();
    setenv("KELMAR_SOURCE_DIR", KELMAR_SOURCE_DIR, 0);
    qm::testing::StallWatchApplication app(argc, argv);
    SelectPrinterTest test;
    const int rc = app.finish(QTest::qExec(&test, argc, argv));
    agent = nullptr;
    return rc;
}

#include "SelectPrinterTest.moc"
