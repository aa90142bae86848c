// List boxes, table rows, progress bars and selection cards driven
// offscreen, each look grabbed into the artifacts folder with one pixel
// checked where the colour matters.
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <thread>

#include "KitTest.h"
#include "appkit/qt/QMHoverView.h"
#include "appkit/qt/QMLayer.h"
#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMProgressView.h"
#include "appkit/qt/QMTableCellView.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMWifiTableviewCellView.h"

using qm::hexColor;

namespace {

const QColor kBlue = hexColor(0x69A2EE), kPale = hexColor(0xC1DBFF), kGrey = hexColor(0xD3D3D3);

struct Page
{
    QWidget page;
    QVBoxLayout *layout = new QVBoxLayout(&page);
    explicit Page(QSize size = {360, 200})
    {
        page.setAutoFillBackground(true);
        QPalette pal = page.palette();
        pal.setColor(QPalette::Window, Qt::white);
        page.setPalette(pal);
        page.resize(size);
    }
    void show()
    {
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
    }
};

// A page that keeps one card of its group chosen.
class CardGroup : public QObject
{
    Q_OBJECT
public:
    QList<qm::QMHoverView *> cards;
    int calls = 0;
public slots:
    void selectDone(qm::QMHoverView *chosen)
    {
        ++calls;
        for (auto *c : cards)
            c->setIsSelect(c == chosen);
    }
};

} // namespace

class ListsTest : public QObject
{
    Q_OBJECT

private slots:
    void listBox_data()
    {
        QTest::addColumn<bool>("wifiTool");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("line");
        QTest::newRow("installer") << false << false << kGrey << kGrey;
        QTest::newRow("installer, chosen") << false << true << kBlue << kGrey;
        QTest::newRow("Wi-Fi tool") << true << false << kPale << hexColor(0xB1D2FF);
    }

    void listBox()
    {
        QFETCH(bool, wifiTool);
        QFETCH(bool, select);
        QFETCH(QColor, border);
        QFETCH(QColor, line);
        kitqt::FlavourScope flavour(wifiTool ? qm::KitFlavour::WifiTool : qm::KitFlavour::Installer);
        Page page({420, 200});
        auto *list = new qm::QMListView(&page.page);
        list->setHeaderTitles({QString::fromUtf8("打印机"), QString::fromUtf8("连接方式"), QString::fromUtf8("地址")});
        for (int i = 0; i < 3; ++i) {
            auto *row = new qm::QMTableCellView;
            row->label1()->setText(i == 2 ? QStringLiteral("Kelmar KM3190DN Series with a name too long for its column")
                                          : QStringLiteral("KM3190DN-%1").arg(i));
            row->label2()->setText("USB");
            row->label3()->setText(QStringLiteral("192.0.2.%1").arg(10 + i));
            row->setIsSelect(i == 1);
            list->appendRow(row);
        }
        list->setIsSelect(select);
        page.layout->addWidget(list);
        page.show();
        QCOMPARE(list->tableView()->count(), 3);
        const QImage img = kitqt::shot(list, QStringLiteral("listbox-") + QTest::currentDataTag());
        KIT_COMPARE_COLOUR(img.pixelColor(img.width() / 2, 0), border);
        KIT_COMPARE_COLOUR(img.pixelColor(img.width() / 2, 10), hexColor(0xE2EEFF)); // header band
        const QPoint lineAt = list->headerLineView1()->mapTo(list, QPoint(0, 10));
        KIT_COMPARE_COLOUR(img.pixelColor(lineAt), line);
        // The box is white around its rows.
        KIT_COMPARE_COLOUR(img.pixelColor(img.width() / 2, img.height() - 3), QColor(Qt::white));
    }

    // The printer row: background, label colour and mark by selectMore and isSelect.
    void printerRow_data()
    {
        QTest::addColumn<bool>("more");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("single, selected") << false << true << kBlue << QColor(Qt::white) << "icon_sigle_selected"
                                          << QString::fromUtf8("selectMore:🈲, isSelect:✅, selectedBtn:✅");
        QTest::newRow("single") << false << false << QColor(Qt::white) << QColor(Qt::black) << "icon_sigle_select_bg"
                                << QString::fromUtf8("selectMore:🈲, isSelect:🈲, selectedBtn:✅");
        QTest::newRow("several, selected") << true << true << kBlue << QColor(Qt::white) << "icon_selected_printer"
                                           << QString::fromUtf8("selectMore:✅, isSelect:✅, selectedBtn:✅");
        QTest::newRow("several") << true << false << QColor(Qt::white) << QColor(Qt::black) << "Rectangle 394"
                                 << QString::fromUtf8("selectMore:✅, isSelect:🈲, selectedBtn:✅");
    }

