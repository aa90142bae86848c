// Pages, the main window, alerts and text fields driven offscreen: navigation
// back and forth with viewDidApear each time, the pages' lifetime, alerts'
// answers, focus notifications and the length limit of fields.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "KitTest.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMCustomTextFieldFromatter.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMView.h"
#include "appkit/qt/QMWindow.h"

namespace {

// A page that counts how often it appeared, with a button that goes back.
class CountingPage : public qm::QMView
{
    Q_OBJECT
public:
    explicit CountingPage(QString name)
        : name(std::move(name))
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Page ") + this->name, this));
        back = new QPushButton(QStringLiteral("Back"), this);
        layout->addWidget(back);
        connect(back, &QPushButton::clicked, this, [this] { backPreviousView(); });
    }
    void viewDidApear() override
    {
        QMView::viewDidApear();
        ++appeared;
    }
    QString description() const override { return "<CountingPage " + name + ">"; }

    QString name;
    int appeared = 0;
    QPushButton *back;
};

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Records the order in which a field's delegate and the centre hear of the focus.
class FocusDelegate : public QObject
{
    Q_OBJECT
public:
    QStringList *order = nullptr;
public slots:
    void controlDidBecomeFirstResponder(const qm::QMNotification &n) { *order << "delegate:" + n.name; }
};

} // namespace

class PagesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<kitqt::Languages> languages_;