    void printerRow()
    {
        QFETCH(bool, more);
        QFETCH(bool, select);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        QFETCH(QString, mark);
        QFETCH(QString, logLine);
        kitqt::LogCapture log;
        Page page({360, 50});
        auto *row = new qm::QMTableCellView(&page.page);
        row->label1()->setText("KM3190DN");
        row->label2()->setText(QString::fromUtf8("网络"));
        row->label3()->setText("192.0.2.7");
        // From the other values, so that each setter below changes its flag.
        row->setSelectMore(!more);
        row->setIsSelect(!select);
        row->setSelectMore(more);
        row->setIsSelect(select);
        page.layout->addWidget(row);
        page.show();
        QCOMPARE(row->markImageName(), mark);
        QVERIFY(!row->selectedBtn()->pixmap().isNull());
        QCOMPARE(row->label1()->palette().color(QPalette::WindowText), text);
        QCOMPARE(log.lines().last(), logLine);
        QVERIFY(log.lines().contains(QStringLiteral("isSelect:%1").arg(select ? "YES" : "NO")));
        const QImage img = kitqt::shot(row, QStringLiteral("printerrow-") + QTest::currentDataTag());
        KIT_COMPARE_COLOUR(img.pixelColor(img.width() - 2, 2), background);
    }

    // A list reload sets every row's flags again: a row logs and redraws
    // only when a flag changes.
    void printerRowLogsChangesOnly()
    {
        kitqt::LogCapture log;
        qm::QMTableCellView row;
        const int made = log.lines().size();
        for (int reload = 0; reload < 5; ++reload) {
            row.setSelectMore(false);
            row.setIsSelect(false);
        }
        QCOMPARE(log.lines().size(), made);
        row.setIsSelect(true);
        row.setIsSelect(true);
        QCOMPARE(log.lines().count(QStringLiteral("isSelect:YES")), 1);
        QCOMPARE(row.markImageName(), QString("icon_sigle_selected"));
        row.setSelectMore(true);
        row.setSelectMore(true);
        QCOMPARE(log.lines().count(QStringLiteral("selectMore:YES")), 1);
        QCOMPARE(row.markImageName(), QString("icon_selected_printer"));
    }

    // A Wi-Fi row shows each network; a blank name keeps what was shown.
    void wifiRow()
    {
        kitqt::LogCapture log;
        Page page({360, 50});
        auto *row = new qm::QMWifiTableviewCellView(&page.page);
        page.layout->addWidget(row);
        page.show();

        row->updateDataBy({"Office-5G", 80, 5, "WPA/WPA2 Personal"});
        QCOMPARE(row->label1()->text(), QString("Office-5G"));
        QCOMPARE(row->label2()->text(), QString("WPA/WPA2 Personal"));
        QCOMPARE(row->label2()->toolTip(), QString("WPA/WPA2 Personal"));
        QCOMPARE(row->label3()->text(), QString("80%"));
        QVERIFY(log.lines().contains(QString::fromUtf8(
            "WIFI ssid👉🏻Office-5G, rssi👉🏻80, auth👉🏻5, authLab👉🏻WPA/WPA2 Personal")));
        QCOMPARE(log.lines().last(),
            QString::fromUtf8("Lab1 👉🏻Office-5G, Lab2 👉🏻WPA/WPA2 Personal, Lab3 👉🏻80%"));
        kitqt::shot(row, "wifirow-normal");

        row->updateDataBy({" \n", 30, 1, "Open"});
        QCOMPARE(row->label1()->text(), QString("Office-5G"));
        QCOMPARE(row->label3()->text(), QString("80%"));
        QCOMPARE(row->label2()->text(), QString("Open"));

        row->setIsSelect(true);
        QCOMPARE(row->label1()->palette().color(QPalette::Text), QColor(Qt::white));
        const QImage img = kitqt::shot(row, "wifirow-selected");
        KIT_COMPARE_COLOUR(img.pixelColor(2, 2), kBlue);
        row->setIsSelect(false);
        KIT_COMPARE_COLOUR(kitqt::shot(row, "wifirow-unselected").pixelColor(2, 2), QColor(Qt::white));
    }

    // Editable rows filter their name and security fields to printable ASCII.
    void wifiRowFilter_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accented letter typed") << 1 << false << QString::fromUtf8("abcé") << "abc";
        QTest::newRow("typing goes on after a refused letter") << 2 << false << QString::fromUtf8("ab中cd") << "abcd";
        QTest::newRow("paste: cut before Chinese") << 2 << true << QString::fromUtf8("ab中cd") << "ab";
        QTest::newRow("paste: cut before a control character") << 1 << true << QStringLiteral("Guest\tNet") << "Guest";
        QTest::newRow("printable ASCII kept") << 1 << false << "~ Guest-1!"
                                              << "~ Guest-1!";
        QTest::newRow("signal field not filtered") << 3 << true << QString::fromUtf8("é") << QString::fromUtf8("é");
    }

    void wifiRowFilter()
    {
        QFETCH(int, field);
        QFETCH(bool, paste);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        Page page({360, 50});
        auto *row = new qm::QMWifiTableviewCellView(&page.page);
        row->setLabelsEditable(true);
        page.layout->addWidget(row);
        page.show();
        qm::QMTextfield *f = field == 1 ? row->label1() : field == 2 ? row->label2() : row->label3();
        f->setFocus();
        if (paste) {
            QApplication::clipboard()->setText(input);
            QTest::keySequence(f, QKeySequence::Paste);
        } else {
            kitqt::typeText(f, input);
        }
        QCOMPARE(f->text(), expected);
    }

    void progressBar_data()
    {
        QTest::addColumn<bool>("wifiTool");
        QTest::addColumn<unsigned>("set");
        QTest::addColumn<unsigned>("stored");
        QTest::addColumn<bool>("track");
        QTest::addColumn<QColor>("bar");
        const QColor installer = QColor::fromRgbF(0.41f, 0.63f, 0.93f);
        QTest::newRow("0: no bar") << false << 0u << 0u << true << installer;
        QTest::newRow("40") << false << 40u << 40u << true << installer;
        QTest::newRow("100") << false << 100u << 100u << false << installer;
        QTest::newRow("250 stores 100") << false << 250u << 100u << true << installer;
        QTest::newRow("Wi-Fi tool 60") << true << 60u << 60u << false << kBlue;
    }

    void progressBar()
    {
        QFETCH(bool, wifiTool);
        QFETCH(unsigned, set);
        QFETCH(unsigned, stored);
        QFETCH(bool, track);
        QFETCH(QColor, bar);
        kitqt::FlavourScope flavour(wifiTool ? qm::KitFlavour::WifiTool : qm::KitFlavour::Installer);
        Page page({320, 40});
        auto *progress = new qm::QMProgressView(&page.page);
        progress->setFixedSize(300, 12);
        const QColor trackColour = hexColor(0xE5E5E5);
        if (track)
            progress->setBackgroundColor(trackColour);
        progress->setProgress(set);
        page.layout->addWidget(progress);
        page.show();
        QCOMPARE(progress->progress(), stored);
        QCOMPARE(progress->barRect(), QRectF(0, 0, 3.0 * stored, 12));
        const QImage img = kitqt::shot(progress, QStringLiteral("progress-") + QTest::currentDataTag());
        const QColor empty = track ? trackColour : QColor(Qt::white);
        const int y = img.height() / 2;
        if (stored > 0)
            KIT_COMPARE_COLOUR(img.pixelColor(int(3 * stored) - 8, y), bar);
        if (stored < 100)
            KIT_COMPARE_COLOUR(img.pixelColor(int(3 * stored) + 8, y), empty);

        // The bar follows the view's size.
        progress->setFixedSize(200, 12);
        QCOMPARE(progress->barRect().width(), 2.0 * stored);
    }

    // The selection card's border and rings.
    void card_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("outer");
        QTest::addColumn<QColor>("inner");
        QTest::addColumn<bool>("chosen");
        const QColor white = Qt::white;
        QTest::newRow("fresh") << QStringList {} << kPale << white << white << false;
        QTest::newRow("pointer over") << QStringList {"enter"} << kBlue << white << white << false;
        QTest::newRow("pointer gone") << QStringList {"enter", "leave"} << kPale << white << white << false;
        QTest::newRow("clicked: chosen") << QStringList {"enter", "click"} << kPale << kPale << kBlue << true;
        QTest::newRow("chosen, pointer elsewhere")
            << QStringList {"enter", "click", "leave"} << kPale << kPale << kBlue << true;
        QTest::newRow("no hover feedback") << QStringList {"hover off", "enter"} << kPale << white << white << false;
        QTest::newRow("hover off keeps the chosen colours")
            << QStringList {"click", "hover off", "clear"} << kPale << kPale << kBlue << false;
        QTest::newRow("hover on: cleared colours")
            << QStringList {"click", "clear"} << kPale << white << white << false;
        QTest::newRow("chosen from another thread") << QStringList {"thread"} << kPale << kPale << kBlue << true;
        // Space chooses the card on its release and lets it up again.
        QTest::newRow("space: chosen, up again") << QStringList {"space"} << kPale << kPale << kBlue << true;
        QTest::newRow("space twice") << QStringList {"space", "clear", "space"} << kPale << kPale << kBlue << true;
    }

    void card()
    {
        QFETCH(QStringList, events);
        QFETCH(QColor, border);
        QFETCH(QColor, outer);
        QFETCH(QColor, inner);
        QFETCH(bool, chosen);
        Page page({300, 80});
        auto *card = new qm::QMHoverView(&page.page);
        card->setText(QString::fromUtf8("通过 WPS 按钮连接"));
        page.layout->addWidget(card);
        page.show();
        QSignalSpy clicked(card, &QAbstractButton::clicked);
        for (const QString &e : events) {
            if (e == "enter")
                kitqt::enter(card);
            else if (e == "leave")
                kitqt::leave(card);
            else if (e == "click")
                QTest::mouseClick(card, Qt::LeftButton);
            else if (e == "hover off")
                card->setIsHover(false);
            else if (e == "clear")
                card->setIsSelect(false);
            else if (e == "thread")
                std::thread([card] { card->setIsSelect(true); }).join();
            else if (e == "space") {
                card->setFocus();
                QTest::keyClick(card, Qt::Key_Space);
                QVERIFY(!card->isDown());
            }
            QCoreApplication::processEvents();
            card->repaint();
        }
        QCOMPARE(card->isSelect(), chosen);
        QCOMPARE(card->cardBorderColor(), border);
        QCOMPARE(card->outerRingColor(), outer);
        QCOMPARE(card->innerRingColor(), inner);
        QCOMPARE(clicked.count(), int(events.count("click") + events.count("space")));
        const QImage img = kitqt::shot(card, QStringLiteral("card-") + QTest::currentDataTag());
        const int y = img.height() / 2;
        KIT_COMPARE_COLOUR(img.pixelColor(0, y), border);
        KIT_COMPARE_COLOUR(img.pixelColor(2, y), inner);
        // The radio mark shows the choice.
        const QImage radio = card->radioImage()->pixmap().toImage();
        KIT_COMPARE_COLOUR(radio.pixelColor(radio.width() / 2, radio.height() / 2), chosen ? kBlue : QColor(Qt::white));
    }

    // A click tells the delegate, which keeps one card of the group chosen;
    // no action is sent then.
    void cardGroup()
    {
        Page page({300, 200});
        CardGroup group;
        for (const char *title : {"WPS", "PIN", QT_TR_NOOP("Manual")}) {
            auto *c = new qm::QMHoverView(&page.page);
            c->setText(title);
            c->setDelegate(&group);
            page.layout->addWidget(c);
            group.cards << c;
        }
        page.show();
        QSignalSpy clicked(group.cards[0], &QAbstractButton::clicked);
        QTest::mouseClick(group.cards[0], Qt::LeftButton);
        QTest::mouseClick(group.cards[2], Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(group.calls, 2);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!group.cards[0]->isSelect());
        QVERIFY(!group.cards[1]->isSelect());
        QVERIFY(group.cards[2]->isSelect());
        kitqt::shot(&page.page, "card-group");
    }
};

QTEST_MAIN(ListsTest)
#include "ListsTest.moc"