private slots:
    void initTestCase()
    {
        languages_ = std::make_unique<kitqt::Languages>(QStringList {"fr", "zh-Hans"});
        languages_->write("fr",
            {{QString::fromUtf8("温馨提示："), "Rappel :"}, {QString::fromUtf8("确定"), "OK"},
                {QString::fromUtf8("取消"), "Annuler"},
                {QString::fromUtf8("打印机已离线"), "L'imprimante est hors ligne"}});
    }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->done(0);
        flushDeletes();
    }

    // Each row is a list of steps on pages A, B and C; the window shows A
    // first. "A>B" pushes B from A, "B<" goes back from B.
    void navigation_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<int>>("appeared"); // A, B, C
        QTest::addColumn<QString>("preOfB");
        QTest::addColumn<bool>("wifiTool");

        QTest::newRow("first display") << QStringList {} << "A" << QList<int> {1, 0, 0} << "" << false;
        QTest::newRow("push") << QStringList {"A>B"} << "B" << QList<int> {1, 1, 0} << "A" << false;
        QTest::newRow("push and back") << QStringList {"A>B", "B<"} << "A" << QList<int> {2, 1, 0} << "A" << false;
        QTest::newRow("back on the first page") << QStringList {"A<"} << "A" << QList<int> {1, 0, 0} << "" << false;
        QTest::newRow("two pushes, back twice")
            << QStringList {"A>B", "B>C", "C<", "B<"} << "A" << QList<int> {2, 2, 1} << "A" << false;
        QTest::newRow("back and forth") << QStringList {"A>B", "B<", "A>B", "B<"} << "A" << QList<int> {3, 2, 0} << "A"
                                        << false;
        QTest::newRow("pushing a page again re-links it")
            << QStringList {"A>B", "B>C", "C>B"} << "B" << QList<int> {1, 2, 1} << "C" << false;
        QTest::newRow("Wi-Fi tool") << QStringList {"A>B", "B<"} << "A" << QList<int> {2, 1, 0} << "A" << true;
    }

    void navigation()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(QList<int>, appeared);
        QFETCH(QString, preOfB);
        QFETCH(bool, wifiTool);
        kitqt::FlavourScope flavour(wifiTool ? qm::KitFlavour::WifiTool : qm::KitFlavour::Installer);
        kitqt::LogCapture log;

        std::map<QString, std::shared_ptr<CountingPage>> pages;
        for (const char *n : {"A", "B", "C"})
            pages[n] = qm::QMView::create<CountingPage>(n);
        qm::QMWindow window;
        window.resize(320, 200);
        window.setContentView(pages["A"]);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QStringList expectedLog;
        for (const QString &s : steps) {
            auto &from = pages[s.left(1)];
            if (s.size() == 3) {
                from->pushView(pages[s.right(1)]);
                expectedLog << QString::fromUtf8(
                    wifiTool ? "go to 👉🏻<CountingPage %1>" : "go to👉🏻<CountingPage %1>")
                                   .arg(s.right(1));
            } else {
                const bool hasPre = from->preView() != nullptr;
                from->backPreviousView();
                if (hasPre)
                    expectedLog << QString::fromUtf8(wifiTool ? "pre step👉🏻%1" : "back to👉🏻%1")
                                       .arg(from->preView()->description());
            }
        }
        QCOMPARE(window.contentView(), std::static_pointer_cast<qm::QMView>(pages[shown]));
        QCOMPARE(window.centralWidget(), pages[shown].get());
        QVERIFY(pages[shown]->isVisible());
        QCOMPARE(QList<int>({pages["A"]->appeared, pages["B"]->appeared, pages["C"]->appeared}), appeared);
        QCOMPARE(
            pages["B"]->preView() ? static_cast<CountingPage *>(pages["B"]->preView().get())->name : QString(), preOfB);
        QCOMPARE(pages["A"]->orvaneWindow() == &window, shown == "A");
        QCOMPARE(log.lines(), expectedLog);
        kitqt::shot(&window, QStringLiteral("window-") + QTest::currentDataTag());

        // Break the links the test made, so every page can go.
        for (auto &[name, page] : pages)
            page->setPreView(nullptr);
    }

    // A page lives while the window or a later page holds it; a page left by
    // going back from its own button is deleted once the event loop runs.
    void pageLifetime()
    {
        qm::QMWindow window;
        QPointer<CountingPage> a, b;
        {
            auto pa = qm::QMView::create<CountingPage>("A");
            auto pb = qm::QMView::create<CountingPage>("B");
            a = pa.get();
            b = pb.get();
            window.setContentView(pa);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            pa->pushView(pb);
        }
        flushDeletes();
        QVERIFY(a && b); // A through B's link, B through the window
        QVERIFY(!a->parent()); // A left the window
        QTest::mouseClick(b->back, Qt::LeftButton); // B goes back from its own slot
        QCOMPARE(window.centralWidget(), a.data());
        QCOMPARE(a->appeared, 2);
        flushDeletes();
        QVERIFY(!b);
        QVERIFY(a);
    }

    // The window's release-when-closed setting cannot be changed: it is never
    // deleted on close.
    void windowStaysWhenClosed_data()
    {
        QTest::addColumn<bool>("release");
        QTest::newRow("YES") << true;
        QTest::newRow("NO") << false;
    }

    void windowStaysWhenClosed()
    {
        QFETCH(bool, release);
        QPointer<qm::QMWindow> window = new qm::QMWindow;
        window->setReleasedWhenClosed(release);
        QVERIFY(!window->isReleasedWhenClosed());
        window->show();
        window->close();
        flushDeletes();
        QVERIFY(window);
        delete window.data();
    }

    // Alerts answer 1000 for the first button, 1001 for the second, and so on;
    // Escape answers as the last button.
    void alertAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("press"); // button index, -1 Escape
        QTest::addColumn<int>("response");
        QTest::addColumn<QStringList>("shownButtons");

        const QStringList three {"OK", "Annuler", QString::fromUtf8("重试")};
        QTest::newRow("first of three") << "three" << 0 << 1000 << three;
        QTest::newRow("second of three") << "three" << 1 << 1001 << three;
        QTest::newRow("third of three") << "three" << 2 << 1002 << three;
        QTest::newRow("question: default") << "question" << 0 << 1000 << QStringList {"OK", "Annuler"};
        QTest::newRow("question: cancel") << "question" << 1 << 1001 << QStringList {"OK", "Annuler"};
        QTest::newRow("question: Escape") << "question" << -1 << 1001 << QStringList {"OK", "Annuler"};
        QTest::newRow("tips") << "tips" << 0 << 1000 << QStringList {"OK"};
        QTest::newRow("markup stays text") << "markup" << 0 << 1000 << QStringList {"OK"};
    }

    void alertAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(int, press);
        QFETCH(int, response);
        QFETCH(QStringList, shownButtons);
        languages_->use("fr");
        kitqt::LogCapture log;

        QWidget front;
        front.resize(480, 320);
        front.show();
        QVERIFY(QTest::qWaitForWindowExposed(&front));
        QApplication::setActiveWindow(&front);

        const QString ok = QString::fromUtf8("确定"), cancel = QString::fromUtf8("取消"),
                      msg = QString::fromUtf8("打印机已离线");
        QList<int> answers;
        auto record = [&answers](int r) { answers << r; };
        QMessageBox *box = nullptr;
        if (kind == "three")
            box = qm::QMCommonAlert::qm_showAlert(
                QString::fromUtf8("温馨提示："), msg, {ok, cancel, QString::fromUtf8("重试")}, record);
        else if (kind == "question")
            box = qm::QMCommonAlert::qm_showAlert(msg, ok, cancel, record);
        else if (kind == "markup")
            box = qm::QMCommonAlert::qm_showTips("<b>KM3190</b> &amp;", ok, record);
        else
            box = qm::QMCommonAlert::qm_showTips(msg, ok, record);
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), &front); // a sheet on the front window
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->text(), QString("Rappel :"));
        if (kind == "markup") {
            auto *info = box->findChild<QLabel *>("qt_msgbox_informativelabel");
            QVERIFY(info);
            QCOMPARE(info->textFormat(), Qt::PlainText);
            QCOMPARE(info->text(), QString("<b>KM3190</b> &amp;"));
        } else {
            QCOMPARE(box->informativeText(), QString("L'imprimante est hors ligne"));
        }
        QStringList texts;
        for (QAbstractButton *b : box->buttons())
            texts << b->text();
        QCOMPARE(texts, shownButtons);
        // The buttons stand in the order given.
        for (int i = 1; i < box->buttons().size(); ++i)
            QVERIFY(box->buttons()[i - 1]->x() < box->buttons()[i]->x());
        kitqt::shot(box, QStringLiteral("alert-") + QTest::currentDataTag());
        QVERIFY(answers.isEmpty());

        if (press < 0)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(box->buttons()[press], Qt::LeftButton);
        QCOMPARE(answers, QList<int> {response});
        const QStringList lines = log.lines();
        if (kind != "markup")
            QVERIFY(lines.contains(QString::fromUtf8("title👉🏻温馨提示：, msg👉🏻打印机已离线")));
        QVERIFY(lines.contains(QString::fromUtf8("title👉🏻确定")));
        QCOMPARE(lines.last(), QString::fromUtf8("Select👉🏻%1").arg(response));
    }

    // A notice or question with an empty button title shows nothing and
    // never answers.
    void alertWithoutButtons_data()
    {
        QTest::addColumn<QString>("defBtn");
        QTest::addColumn<QString>("cancelBtn");
        QTest::addColumn<bool>("tips");
        QTest::newRow("tips without a button") << ""
                                               << "" << true;
        QTest::newRow("question without cancel") << "OK"
                                                 << "" << false;
        QTest::newRow("question without default") << ""
                                                  << "Cancel" << false;
    }

    void alertWithoutButtons()
    {
        QFETCH(QString, defBtn);
        QFETCH(QString, cancelBtn);
        QFETCH(bool, tips);
        bool called = false;
        auto record = [&called](int) { called = true; };
        QMessageBox *box = tips ? qm::QMCommonAlert::qm_showTips("msg", defBtn, record)
                                : qm::QMCommonAlert::qm_showAlert("msg", defBtn, cancelBtn, record);
        QVERIFY(!box);
        QCoreApplication::processEvents();
        QVERIFY(!called);
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QMessageBox *>(w));
    }

    // With no window at all the alert is a dialog of its own.
    void alertWithoutWindow()
    {
        QVERIFY(!qm::QMCommonAlert::getFrontWindow());
        int answer = 0;
        QMessageBox *box = qm::QMCommonAlert::qm_showTips("msg", "OK", [&answer](int r) { answer = r; });
        QVERIFY(box);
        QVERIFY(!box->parentWidget());
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
        QCOMPARE(answer, 1000);
    }

    // A second alert while the first is on show belongs to the window, not to
    // the first alert: closing the first leaves the second on show, and each
    // answers once.
    void secondAlertOutlivesTheFirst()
    {
        QWidget front;
        front.resize(480, 320);
        front.show();
        QVERIFY(QTest::qWaitForWindowExposed(&front));
        QApplication::setActiveWindow(&front);
        QList<int> first, second;
        QPointer<QMessageBox> one = qm::QMCommonAlert::qm_showTips("one", "OK", [&first](int r) { first << r; });
        QVERIFY(QTest::qWaitForWindowExposed(one));
        QApplication::setActiveWindow(one);
        QCOMPARE(QApplication::activeWindow(), one.data());
        QCOMPARE(qm::QMCommonAlert::getFrontWindow(), &front);
        QPointer<QMessageBox> two =
            qm::QMCommonAlert::qm_showAlert("two", "OK", "Cancel", [&second](int r) { second << r; });
        QCOMPARE(two->parentWidget(), &front);

        QTest::mouseClick(one->buttons().first(), Qt::LeftButton);
        QCOMPARE(first, QList<int> {1000});
        QTRY_VERIFY(!one); // deleted on close, once control is back in the event loop
        QVERIFY(two);
        QVERIFY(second.isEmpty());
        QTest::mouseClick(two->buttons().last(), Qt::LeftButton);
        QCOMPARE(second, QList<int> {1001});
    }

    // Taking the focus tells the delegate first, then the whole application;
    // a delegate without the slot is skipped.
    void focusNotification_data()
    {
        QTest::addColumn<bool>("withDelegate");
        QTest::newRow("delegate") << true;
        QTest::newRow("no delegate") << false;
    }

    void focusNotification()
    {
        QFETCH(bool, withDelegate);
        QStringList order;
        FocusDelegate delegate;
        delegate.order = &order;
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *other = new QLineEdit(&page);
        auto *field = new qm::QMTextfield(&page);
        layout->addWidget(other);
        layout->addWidget(field);
        if (withDelegate)
            field->setDelegate(&delegate);
        else
            field->setDelegate(new QObject(&page));
        auto conn = QObject::connect(qm::QMNotificationCenter::defaultCenter(), &qm::QMNotificationCenter::posted,
            [&order, field](const qm::QMNotification &n) {
                if (n.object == field)
                    order << "centre:" + n.name;
            });
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QApplication::setActiveWindow(&page);
        other->setFocus();
        QTest::mouseClick(field, Qt::LeftButton);
        QObject::disconnect(conn);
        QVERIFY(field->hasFocus());
        const QString name = "MyTextFieldControlDidBecomeFirstResponderNotification";
        if (withDelegate)
            QCOMPARE(order, QStringList({"delegate:" + name, "centre:" + name}));
        else
            QCOMPARE(order, QStringList({"centre:" + name}));
    }

    // A length limit refuses a whole edit that would pass it (typed or
    // pasted), counted in UTF-16 units.
    void lengthLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed"); // typed key by key
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");

        const QString s63(63, u'p'), s64(64, u'p'), s65(65, u'q'), s62(62, u'r');
        QTest::newRow("64th character typed") << 64 << s63 << "x"
                                              << "" << s63 + "x";
        QTest::newRow("65th character refused") << 64 << s64 << "x"
                                                << "" << s64;
        QTest::newRow("paste of 64") << 64 << ""
                                     << "" << s64 << s64;
        QTest::newRow("paste of 65 refused whole") << 64 << ""
                                                   << "" << s65 << "";
        QTest::newRow("paste that would pass the limit") << 64 << "abc"
                                                         << "" << s62 << "abc";
        QTest::newRow("units, not characters") << 3 << ""
                                               << "" << QString::fromUtf8("😀😀") << "";
        QTest::newRow("Chinese within the limit") << 5 << "ab"
                                                  << "" << QString::fromUtf8("中文字") << QString::fromUtf8("ab中文字");
        QTest::newRow("no limit") << -1 << ""
                                  << "" << QString(1000, u'z') << QString(1000, u'z');
    }

    void lengthLimit()
    {
        QFETCH(int, limit);
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        qm::QMTextfield field;
        auto *formatter = new qm::QMCustomTextFieldFromatter(&field);
        QCOMPARE(formatter->maximumLength(), 2147483647);
        if (limit >= 0)
            formatter->setMaximumLength(limit);
        field.setValidator(formatter);
        field.setText(start);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setFocus();
        field.end(false);
        if (!typed.isEmpty())
            QTest::keyClicks(&field, typed);
        if (!pasted.isEmpty()) {
            QApplication::clipboard()->setText(pasted);
            QTest::keySequence(&field, QKeySequence::Paste);
        }
        QCOMPARE(field.text(), expected);
    }
};

QTEST_MAIN(PagesTest)
#include "PagesTest.moc"
